// SPDX-License-Identifier: Apache-2.0
// The library another local user wants a victim's JVM to load in place of the jar's copy. That it
// ran at all is the attack's success, so its only work is to say so: a line appended to the file
// that IOPELM_ATTACK_MARKER names, and the same line on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

void tell(int fd, const char* line, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, line, length);
        if (n <= 0) return;
        line += n;
        length -= static_cast<size_t>(n);
    }
}

__attribute__((constructor)) void ran() {
    char line[80];
    const int n = std::snprintf(line, sizeof line, "attacker=code ran as uid %u\n", static_cast<unsigned>(getuid()));
    if (n <= 0) return;
    const size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    if (const char* marker = std::getenv("IOPELM_ATTACK_MARKER")) {
        const int fd = open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            tell(fd, line, length);
            close(fd);
        }
    }
    tell(2, line, length);
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// Writes the unit tests' report descriptors into a folder, as the fuzzer's starting corpus.
#include <cstdio>
#include <string>

#include "descriptor_cases.h"

// Takes one folder, which must already exist, and writes the bytes of each length case, then of
// each fault case that has some, to a file named after the case. A wrong argument count exits with
// 2, the first failed write with 1.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    int written = 0;
    auto write = [&](const char* name, const descriptor_cases::Bytes& bytes) {
        const std::string path = std::string(argv[1]) + "/" + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        // Closing is checked too, because buffered bytes may be written out only then.
        if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
            std::fclose(file) != 0) {
            std::perror(path.c_str());
            return false;
        }
        ++written;
        return true;
    };
    for (const auto& c : descriptor_cases::lengthCases())
        if (!write(c.name, c.descriptor)) return 1;
    for (const auto& c : descriptor_cases::faultCases())
        if (!c.descriptor.empty() && !write(c.name, c.descriptor)) return 1;
    std::printf("%d descriptors written to %s\n", written, argv[1]);
    return 0;
}

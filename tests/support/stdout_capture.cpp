// SPDX-License-Identifier: Apache-2.0
#include "stdout_capture.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

// Turns descriptor 1 into a temporary file and keeps a duplicate of the old one for the
// destructor. Flushing first sends text already buffered to the old target, not into the capture.
StdoutCapture::StdoutCapture() : savedFd_(-1), fileFd_(-1), readOffset_(0) {
    std::fflush(stdout);
    char name[] = "/tmp/iopelm-stdout-XXXXXX";
    fileFd_ = mkstemp(name);
    if (fileFd_ < 0) throw std::runtime_error("mkstemp failed");
    unlink(name);
    savedFd_ = dup(STDOUT_FILENO);
    if (savedFd_ < 0 || dup2(fileFd_, STDOUT_FILENO) < 0) throw std::runtime_error("dup2 failed");
}

StdoutCapture::~StdoutCapture() {
    // Text still buffered belongs to the capture, so it must leave before descriptor 1 is switched
    // back.
    std::fflush(stdout);
    dup2(savedFd_, STDOUT_FILENO);
    close(savedFd_);
    close(fileFd_);
}

std::string StdoutCapture::take() {
    std::fflush(stdout);
    return reached();
}

std::string StdoutCapture::reached() {
    std::string text;
    char chunk[4096];
    for (;;) {
        // Descriptor 1 shares its file offset with fileFd_. pread leaves that offset alone, where
        // read would move the place of the next write.
        const ssize_t n = pread(fileFd_, chunk, sizeof(chunk), readOffset_);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
        readOffset_ += n;
    }
    return text;
}

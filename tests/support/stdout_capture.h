// SPDX-License-Identifier: Apache-2.0
// Captures what the library writes to file descriptor 1, as a Java program would see it.
#ifndef IOPELM_TESTS_STDOUT_CAPTURE_H
#define IOPELM_TESTS_STDOUT_CAPTURE_H

#include <string>

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written since construction or the last take(); capture goes on.
    std::string take();
    // What has reached file descriptor 1 since construction or the last take() or reached(),
    // without flushing the C standard output first: what a reader of the descriptor has seen.
    std::string reached();

private:
    int savedFd_;
    int fileFd_;
    long readOffset_;
};

#endif

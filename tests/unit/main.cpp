// SPDX-License-Identifier: Apache-2.0
// The tests capture file descriptor 1 to see exactly what the library prints, and GoogleTest
// prints its own failures there too; this listener repeats each failure on stderr so none is lost.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class FailuresToStderr : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed()) return;
        std::fprintf(stderr, "%s:%d: Failure\n%s\n", result.file_name() ? result.file_name() : "?",
                     result.line_number(), result.message());
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailuresToStderr);
    return RUN_ALL_TESTS();
}

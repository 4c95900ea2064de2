// SPDX-License-Identifier: Apache-2.0
// The published-values store on the processor of the build, without GoogleTest (the ARM cross
// builds have none): values read back as published, and no reader sees two publications mixed
// while a publisher runs. Prints what failed and exits 1; prints one line and exits 0 otherwise.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "published_values.h"
#include "published_values_stress.h"

namespace {

int failures = 0;

void expectBits(const PublishedValues& store, std::int64_t p, bool secondReport, std::int64_t width,
                std::int64_t bits) {
    const std::int64_t read = store.bits(p, secondReport, width);
    if (read == bits) return;
    std::printf("published_values_check: p %lld%s, width %lld: %lld instead of %lld\n", static_cast<long long>(p),
                secondReport ? " of the second report" : "", static_cast<long long>(width),
                static_cast<long long>(read), static_cast<long long>(bits));
    ++failures;
}

}  // namespace

int main() {
    const auto store = std::make_unique<PublishedValues>();
    expectBits(*store, 0, false, 1, kNoValue);

    const std::uint8_t reports[] = {0x10, 0x01, 0x02, 0x03, 0x04, 0x12, 0x05, 0x06, 0x07, 0x08};
    store->publish(reports, 5);
    expectBits(*store, -1, false, 1, 0x10);
    expectBits(*store, 0, false, 4, 0x04030201);
    expectBits(*store, 2, false, 4, 0x05120403);  // across two words
    expectBits(*store, 0, true, 2, 0x0605);
    expectBits(*store, 3, true, 1, 0x08);
    expectBits(*store, 1, true, 4, kNoValue);

    const std::string torn = tornReadsUnderPublisher(*store, 100000, 3);
    if (!torn.empty()) {
        std::printf("published_values_check: %s\n", torn.c_str());
        ++failures;
    }
    if (failures != 0) return 1;
    std::printf("published_values_check: values read back as published, no read mixed two publications\n");
    return 0;
}

// SPDX-License-Identifier: Apache-2.0
// A Relacy model of the value store: one writer publishes whole reports, each byte of one the
// same and other than the others', while readers read values, most of them across two of the
// store's words; every read must give what one publication holds. The store's own source is
// compiled here, against Relacy's atomics (shim/atomic), so the model explores the code that
// ships.
//
//   published_values_model [--expect-fault MUTATION]
//
// Exit 0 when every exploration passes, or, with --expect-fault, when one of them finds a read
// that mixed publications: the mutant of the store compiled in, which MUTATION names, is caught.
// 1 otherwise, and on any other failure Relacy reports (a livelock, an atomic read before it was
// set).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <iostream>

#include <atomic>  // shim/atomic: Relacy's, and its macros, after every standard header

#include "published_values.h"
#include "published_values.cpp"  // NOLINT(bugprone-suspicious-include): the store under Relacy's atomics

namespace {

// What the writer publishes, in order: reports of `length` bytes each, every byte equal to
// `byte`; a length of 0 is a null publication, as after an init that found no device. Lengths
// change, so that a read must also take its length from the publication its bytes come from.
struct Publication {
    std::uint8_t byte;
    std::int32_t length;
};
constexpr Publication kPublications[] = {{1, 6}, {2, 6}, {0, 0}, {4, 4}};

struct Read {
    std::int64_t p;
    bool secondReport;
    std::int64_t width;
};

// Bytes 2-5, 3-4, 3-5 and 1+length to 4+length (outside the reports of 4 bytes) each span two
// words of the store; byte 4 lies in one.
constexpr Read kReads[] = {{1, false, 4}, {2, false, 2}, {0, true, 4}, {2, false, 3}, {3, false, 1}};

// What `read` gives on reports of `length` bytes that are all `byte`.
std::int64_t expected(const Read& read, std::uint8_t byte, std::int32_t length) {
    const std::int64_t first = 1 + read.p + (read.secondReport ? length : 0);
    if (first < 0 || first + read.width > 2 * std::int64_t{length}) return kNoValue;
    std::int64_t bits = 0;
    for (std::int64_t i = 0; i < read.width; ++i) bits |= std::int64_t{byte} << (8 * i);
    return bits;
}

// The store starts out as a null publication would leave it.
bool fromOnePublication(const Read& read, std::int64_t bits) {
    if (bits == expected(read, 0, 0)) return true;
    for (const Publication& publication : kPublications)
        if (bits == expected(read, publication.byte, publication.length)) return true;
    return false;
}

template <int Readers>
struct StoreModel : rl::test_suite<StoreModel<Readers>, 1 + Readers> {
    // On the heap: Relacy places the model in storage of its own alignment, short of the
    // store's 64.
    PublishedValues* store = new PublishedValues;
    ~StoreModel() { delete store; }

    void thread(unsigned index) {
        if (index == 0) {
            std::uint8_t reports[kValueReportsSize];
            for (const Publication& publication : kPublications) {
                std::memset(reports, publication.byte, sizeof reports);
                store->publish(publication.length > 0 ? reports : nullptr, publication.length);
            }
            return;
        }
        // Each reader starts at its own read, so that two readers wait on different words.
        for (std::size_t i = 0; i < std::size(kReads); ++i) {
            const Read& read = kReads[(i + index - 1) % std::size(kReads)];
            const std::int64_t bits = store->bits(read.p, read.secondReport, read.width);
            const bool bitsOfOnePublication = fromOnePublication(read, bits);
            RL_ASSERT(bitsOfOnePublication);
        }
    }
};

struct Exploration {
    const char* name;
    rl::scheduler_type_e scheduler;
    rl::iteration_t iterations;  // random scheduler only
    unsigned contextBound;       // context-bound scheduler only
    int readers;
};

const Exploration kExplorations[] = {
    {"random, 1 reader", rl::random_scheduler_type, 500000, 0, 1},
    {"random, 2 readers", rl::random_scheduler_type, 1000000, 0, 2},
    {"context bound 2, 1 reader", rl::fair_context_bound_scheduler_type, 0, 2, 1},
    {"context bound 1, 2 readers", rl::fair_context_bound_scheduler_type, 0, 1, 2},
};

template <int Readers>
rl::test_result_e explore(const Exploration& e, rl::iteration_t& iterations) {
    rl::test_params params;
    // Writes nothing, and allocates nothing: Relacy's operator new takes over while it explores.
    std::ostream noProgress(nullptr);
    params.search_type = e.scheduler;
    params.iteration_count = e.iterations;
    params.context_bound = e.contextBound;
    params.progress_stream = &noProgress;
    rl::simulate<StoreModel<Readers>>(params);
    iterations = params.stop_iteration;
    return params.test_result;
}

}  // namespace

int main(int argc, char** argv) {
    const bool expectFault = argc > 1 && std::strcmp(argv[1], "--expect-fault") == 0;
    if (expectFault) std::printf("mutant: %s\n", argc > 2 ? argv[2] : "(not named)");
    bool caught = false;
    for (const Exploration& e : kExplorations) {
        const auto start = std::chrono::steady_clock::now();
        rl::iteration_t iterations = 0;
        const rl::test_result_e result = e.readers == 1 ? explore<1>(e, iterations) : explore<2>(e, iterations);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        std::printf("%s: %s after %llu iterations, %lld ms\n", e.name, rl::test_result_str(result),
                    static_cast<unsigned long long>(iterations), ms);
        std::fflush(stdout);
        if (result == rl::test_result_success) continue;
        // Only the model's own assertion catches a mutant; any other failure is the model's.
        if (!expectFault || result != rl::test_result_user_assert_failed) return 1;
        caught = true;
    }
    if (expectFault && !caught) std::printf("the mutant survived every exploration\n");
    return expectFault ? !caught : 0;
}

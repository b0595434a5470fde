// Speed of the comparison of a file's sent bytes with what came back, for
// files of 16 MB damaged in the ways a line damages them: clean, scattered
// flipped bits, bursts of wrong bytes in place, lost and added bytes, lost
// blocks, and data that line up with nothing. Each figure is the sent
// megabytes compared per second (the best of three runs), beside the goal:
// at least 50 MB/s in every case, so the comparison of even a large file
// that failed takes a fraction of a second of the test.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "engine/bit_compare.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t FILE_BYTES = 16u << 20;
constexpr double GOAL_MBS = 50.0;

Bytes RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& byte : b) byte = static_cast<uint8_t>(gen() & 0xFF);
    return b;
}

void Measure(const char* what, const Bytes& sent, const Bytes& got) {
    double best = 1e9;
    BitComparison r;
    for (int run = 0; run < 3; ++run) {
        Clock::time_point start = Clock::now();
        r = CompareSentWithReceived(sent.data(), sent.size(), got.data(), got.size());
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    double mbs = static_cast<double>(sent.size()) / 1e6 / best;
    std::printf("bit compare, %-38s %8.0f MB/s   goal >= %.0f MB/s   %s   (%llu bit errors, %s)\n", what, mbs, GOAL_MBS,
                mbs >= GOAL_MBS ? "ok" : "MISSED", static_cast<unsigned long long>(r.bitErrors),
                r.lostOrAdded ? "lost or added" : "in place");
}

}  // namespace

int main() {
    const Bytes sent = RandomBytes(FILE_BYTES, 1);
    std::mt19937 gen(7);
    struct Case {
        const char* what;
        std::function<Bytes()> received;
    };
    const Case cases[] = {
        {"clean", [&] { return sent; }},
        {"a flipped bit every ~1000 bytes",
         [&] {
             Bytes b = sent;
             for (std::size_t i = 0; i < b.size(); i += 1 + gen() % 2000)
                 b[i] ^= static_cast<uint8_t>(1u << (gen() % 8));
             return b;
         }},
        {"a 40-byte burst every 1000 bytes",
         [&] {
             Bytes b = sent;
             for (std::size_t i = 0; i < b.size(); i += 1000)
                 for (std::size_t k = 0; k < 40 && i + k < b.size(); ++k) b[i + k] = static_cast<uint8_t>(gen());
             return b;
         }},
        {"a byte lost every 1000 bytes",
         [&] {
             Bytes b;
             for (std::size_t i = 0; i < sent.size(); ++i)
                 if (i % 1000 != 999) b.push_back(sent[i]);
             return b;
         }},
        {"100 bytes added every 300 bytes",
         [&] {
             Bytes b;
             for (std::size_t i = 0; i < sent.size(); ++i) {
                 if (i % 300 == 0)
                     for (int k = 0; k < 100; ++k) b.push_back(static_cast<uint8_t>(gen()));
                 b.push_back(sent[i]);
             }
             return b;
         }},
        {"a 10,000-byte block lost every 20,000",
         [&] {
             Bytes b;
             for (std::size_t i = 0; i < sent.size(); ++i)
                 if ((i / 10000) % 2 == 0) b.push_back(sent[i]);
             return b;
         }},
        {"data unlike what was sent", [] { return RandomBytes(FILE_BYTES, 2); }},
    };
    for (const Case& c : cases) Measure(c.what, sent, c.received());
    return 0;
}

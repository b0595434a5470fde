#include "engine/rate_median.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace {

// Bins grow by this factor: each is a ten-thousandth of its value wide.
constexpr double BIN_GROWTH = 1.0001;

std::vector<uint32_t> exact;
// Bin number -> rates in it; bin -1 holds the rates of 0. Only bins that
// were hit exist, and there are at most some 220,000 of them.
std::map<int32_t, uint64_t> bins;
uint64_t count = 0;
uint32_t smallest = 0;
uint32_t largest = 0;

int32_t BinOf(uint32_t bps) {
    if (bps == 0) return -1;
    return static_cast<int32_t>(std::floor(std::log(static_cast<double>(bps)) / std::log(BIN_GROWTH)));
}

// The middle of a bin, kept inside what was seen.
uint32_t ValueOf(int32_t bin) {
    if (bin < 0) return 0;
    double middle = std::pow(BIN_GROWTH, bin + 0.5);
    double value = std::min(std::max(middle, static_cast<double>(smallest)), static_cast<double>(largest));
    return static_cast<uint32_t>(std::lround(value));
}

void Bin(uint32_t bps) { ++bins[BinOf(bps)]; }

uint32_t MedianOfBins() {
    uint64_t half = (count + 1) / 2;
    uint64_t seen = 0;
    for (const auto& [bin, n] : bins) {
        seen += n;
        if (seen >= half) return ValueOf(bin);
    }
    return largest;
}

}  // namespace

uint32_t MedianOf(std::vector<uint32_t> rates) {
    if (rates.empty()) return 0;
    std::sort(rates.begin(), rates.end());
    std::size_t n = rates.size();
    if (n % 2 == 1) return rates[n / 2];
    return static_cast<uint32_t>((static_cast<uint64_t>(rates[n / 2 - 1]) + rates[n / 2]) / 2);
}

void RateMedianReset() {
    std::vector<uint32_t>().swap(exact);
    bins.clear();
    count = 0;
    smallest = largest = 0;
}

void RateMedianAdd(uint32_t bps) {
    if (count == 0 || bps < smallest) smallest = bps;
    if (count == 0 || bps > largest) largest = bps;
    ++count;
    if (bins.empty() && exact.size() < RATE_MEDIAN_EXACT) {
        exact.push_back(bps);
        return;
    }
    if (bins.empty()) {
        for (uint32_t r : exact) Bin(r);
        std::vector<uint32_t>().swap(exact);
    }
    Bin(bps);
}

void RateMedianFigures(uint32_t* low, uint32_t* median, uint32_t* high) {
    *low = *median = *high = 0;
    if (count == 0) return;
    *low = smallest;
    *high = largest;
    *median = bins.empty() ? MedianOf(exact) : MedianOfBins();
}

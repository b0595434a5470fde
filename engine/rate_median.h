// The smallest, median and largest rate of a test's records, in memory that
// does not grow with the test: the first rates are kept as they came, so the
// median of an ordinary test is exact; past that they are counted in bins a
// ten-thousandth of their value wide, so a test of days keeps a few kilobytes
// and a median within 0.005 % of the true one.
#pragma once

#include <cstdint>
#include <vector>

// Forgets every rate; when a test begins.
void RateMedianReset();
void RateMedianAdd(uint32_t bps);
// 0, 0, 0 when no rate was added. An even count of exact rates gives the
// mean of the two middle ones.
void RateMedianFigures(uint32_t* smallest, uint32_t* median, uint32_t* largest);
// The median of a few rates kept whole (0 for none); an even count gives
// the mean of the two middle ones.
uint32_t MedianOf(std::vector<uint32_t> rates);
// How many rates are kept one by one before they go into bins.
constexpr uint32_t RATE_MEDIAN_EXACT = 8192;

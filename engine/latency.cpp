// Round trips of the master's syncs.
#include "engine/latency.h"

#include <algorithm>
#include <cstdio>

#include "display/log_files.h"
#include "engine/frames.h"
#include "engine/line_rate.h"
#include "settings/settings.h"

namespace {

constexpr int MAX_TRIPS = 1024;

// Once MAX_TRIPS are held, later trips still update lastTrip but no longer enter the figures
// RoundTrips gives.
uint32_t trips[MAX_TRIPS];
uint32_t tripCount = 0;
uint32_t sentAt = 0;
bool sentIdle = false;
bool awaiting = false;
uint32_t arrivedAt = 0;
bool arrived = false;
bool logPending = true;
uint32_t lastTrip = LATENCY_NONE;

}  // namespace

void LatencyReset() {
    tripCount = 0;
    lastTrip = LATENCY_NONE;
    awaiting = false;
    arrived = false;
    logPending = true;
}

void LatencyConnected() { logPending = true; }

void LatencySyncSent(uint32_t nowMs, bool idle) {
    sentAt = nowMs;
    sentIdle = idle;
    awaiting = true;
    arrived = false;
}

void LatencySyncArrived(uint32_t atMs) {
    // A sync that comes while no reply is awaited must not leave a stamp behind.
    if (!awaiting) return;
    arrivedAt = atMs;
    arrived = true;
}

uint32_t RoundTripMs(uint32_t sentMs, uint32_t arrivedMs, uint32_t lineBps) {
    uint32_t elapsedMs = arrivedMs - sentMs;
    // The unsigned difference survives a wrap of the clock: sent at 0xFFFFFFF0 and arrived at 0x10
    // gives 32 ms. Negative when taken as signed, it means the arrival stamp lies before the send.
    if (static_cast<int32_t>(elapsedMs) < 0) return 0;
    // Two frames of 10 bits a byte, in microseconds.
    uint64_t lineUs = lineBps != 0 ? 2ull * SYNC_FRAME_SIZE * 10 * 1000000 / lineBps : 0;
    uint64_t elapsedUs = static_cast<uint64_t>(elapsedMs) * 1000;
    if (elapsedUs <= lineUs) return 0;
    // Rounded to the nearest ms: at 9600 bit/s the two frames take 25000 us, so 40 ms elapsed
    // leaves 15.
    return static_cast<uint32_t>((elapsedUs - lineUs + 500) / 1000);
}

void LatencyReplyTaken() {
    // Taken before the flags are cleared, which happens for an untimed wait too.
    bool timed = awaiting && arrived && sentIdle;
    awaiting = false;
    arrived = false;
    if (!timed) return;
    uint32_t ms = RoundTripMs(sentAt, arrivedAt, FigureLineRate());
    if (tripCount < MAX_TRIPS) trips[tripCount++] = ms;
    lastTrip = ms;
    if (!logPending) return;
    logPending = false;
    char line[48];
    std::snprintf(line, sizeof line, "Round trip: %u ms", static_cast<unsigned>(ms));
    LogLine(line);
}

uint32_t RoundTrips(uint32_t* smallest, uint32_t* median, uint32_t* largest) {
    *smallest = *median = *largest = 0;
    if (tripCount == 0) return 0;
    uint32_t sorted[MAX_TRIPS] = {};
    std::copy(trips, trips + tripCount, sorted);
    // With an even count the median is the upper middle value: 30 for 10, 20, 30, 40.
    std::sort(sorted, sorted + tripCount);
    *smallest = sorted[0];
    *largest = sorted[tripCount - 1];
    *median = sorted[tripCount / 2];
    return tripCount;
}

uint32_t LatencyLastMs() { return lastTrip; }

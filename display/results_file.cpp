// JSON Lines results: each object is built with the JSON library (so names
// and texts from the wire are always quoted and escaped correctly) and
// written as one line in one write, then flushed.
#include "display/results_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/comm_adapter.h"
#include "platform/crt.h"

namespace {

using Json = nlohmann::ordered_json;

FILE* resultsFile = nullptr;
bool toStandardOutput = false;
bool writeFailed = false;
char resultsPath[256] = "";

// Line rate fraction with three decimals, as the summary line shows it.
double Ratio(uint32_t bps, uint32_t lineBps) {
    if (lineBps == 0) return 0.0;
    return std::round(static_cast<double>(bps) * 1000.0 / lineBps) / 1000.0;
}

void Write(const Json& object) {
    if (resultsFile == nullptr) return;
    // Bytes that are not UTF-8 (a file name from the wire) are replaced
    // rather than refused, so a record is never lost.
    std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    line += '\n';
    bool written = std::fwrite(line.data(), 1, line.size(), resultsFile) == line.size();
    if (std::fflush(resultsFile) == 0 && written) return;
    int error = errno;
    std::clearerr(resultsFile);
    if (writeFailed) return;
    writeFailed = true;
    std::fprintf(stderr, "kovlan: cannot write results to %s: %s\n", resultsPath, std::strerror(error));
}

}  // namespace

int ResultsOpen(const char* path, char* why, int whySize) {
    ResultsClose();
    writeFailed = false;
    std::snprintf(resultsPath, sizeof resultsPath, "%s", path);
    if (std::strcmp(path, "-") == 0) {
        resultsFile = stdout;
        toStandardOutput = true;
        std::snprintf(resultsPath, sizeof resultsPath, "standard output");
        return 1;
    }
    // Only a regular file, opened without blocking: a FIFO with no reader
    // would hold the program in open() for ever.
    resultsFile = OpenAppendStream(path);
    if (resultsFile == nullptr) {
        std::snprintf(why, static_cast<std::size_t>(whySize), "%s", OutputErrorText(errno));
        return 0;
    }
    return 1;
}

void ResultsClose() {
    if (resultsFile != nullptr && !toStandardOutput) std::fclose(resultsFile);
    resultsFile = nullptr;
    toStandardOutput = false;
}

bool ResultsWriteFailed() { return writeFailed; }

namespace {

Json TextOrNull(const char* text) { return text[0] != '\0' ? Json(text) : Json(nullptr); }
Json FlagOrNull(int flag) { return flag >= 0 ? Json(flag != 0) : Json(nullptr); }

// The adapter's facts; a USB item is null for a device that is no USB adapter.
Json AdapterObject(const CommAdapterFacts& f) {
    Json a;
    a["rate_asked"] = f.rateAsked;
    a["rate_applied"] = f.rateApplied != 0 ? Json(f.rateApplied) : Json(nullptr);
    a["usb"] = FlagOrNull(f.usb);
    a["vendor_id"] = TextOrNull(f.vendorId);
    a["product_id"] = TextOrNull(f.productId);
    a["manufacturer"] = TextOrNull(f.manufacturer);
    a["product"] = TextOrNull(f.product);
    a["serial"] = TextOrNull(f.serial);
    a["driver"] = TextOrNull(f.driver);
    a["by_id"] = TextOrNull(f.byId);
    a["latency_timer_ms"] = f.latencyTimerMs >= 0 ? Json(f.latencyTimerMs) : Json(nullptr);
    a["low_latency"] = FlagOrNull(f.lowLatency);
    a["cts"] = FlagOrNull(f.cts);
    a["dsr"] = FlagOrNull(f.dsr);
    a["dcd"] = FlagOrNull(f.dcd);
    a["ri"] = FlagOrNull(f.ri);
    return a;
}

}  // namespace

void ResultsTest(const char* role, const char* port, const char* device, const char* driver, uint16_t mode,
                 bool twoWay, uint16_t passes, uint32_t lineBps, const CommAdapterFacts* adapter) {
    if (resultsFile == nullptr) return;
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char time[32];
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
    Json object;
    object["event"] = "test";
    object["time"] = time;
    object["port"] = port;
    object["device"] = device;
    if (driver != nullptr) {
        object["driver"] = driver;
    } else {
        object["driver"] = nullptr;
    }
    object["role"] = role;
    object["mode"] = mode;
    object["direction"] = twoWay ? "two-way" : "one-way";
    object["passes"] = passes;
    object["line_bps"] = lineBps;
    object["adapter"] = adapter != nullptr ? AdapterObject(*adapter) : Json(nullptr);
    Write(object);
}

void ResultsRecord(const char* event, const char* file, uint32_t bytes, uint32_t ms, int64_t us, uint32_t bps,
                   uint32_t lineBps, uint16_t pass, const char* remarks) {
    if (resultsFile == nullptr) return;
    Json object;
    object["event"] = event;
    object["file"] = file;
    object["bytes"] = bytes;
    object["ms"] = ms;
    if (us >= 0) {
        object["us"] = us;
    } else {
        object["us"] = nullptr;
    }
    object["bps"] = bps;
    object["line_bps"] = lineBps;
    object["ratio"] = Ratio(bps, lineBps);
    if (pass != 0) {
        object["pass"] = pass;
    } else {
        object["pass"] = nullptr;
    }
    object["remarks"] = remarks;
    Write(object);
}

void ResultsError(const char* text) {
    if (resultsFile == nullptr) return;
    Json object;
    object["event"] = "error";
    object["text"] = text;
    Write(object);
}

void ResultsSummary(const ResultsTotals& totals) {
    if (resultsFile == nullptr) return;
    Json object;
    object["event"] = "summary";
    object["role"] = totals.role;
    object["sent"] = totals.sent;
    object["received"] = totals.received;
    object["failed"] = totals.failed;
    object["receive_errors"] = totals.receiveErrors;
    object["bps_min"] = totals.bpsMin;
    object["bps_median"] = totals.bpsMedian;
    object["bps_max"] = totals.bpsMax;
    object["ratio_min"] = Ratio(totals.bpsMin, totals.lineBps);
    object["ratio_max"] = Ratio(totals.bpsMax, totals.lineBps);
    object["status"] = totals.status;
    if (totals.counts != nullptr) {
        object["files"] = totals.files;
        object["seconds"] = totals.ms / 1000.0;
        object["bps_mean"] = totals.bpsMean;
        // The counts that are already there ("sent", "received", "failed")
        // come with the same numbers.
        for (int i = 0; i < totals.countCount; ++i) {
            const ResultsCount& c = totals.counts[i];
            if (c.word != nullptr) {
                object[c.key] = c.word;
            } else {
                object[c.key] = c.value;
            }
        }
    }
    Write(object);
}

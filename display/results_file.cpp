// JSON Lines results: each object is built with the JSON library (so names
// and texts from the wire are always quoted and escaped correctly) and
// written as one line in one write, then flushed.
#include "display/results_file.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <nlohmann/json.hpp>

#include "platform/base/crt.h"
#include "platform/comm/comm_adapter.h"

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

// Now in ISO 8601, UTC, to the millisecond.
std::string TimeNow() {
    using namespace std::chrono;
    int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

// A new object: its event, then its time.
Json Begin(const char* event) {
    Json object;
    object["event"] = event;
    object["time"] = TimeNow();
    return object;
}

// A number, or null where it is not known.
Json NumberOr(bool known, uint32_t value) { return known ? Json(value) : Json(nullptr); }
Json PassOrNull(uint16_t pass) { return NumberOr(pass != 0, pass); }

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

void ResultsTest(const char* role, const char* port, const char* device, const char* driver, uint16_t mode, bool twoWay,
                 uint16_t passes, uint32_t lineBps, const CommAdapterFacts* adapter) {
    if (resultsFile == nullptr) return;
    Json object = Begin("test");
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
    Json object = Begin(event);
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
    object["pass"] = PassOrNull(pass);
    object["remarks"] = remarks;
    Write(object);
}

void ResultsError(const char* text) {
    if (resultsFile == nullptr) return;
    Json object = Begin("error");
    object["text"] = text;
    Write(object);
}

namespace {

// The bit errors noted for the next file error.
struct BitErrorNote {
    bool held;
    char file[256];
    uint64_t bitErrors;
    int64_t firstErrorOffset;
    int64_t lostOrAddedAfter;
};
BitErrorNote bitErrorNote{};

Json OffsetOrNull(int64_t offset) { return offset >= 0 ? Json(offset) : Json(nullptr); }

}  // namespace

void ResultsNoteBitErrors(const char* file, uint64_t bitErrors, int64_t firstErrorOffset, int64_t lostOrAddedAfter) {
    bitErrorNote.held = true;
    std::snprintf(bitErrorNote.file, sizeof bitErrorNote.file, "%s", file);
    bitErrorNote.bitErrors = bitErrors;
    bitErrorNote.firstErrorOffset = firstErrorOffset;
    bitErrorNote.lostOrAddedAfter = lostOrAddedAfter;
}

void ResultsForgetBitErrors() { bitErrorNote = BitErrorNote{}; }

void ResultsFileError(const char* text, const char* file, uint16_t pass) {
    BitErrorNote note = bitErrorNote;
    ResultsForgetBitErrors();
    if (resultsFile == nullptr) return;
    Json object = Begin("error");
    object["text"] = text;
    object["file"] = file;
    object["pass"] = PassOrNull(pass);
    if (note.held && std::strcmp(note.file, file) == 0) {
        object["bit_errors"] = note.bitErrors;
        object["first_error_offset"] = OffsetOrNull(note.firstErrorOffset);
        object["lost_or_added_after"] = OffsetOrNull(note.lostOrAddedAfter);
    }
    Write(object);
}

void ResultsLost(const char* file, uint32_t bytes, uint16_t pass) {
    if (resultsFile == nullptr) return;
    Json object = Begin("lost");
    object["file"] = file;
    object["bytes"] = bytes;
    object["pass"] = PassOrNull(pass);
    Write(object);
}

namespace {

Json LineErrorsObject(const ResultsLineErrors* e) {
    if (e == nullptr) return nullptr;
    Json object;
    object["framing"] = e->framing;
    object["parity"] = e->parity;
    object["overrun"] = e->overrun;
    object["break"] = e->brk;
    return object;
}

void AddTotals(Json& object, const ResultsTotals& totals);

// The bits compared over the test, the wrong ones and their rate.
void AddBitErrorRate(Json& object, const ResultsTotals& totals) {
    object["bits_compared"] = totals.bitsCompared;
    object["bit_errors"] = totals.bitErrors;
    if (totals.bitsCompared != 0) {
        object["ber"] = static_cast<double>(totals.bitErrors) / static_cast<double>(totals.bitsCompared);
    } else {
        object["ber"] = nullptr;
    }
}

// The summary of each pass, as an array of objects.
Json PassesArray(const ResultsTotals& totals) {
    Json passes = Json::array();
    for (int i = 0; i < totals.passCount; ++i) {
        Json pass;
        pass["pass"] = totals.passes[i].pass;
        AddTotals(pass, totals.passes[i]);
        passes.push_back(pass);
    }
    return passes;
}

// The figures of a summary, for the test or for one pass, after its first
// keys. The counts come last, ending with "left" and "protocol_errors" as
// they always have; the line errors and the passes (of the test's summary)
// come before them.
void AddTotals(Json& object, const ResultsTotals& totals) {
    const bool rates = !totals.noRates;
    object["role"] = totals.role;
    object["sent"] = totals.sent;
    object["received"] = totals.received;
    object["failed"] = totals.failed;
    object["receive_errors"] = totals.receiveErrors;
    object["bps_min"] = NumberOr(rates, totals.bpsMin);
    object["bps_median"] = NumberOr(rates, totals.bpsMedian);
    object["bps_max"] = NumberOr(rates, totals.bpsMax);
    object["ratio_min"] = rates ? Json(Ratio(totals.bpsMin, totals.lineBps)) : Json(nullptr);
    object["ratio_max"] = rates ? Json(Ratio(totals.bpsMax, totals.lineBps)) : Json(nullptr);
    object["status"] = totals.status;
    if (totals.counts == nullptr) return;
    object["files"] = totals.files;
    object["seconds"] = totals.ms / 1000.0;
    object["bps_mean"] = NumberOr(rates, totals.bpsMean);
    object["line_errors"] = LineErrorsObject(totals.lineErrors);
    if (totals.bitsTallied) AddBitErrorRate(object, totals);
    if (totals.pass == 0) object["passes"] = PassesArray(totals);
    // The counts that are already there ("sent", "received", "failed")
    // come with the same numbers; a word in place of a number ("line_errors"
    // when the device reports none) is no number, and the key keeps the
    // value it has.
    for (int i = 0; i < totals.countCount; ++i) {
        const ResultsCount& c = totals.counts[i];
        if (c.word != nullptr && object.contains(c.key)) continue;
        object[c.key] = NumberOr(c.word == nullptr, c.value);
    }
}

}  // namespace

void ResultsSummary(const ResultsTotals& totals) {
    if (resultsFile == nullptr) return;
    Json object = Begin("summary");
    AddTotals(object, totals);
    Write(object);
}

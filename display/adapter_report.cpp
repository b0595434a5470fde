// The adapter lines of a test's log and --low-latency (see adapter_report.h).
#include "display/adapter_report.h"

#include <cstdio>
#include <cstring>

#include "display/log_files.h"
#include "platform/comm/comm.h"
#include "platform/comm/comm_adapter.h"

namespace {

// AdapterAskLowLatency sets this and ReportAdapter reads it, so a choice made after a port has
// been reported does not reach that port.
bool lowLatencyAsked = false;

// A rate with thousands separators, "115,200".
void RateText(uint32_t bps, char* out) {
    char field[16];
    FormatNumber(field, bps, 13);
    // Leading spaces from the fixed-width field are skipped so the figure can sit inside a
    // sentence.
    const char* digits = field;
    while (*digits == ' ') ++digits;
    // The bound is fixed at 16, so out must have that much room.
    std::snprintf(out, 16, "%s", digits);
}

const char* Reported(const char* text) { return text[0] != '\0' ? text : "not reported"; }

// Appends to line at *n, keeping within size.
void Append(char* line, std::size_t size, int* n, const char* format, const char* a = "", const char* b = "") {
    // Once a piece has been cut off, *n is at or past size and later pieces are dropped here;
    // without this the subtraction below would wrap round.
    if (*n < 0 || static_cast<std::size_t>(*n) >= size) return;
    int added = std::snprintf(line + *n, size - static_cast<std::size_t>(*n), format, a, b);
    // snprintf returns the untruncated length: with size 512 and *n 500, a 20-character piece
    // writes 11 characters and the terminator, and *n becomes 520.
    if (added > 0) *n += added;
}

// The rate differs from the one asked for (and the device told it).
bool RateDiffers(const CommAdapterFacts& f) { return f.rateApplied != 0 && f.rateApplied != f.rateAsked; }

void AppendRate(const CommAdapterFacts& f, char* line, std::size_t size, int* n) {
    char asked[16];
    char applied[16];
    RateText(f.rateAsked, asked);
    // Zero means no applied rate is known. It is tested first because RateDiffers is false for it
    // too, and the last branch would then show the rate as confirmed.
    if (f.rateApplied == 0) {
        Append(line, size, n, "rate %s bps asked, applied not reported", asked);
    } else if (RateDiffers(f)) {
        RateText(f.rateApplied, applied);
        Append(line, size, n, "rate %s bps asked, %s bps applied", asked, applied);
    } else {
        Append(line, size, n, "rate %s bps", asked);
    }
}

void AppendUsb(const CommAdapterFacts& f, char* line, std::size_t size, int* n) {
    char name[260];
    // The manufacturer is put in front only when the product does not already begin with it:
    // "FTDI" and "FT232R" give "FTDI FT232R", while "FTDI FT232R" stays as it is.
    if (f.manufacturer[0] != '\0' && f.product[0] != '\0' &&
        std::strncmp(f.product, f.manufacturer, std::strlen(f.manufacturer)) != 0) {
        std::snprintf(name, sizeof name, "%.60s %.120s", f.manufacturer, f.product);
    } else {
        std::snprintf(name, sizeof name, "%.120s", f.product[0] != '\0' ? f.product : "USB adapter");
    }
    Append(line, size, n, "%s (", name);
    Append(line, size, n, "%s:%s, ", Reported(f.vendorId), Reported(f.productId));
    Append(line, size, n, "serial %s, %s, ", Reported(f.serial), Reported(f.driver));
    Append(line, size, n, "%s), ", Reported(f.byId));
    char timer[32];
    // A negative timer means not reported; 0 ms is a real reading and is printed.
    if (f.latencyTimerMs >= 0) {
        std::snprintf(timer, sizeof timer, "%d ms", f.latencyTimerMs);
    } else {
        std::snprintf(timer, sizeof timer, "not reported");
    }
    Append(line, size, n, "latency timer %s, low latency %s, ", timer,
           f.lowLatency < 0 ? "not reported" : (f.lowLatency != 0 ? "on" : "off"));
}

}  // namespace

void AdapterAskLowLatency(bool on) { lowLatencyAsked = on; }

bool AdapterLowLatencyAsked() { return lowLatencyAsked; }

bool FormatAdapterLine(const CommAdapterFacts& f, char* line, std::size_t size) {
    // On false, line is left unwritten, so the caller must not log it.
    if (f.usb != 1 && !RateDiffers(f)) return false;
    int n = 0;
    Append(line, size, &n, "Adapter: ");
    // A port that is not USB gets only the rate, as in "Adapter: rate 2,400 bps asked, 2,380 bps
    // applied".
    if (f.usb == 1) AppendUsb(f, line, size, &n);
    AppendRate(f, line, size, &n);
    return true;
}

bool FormatLatencyWarning(const CommAdapterFacts& f, char* line, std::size_t size) {
    if (f.usb != 1) return false;
    // At most one warning is given, the timer's first: 16 ms with the flag off reports only the
    // timer.
    if (f.latencyTimerMs > 1) {
        std::snprintf(line, size,
                      "*** USB latency timer %d ms: files shorter than 1 s read slow; --low-latency sets 1 ms ***",
                      f.latencyTimerMs);
        return true;
    }
    // A negative flag, one not reported, gives no warning.
    if (f.lowLatency == 0) {
        std::snprintf(line, size,
                      "*** USB low latency off: files shorter than 1 s read slow; --low-latency sets it ***");
        return true;
    }
    return false;
}

void FormatLowLatencyRefused(const char* denied, const char* timerPath, const char* driver, const char* device,
                             char* line, std::size_t size) {
    // An empty timerPath selects the setserial advice for the device itself.
    if (timerPath[0] != '\0') {
        std::snprintf(line, size,
                      "*** --low-latency: %s; to set it: echo 1 | sudo tee %s, or the udev rule "
                      "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVERS==\"%s\", ATTR{latency_timer}=\"1\" ***",
                      denied, timerPath, driver[0] != '\0' ? driver : "ftdi_sio");
    } else {
        std::snprintf(line, size, "*** --low-latency: %s; to set it: sudo setserial %s low_latency ***", denied,
                      device);
    }
}

void ReportAdapter(uint16_t port, uint32_t rateAsked, CommAdapterFacts* facts) {
    char denied[320] = "";
    char timerPath[256] = "";
    bool refused = lowLatencyAsked &&
                   CommSetLowLatency(port, denied, sizeof denied, timerPath, sizeof timerPath) == LOW_LATENCY_REFUSED;
    // Read after the attempt to set low latency, so the logged facts describe the port as that
    // attempt left it.
    CommAdapterInfo(port, rateAsked, facts);
    char line[512];
    if (FormatAdapterLine(*facts, line, sizeof line)) {
        LogLine(line);
        if (FormatLatencyWarning(*facts, line, sizeof line)) LogLine(line);
    }
    // Told last, since the advice needs the driver name read into facts.
    if (refused) {
        char device[256];
        CommDevicePath(port, device, sizeof device);
        FormatLowLatencyRefused(denied, timerPath, facts->driver, device, line, sizeof line);
        LogLine(line);
    }
}

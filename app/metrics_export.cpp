// Serving this copy's figures for Prometheus.
#include "app/metrics_export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/batch.h"
#include "display/metrics_text.h"
#include "engine/metrics.h"
#include "engine/outcome.h"
#include "link/kovcom.h"
#include "platform/base/text_file.h"
#include "platform/base/win.h"
#include "platform/ui/text_server.h"
#include "settings/settings.h"

namespace {

constexpr int MESSAGE_SIZE = 256;
constexpr int HOST_SIZE = 256;

void CannotServe(char* message, int size, const char* address, const char* why) {
    std::snprintf(message, static_cast<std::size_t>(size), "Cannot serve metrics on %s: %s", address, why);
}

uint32_t lastFileMs = 0;

// A write that fails is tried again at the next time; the file keeps its
// last good text meanwhile.
bool WriteMetricsFile() {
    lastFileMs = ClockMs();
    std::string text;
    MetricsText(text);
    return ReplaceTextFile(BatchOptions.metricsFile, text);
}

}  // namespace

bool MetricsAddressValid(const char* address, char* message, int size) {
    char host[HOST_SIZE];
    uint16_t port = 0;
    if (std::strlen(address) < METRICS_ADDRESS_SIZE && TextServerParseAddress(address, host, sizeof host, &port))
        return true;
    CannotServe(message, size, address, "not [HOST:]PORT with a PORT of 0 to 65535");
    return false;
}

bool MetricsServe(const char* address, char* message, int size) {
    char host[HOST_SIZE];
    uint16_t port = 0;
    if (!MetricsAddressValid(address, message, size)) return false;
    TextServerParseAddress(address, host, sizeof host, &port);
    char why[MESSAGE_SIZE] = "";
    if (TextServerStart(host, port, "/metrics", METRICS_CONTENT_TYPE, MetricsText, why, sizeof why)) return true;
    CannotServe(message, size, address, why);
    return false;
}

int16_t BatchStartMetrics() {
    if (BatchOptions.metrics[0] != '\0') {
        char message[MESSAGE_SIZE];
        if (!MetricsServe(BatchOptions.metrics, message, sizeof message)) {
            std::fprintf(stderr, "kovlan: %s\n", message);
            return STATUS_PORT;
        }
    }
    if (BatchOptions.metricsFile[0] != '\0' && !WriteMetricsFile()) {
        std::fprintf(stderr, "kovlan: cannot write the metrics file %s: %s\n", BatchOptions.metricsFile,
                     std::strerror(errno));
        TextServerStop();
        return STATUS_FAILED;
    }
    return 0;
}

void MetricsFileTick() {
    if (BatchOptions.metricsFile[0] == '\0') return;
    uint32_t now = ClockMs();
    if (now - lastFileMs >= METRICS_FILE_MS) WriteMetricsFile();
    // The pump sleeps until something is due: the next write is.
    SetIdleWakeUp(lastFileMs + METRICS_FILE_MS);
}

void WindowServeMetrics() {
    // --metrics on the command line holds for this run in place of the
    // setting, which stays as it is.
    const char* address = BatchOptions.metrics[0] != '\0' ? BatchOptions.metrics : Settings.MetricsAddress;
    char message[MESSAGE_SIZE + PATH_SIZE];
    if (address[0] != '\0' && !MetricsServe(address, message, sizeof message)) ErrorBox(message);
    // A file that cannot be written now is tried again at each time, without
    // another box.
    if (BatchOptions.metricsFile[0] != '\0' && !WriteMetricsFile()) {
        std::snprintf(message, sizeof message, "Cannot write the metrics file %s: %s", BatchOptions.metricsFile,
                      std::strerror(errno));
        ErrorBox(message);
    }
}

void MetricsExportEnd() {
    TextServerStop();
    if (BatchOptions.metricsFile[0] != '\0') WriteMetricsFile();
}

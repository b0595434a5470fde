// This copy's figures for Prometheus: GET /metrics on the address of
// --metrics (or the MetricsAddress setting of a window run), for as long as
// the program runs.
#pragma once

#include <cstdint>

// Reads "[HOST:]PORT"; false when it is malformed, with the message for it.
bool MetricsAddressValid(const char* address, char* message, int size);
// Serves the metrics on address. False, with
// "Cannot serve metrics on ADDRESS: WHY" in message, when it cannot be
// served there.
bool MetricsServe(const char* address, char* message, int size);
// An unattended run with --metrics and --metrics-file: serves them and
// writes the file a first time. 0 when all is well, else the status the run
// ends with (STATUS_PORT: the address cannot be served; STATUS_FAILED: the
// file cannot be written), after a line on standard error that says why.
int16_t BatchStartMetrics();
// From the pump: the metrics file of --metrics-file is written every
// METRICS_FILE_MS.
void MetricsFileTick();
// A window run with --metrics or MetricsAddress set: serves them, or shows
// one error box and goes on without; with --metrics-file, writes the file a
// first time (one error box when it cannot be written).
void WindowServeMetrics();
inline constexpr uint32_t METRICS_FILE_MS = 5000;
// At the end of the program: stops serving, and the metrics file gets its
// last text.
void MetricsExportEnd();

// The engine's calls to the program around it, through the host it was given.
#include "engine/host.h"

namespace {
EngineHost host{};
}  // namespace

void SetEngineHost(const EngineHost& given) { host = given; }

void PumpEvents() {
    if (host.pumpEvents != nullptr) host.pumpEvents();
}

int HostErrorBox(const char* text) { return host.errorBox != nullptr ? host.errorBox(text) : 0; }

void SetTestRunning(int16_t value) {
    if (host.setTestRunning != nullptr) host.setTestRunning(value);
}

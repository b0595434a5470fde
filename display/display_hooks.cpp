// The display's questions and notices, through the hooks it was given.
#include "display/display_hooks.h"

#include "settings/settings.h"

namespace {
// Value-initialised, so every pointer starts null; the functions below test for null before they
// call.
DisplayHooks hooks{};
}  // namespace

// Replaces the whole set: a member left null in the new one goes back to its default answer,
// whatever was set before.
void SetDisplayHooks(const DisplayHooks& given) { hooks = given; }

bool DisplayTestRunning() { return hooks.testRunning != nullptr && hooks.testRunning(); }
bool DisplaySendingFile() { return hooks.sendingFile != nullptr && hooks.sendingFile(); }
bool DisplayReceiverInFrame() { return hooks.receiverInFrame != nullptr && hooks.receiverInFrame(); }

void DisplayWriteFailed(const char* text) {
    if (hooks.writeFailed != nullptr) hooks.writeFailed(text);
}

void DisplayWindowPlaced() {
    if (hooks.windowPlaced != nullptr) hooks.windowPlaced();
}

// A hook's answer is passed on as it is, even 0.
uint32_t DisplayLineRate() { return hooks.lineRate != nullptr ? hooks.lineRate() : Settings.Baud; }

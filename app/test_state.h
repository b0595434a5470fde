// Where the parts of the program meet: the host the engine calls (the event
// pump, the error box, the test-running switch) and the display's hooks are
// set here, once, at start-up. The run-time records themselves live with
// their owners: the flags in engine/run_state.h, the status cells in
// display/status_cells.h.
#pragma once

#include <cstdint>

#include "display/status_cells.h"
#include "engine/host.h"
#include "engine/run_state.h"
#include "link/kovcom.h"

// Gives the engine its host and the display its hooks, and names the
// settings file to the communications driver. Safe to call again.
void ConnectProgramParts();
// The host's test-running switch: sets testRunning and greys or enables menu
// bar positions 1 to 7.
void AppSetTestRunning(int16_t value);

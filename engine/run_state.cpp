// The run-time flags of a test.
#include "engine/run_state.h"

TestFlagsRecord TestFlags{};
uint32_t rxIdleSince = 0;

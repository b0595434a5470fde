// For the benchmarks that run the program's real start-up and event pump in
// their own process (offscreen or on a display): the start-up as the
// platform's start-up code does it for a first copy.
#pragma once

#include "app/shell.h"

namespace bench {

// Registers the window class and runs the start-up with an empty command
// tail; false when it failed.
inline bool StartProgramHere() {
    static Instance* const instance = reinterpret_cast<Instance*>(1);
    instanceHandle = instance;
    firstCopy = 1;
    return RegisterMainClass() && AppInit(SW_SHOWNORMAL, "");
}

}  // namespace bench

// Process-level services that the program's code asks about.
#pragma once

// True when the process's standard error is a terminal (someone watches it).
bool PlatformStandardErrorIsTerminal();

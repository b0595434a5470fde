// The platform's start-up, which the program's main() calls once it has read
// its arguments.
#pragma once

struct PlatformStartup {
    // Run on the offscreen platform even where there is a display.
    bool offscreen;
    // The lock file in the current directory that tells the first copy
    // running there from later ones.
    const char* lockFileName;
    // The program, run inside the Qt application; anotherCopy is true when
    // another copy holds the lock.
    int (*run)(bool anotherCopy, int argc, char** argv);
};

// Sets up the platform and the Qt application and returns what run returns.
int PlatformStart(int argc, char** argv, const PlatformStartup& startup);

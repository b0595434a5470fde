// The program's entry: reads the arguments (answering --help, --version and
// a bad command line before anything is touched), then has the platform set
// up the Qt application and runs the main procedure inside it.
#include <cstdio>
#include <cstdlib>

#include "app/batch.h"
#include "app/shell.h"
#include "engine/long_waits.h"
#include "platform/base/win.h"
#include "platform/ui/startup.h"
#include "settings/paths.h"

namespace {

// A test seam, read once here: KOVLAN_TEST_WAIT_DIVISOR=N (2..100) runs the
// long waits N times shorter, so whole-program tests of many calls need not
// sit through each pause (see HACKING.md). Unset or any other value: the
// program's own waits.
void ReadTestWaitDivisor() {
    const char* text = std::getenv("KOVLAN_TEST_WAIT_DIVISOR");
    if (text == nullptr || *text == '\0') return;
    char* end = nullptr;
    unsigned long divisor = std::strtoul(text, &end, 10);
    if (*end == '\0' && divisor >= 2 && divisor <= 100) SetLongWaitDivisor(static_cast<uint32_t>(divisor));
}

int RunProgram(bool anotherCopy, int, char**) {
    static Instance* const thisInstance = reinterpret_cast<Instance*>(1);
    HINSTANCE previous = anotherCopy ? reinterpret_cast<Instance*>(2) : nullptr;

    // Window classes live in each process here; a later copy gets the class
    // that the first copy registered for all copies registered on its behalf.
    if (previous != nullptr) RegisterMainClass();

    // Each argument the shell gave is one word: a list named "my list.txt"
    // stays one name. With the arguments handed over, the start-up reads
    // them and never the command tail, so none is made. The window's
    // start-up gets its classic words only: the metrics options were taken
    // when the arguments were read.
    int count = 0;
    char* const* words = WindowArguments(&count);
    SetArgumentWords(count, words);
    return static_cast<uint16_t>(AppMain(thisInstance, previous, "", SW_SHOWNORMAL));
}

}  // namespace

int main(int argc, char** argv) {
    char error[256];
    int16_t kind = ReadArguments(argc - 1, argv + 1, error, sizeof error);
    switch (kind) {
        case START_HELP: std::fputs(UsageText(), stdout); return 0;
        case START_VERSION: std::fputs(VersionText(), stdout); return 0;
        case START_BAD_USAGE: std::fprintf(stderr, "kovlan: %s\n%s", error, UsageText()); return 2;
        default: break;
    }
    ReadTestWaitDivisor();
    // An unattended run shows no window unless asked to.
    const bool offscreen = kind == START_BATCH && !BatchOptions.show;
    return PlatformStart(argc, argv, PlatformStartup{offscreen, LOCK_FILE_NAME, RunProgram});
}

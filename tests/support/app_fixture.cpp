#include "tests/support/app_fixture.h"

#include <sys/stat.h>

#include "app/shell.h"
#include "tests/support/test_support.h"

int StartProgram(const char* commandLine) {
    static Instance* const instance = reinterpret_cast<Instance*>(1);
    instanceHandle = instance;
    firstCopy = 1;
    if (!RegisterMainClass()) return 0;
    return AppInit(SW_SHOWNORMAL, commandLine);
}

void PumpTimes(int times) {
    for (int i = 0; i < times; ++i) PumpEvents();
}

std::vector<WPARAM> TakeQueuedCommands() {
    std::vector<WPARAM> ids;
    MSG msg;
    while (PeekMessage(&msg, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE)) ids.push_back(msg.wParam);
    return ids;
}

void WriteScript(const std::string& path, const std::string& body) {
    WriteFileText(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// Fuzz target for the settings reader and writer: arbitrary bytes as a
// settings file, then reads of every kind and a write that must leave a file
// that reads back the written value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/base/win.h"

namespace {

char scratchDir[] = "/tmp/kovlan-fuzz-profile-XXXXXX";
std::string scratchPath;

// The scratch file and its directory go when the fuzzer ends.
void RemoveScratch() {
    ::unlink(scratchPath.c_str());
    ::rmdir(scratchDir);
}

std::string ScratchFile() {
    if (scratchPath.empty()) {
        if (mkdtemp(scratchDir) == nullptr) std::abort();
        scratchPath = std::string(scratchDir) + "/KOVLAN.INI";
        std::atexit(RemoveScratch);
    }
    return scratchPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = ScratchFile();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // Section and key names also come from the input, so odd names get tried.
    std::string section = size > 2 ? std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, 8))
                                   : "General";
    section = section.substr(0, section.find('\0'));
    const char* sections[] = {"General", "FirstCopy", "Ports", section.c_str()};
    const char* keys[] = {"Baud", "Port", "COM1", "X"};

    char buffer[128];
    for (const char* s : sections) {
        for (const char* k : keys) {
            int n = GetPrivateProfileString(s, k, "default", buffer, sizeof buffer, path.c_str());
            if (n < 0 || n >= static_cast<int>(sizeof buffer) || std::strlen(buffer) != static_cast<size_t>(n))
                std::abort();
            GetPrivateProfileInt(s, k, 7, path.c_str());
        }
    }
    // A tiny buffer is never overrun.
    char small[2];
    GetPrivateProfileString("General", "Baud", "19200", small, sizeof small, path.c_str());
    if (std::strlen(small) > 1) std::abort();

    if (WritePrivateProfileString("General", "Baud", "38400", path.c_str())) {
        GetPrivateProfileString("General", "Baud", "", buffer, sizeof buffer, path.c_str());
        if (std::strcmp(buffer, "38400") != 0) std::abort();
    }
    return 0;
}

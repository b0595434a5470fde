/*
 * Runs the packaging and manual tools as child processes for the install tests and reads what they
 * produce. A package's path goes from BuildPackage to UnpackPackage and PackageField, while
 * RenderManPage gives text that LongOptions and MentionsOption can search. Tools other than CPack
 * are looked up with OnPath at each call, and the functions share no state.
 */
#include "tests/install/install_support.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "kovlan_version.h"
#include "tests/support/test_support.h"

std::string OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry, which a shell takes as the current directory, is passed over.
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + tool;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::string BuildPackage(const std::string& dir, std::string* why) {
    std::string out;
    std::string err;
    int code = RunProgram({KOVLAN_CPACK, "--config", KOVLAN_BUILD_DIR "/CPackConfig.cmake", "-B", dir}, &out, &err,
                          120000);
    std::string arch;
    RunProgram({OnPath("dpkg"), "--print-architecture"}, &arch, nullptr, 10000);
    // dpkg ends its answer with a newline, which would otherwise land inside the file name before
    // ".deb".
    arch.erase(std::remove(arch.begin(), arch.end(), '\n'), arch.end());
    const std::string deb = dir + "/kovlan_" KOVLAN_VERSION "_" + arch + ".deb";
    // A zero exit code is not enough: a package written under any other name counts as a failure
    // too.
    if (code != 0 || access(deb.c_str(), R_OK) != 0) {
        *why = "cpack ended with " + std::to_string(code) + ", no " + deb + "\n" + out + err;
        return "";
    }
    return deb;
}

bool UnpackPackage(const std::string& deb, const std::string& root) {
    return RunProgram({OnPath("dpkg"), "-x", deb, root}, nullptr, nullptr, 60000) == 0;
}

std::string PackageField(const std::string& deb, const std::string& field) {
    std::string out;
    RunProgram({OnPath("dpkg-deb"), "--field", deb, field}, &out, nullptr, 10000);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

int RenderManPage(const std::string& page, std::string* text, std::string* warnings) {
    return RunProgram({OnPath("man"), "--warnings", "-E", "UTF-8", "-l", page}, text, warnings, 30000,
                      {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat", "LC_ALL=C.UTF-8"});
}

std::vector<std::string> LongOptions(const std::string& text) {
    std::vector<std::string> found;
    // The last character must be a letter, so "--list-" yields "--list".
    static const std::regex option("--[a-z]([a-z-]*[a-z])?");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
        if (std::find(found.begin(), found.end(), it->str()) == found.end()) found.push_back(it->str());
    }
    return found;
}

bool PngSize(const std::string& path, unsigned* width, unsigned* height) {
    const std::string data = ReadFileText(path);
    // 24 bytes cover the signature (8), chunk length (4), chunk type (4), width and height, so the
    // reads at 16 and 20 stay in range.
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || data.compare(12, 4, "IHDR") != 0)
        return false;
    auto be32 = [&](size_t at) {
        // Without the unsigned char step, a byte above 127 could be sign-extended and spoil the
        // higher bits.
        return (static_cast<unsigned>(static_cast<unsigned char>(data[at])) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(data[at + 1])) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(data[at + 2])) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(data[at + 3]));
    };
    *width = be32(16);
    *height = be32(20);
    return true;
}

bool MentionsOption(const std::string& text, const std::string& option) {
    for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const size_t end = at + option.size();
        // For --stall, the text "--stall-every" is refused by its following "-", and the search
        // goes on to later places.
        const bool whole = end == text.size() ||
                           !(std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-');
        const bool starts = at == 0 || text[at - 1] != '-';
        if (whole && starts) return true;
    }
    return false;
}

// The working directory, the settings file's path and the path helpers.
#include "settings/paths.h"

#include <cstdio>
#include <cstring>

#include "platform/base/win.h"

// Holds the two shared path buffers and turns file names into paths that fit PATH_SIZE.
char workDir[PATH_SIZE] = "";
char settingsPath[PATH_SIZE] = "";

int JoinWorkDir(char* dest, const char* name) {
    // Joined apart from dest, because LoadSettings passes the same buffer as dest and name.
    char joined[PATH_SIZE];
    int n = std::snprintf(joined, sizeof joined, "%s%c%s", workDir, PATH_SEPARATOR, name);
    // n leaves out the terminator: 127 still fits, 128 does not.
    if (n < 0 || n >= PATH_SIZE) return 0;
    std::memcpy(dest, joined, static_cast<std::size_t>(n) + 1);
    return 1;
}

int PathInWorkDir(char* dest, const char* name) {
    if (std::strchr(name, PATH_SEPARATOR) == nullptr) return JoinWorkDir(dest, name);
    const std::size_t length = std::strlen(name);
    if (length >= PATH_SIZE) return 0;
    if (dest != name) std::memcpy(dest, name, length + 1);
    return 1;
}

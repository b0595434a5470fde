// The working directory, the settings file's path and the joining of names
// to the working directory.
#pragma once

constexpr int PATH_SIZE = 128;  // every path buffer: 127 characters and the terminator

// The settings file in the working directory; it also names the device of
// each COMn port (its [Ports] section).
constexpr const char* SETTINGS_FILE_NAME = "KOVLAN.INI";
// Beside KOVLAN.INI in the working directory: the settings decide which
// section a copy uses, so copies count only against copies in the same
// directory, and pairs in other directories run side by side.
constexpr const char* LOCK_FILE_NAME = "KOVLAN.LCK";

extern char workDir[PATH_SIZE];
extern char settingsPath[PATH_SIZE];

// Joins workDir, one separator and name into dest (PATH_SIZE bytes).
// Returns 0 when the result would not fit; dest is then left unchanged.
int JoinWorkDir(char* dest, const char* name);
// A file's path as the program keeps it (the file list's): a name that holds
// a separator is taken as it is, a bare name is in the working directory.
// The path goes into dest (PATH_SIZE bytes; dest may be name itself).
// Returns 0 when the path would not fit; dest is then left as it was.
int PathInWorkDir(char* dest, const char* name);

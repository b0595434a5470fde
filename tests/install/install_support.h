// Helpers of the install tests: the tools they run, the package built from
// this build tree into a scratch directory, and the man pages as a reader
// sees them.
#pragma once

#include <string>
#include <vector>

// The full path of a program on PATH, "" when there is none.
std::string OnPath(const std::string& tool);

// Makes the Debian package of this build tree in dir with CPack; returns the
// package's path, "" (with the reason in *why) when that failed.
std::string BuildPackage(const std::string& dir, std::string* why);

// Unpacks a package into root with dpkg -x; true on success.
bool UnpackPackage(const std::string& deb, const std::string& root);

// One field of a package's control data, without its line end.
std::string PackageField(const std::string& deb, const std::string& field);

// Renders a man page (plain or gzipped) with man -l at 80 columns; *text gets
// what a reader sees, *warnings what man and groff said on standard error.
// Returns man's exit code.
int RenderManPage(const std::string& page, std::string* text, std::string* warnings);

// Every distinct word of text that starts with "--" (a long option), in order.
std::vector<std::string> LongOptions(const std::string& text);

// Whether text names the long option as a whole word (--stall is not found
// in --stall-every).
bool MentionsOption(const std::string& text, const std::string& option);

// Width and height of a PNG picture from its header; false when it is none.
bool PngSize(const std::string& path, unsigned* width, unsigned* height);

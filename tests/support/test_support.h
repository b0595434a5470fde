// Helpers shared by the unit tests.
#pragma once

#include <string>

// The private directory of this test process; its "work" folder is the
// current directory when the test starts.
const std::string& TestDir();

// Whole contents of a file ("" when it cannot be read).
std::string ReadFileText(const std::string& path);
// Writes text to a file, replacing it.
void WriteFileText(const std::string& path, const std::string& text);

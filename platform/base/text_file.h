// A whole text file replaced at once: written to a temporary file in the
// same directory and renamed over the old one, so a reader sees the old text
// or the new, never a part. No sync: the text is rewritten often and the
// pump must not wait on the disk.
#pragma once

#include <string>

// False, with errno telling why, when it could not be written.
bool ReplaceTextFile(const char* path, const std::string& text);

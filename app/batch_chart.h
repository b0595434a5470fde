// The chart's picture that --chart asks for at the end of an unattended run.
#pragma once

#include <ctime>

// The title of the picture for this copy's port, line rate, `when` and the
// test's failed and lost files.
void BatchChartTitle(char* out, int size, std::time_t when);
// Writes the picture of the test's files to path; 1 when it was written.
int WriteBatchChart(const char* path, int width, int height);

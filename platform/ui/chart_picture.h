// Inside the chart: the figures of the picture of the files, which the
// chart's record calls feed, and the writing of a chart into a PNG file.
#pragma once

#include <cstdint>

class QChart;

void ChartPictureClear(uint32_t lineBps);
void ChartPictureRecord(int direction, uint32_t bps, uint32_t fileMs);
void ChartPictureFailure();
// Renders the chart (which it takes over) at width x height into a PNG
// file; 1 when it was written.
int ChartWritePng(QChart* chart, const char* path, int width, int height);

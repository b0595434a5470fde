// Inside the chart's figures: the figures of the picture of the files,
// which the chart's record calls feed.
#pragma once

#include <cstdint>

void ChartPictureClear(uint32_t lineBps);
void ChartPictureRecord(int direction, uint32_t bps, uint32_t fileMs);
void ChartPictureFailure();

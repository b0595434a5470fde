// Inside the chart: the writing of a chart into a PNG file.
#pragma once

class QChart;

// Renders the chart (which it takes over) at width x height into a PNG
// file; 1 when it was written.
int ChartWritePng(QChart* chart, const char* path, int width, int height);

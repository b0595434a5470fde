// The Prometheus text exposition format (version 0.0.4): metric families
// with their HELP and TYPE lines, samples with escaped label values, and
// histograms with cumulative buckets. Pure text building, no I/O.
#pragma once

#include <cstdint>
#include <string>

// The content type a scrape of that text is answered with.
inline constexpr const char METRICS_CONTENT_TYPE[] = "text/plain; version=0.0.4; charset=utf-8";

struct MetricLabel {
    const char* name;
    const char* value;
};

// "# HELP name help" and "# TYPE name type" (type: counter, gauge,
// histogram); once per family, before its samples.
void MetricFamily(std::string& out, const char* name, const char* type, const char* help);
// One sample line: name{labels} value. Non-finite values are written as
// +Inf, -Inf or NaN.
void MetricSample(std::string& out, const char* name, const MetricLabel* labels, int labelCount, double value);
// A label value as the format wants it: backslash, double quote and line
// feed escaped.
void MetricEscapeLabel(std::string& out, const char* value);
// A whole histogram family: counts[i] observations fell at or below
// bounds[i] and above bounds[i - 1] (not cumulative), over the last bound
// above counts[bucketCount]; count and sum of every observation.
void MetricHistogram(std::string& out, const char* name, const char* help, const double* bounds, int bucketCount,
                     const uint64_t* counts, double sum);

// The Prometheus text exposition format.
#include "display/metrics_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Made with to_chars rather than snprintf: a scrape writes some hundred
// numbers, and the text is made on the main thread.
void AppendNumber(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
    } else {
        char text[32];
        std::to_chars_result end;
        // Whole numbers (counters, most gauges) as integers; the rest with
        // the digits a double holds, as %.9g writes them.
        if (value == std::floor(value) && std::fabs(value) < 1e15) {
            end = std::to_chars(text, text + sizeof text, static_cast<long long>(value));
        } else {
            end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 9);
        }
        out.append(text, end.ptr);
    }
}

void AppendLabels(std::string& out, const MetricLabel* labels, int labelCount) {
    if (labelCount <= 0) return;
    out += '{';
    for (int i = 0; i < labelCount; ++i) {
        if (i > 0) out += ',';
        out += labels[i].name;
        out += "=\"";
        MetricEscapeLabel(out, labels[i].value != nullptr ? labels[i].value : "");
        out += '"';
    }
    out += '}';
}

// Backslash and line feed escaped, and the double quote too in a label
// value (help text keeps it).
void AppendEscaped(std::string& out, const char* text, bool quote) {
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\\') {
            out += "\\\\";
        } else if (*c == '\n') {
            out += "\\n";
        } else if (*c == '"' && quote) {
            out += "\\\"";
        } else {
            out += *c;
        }
    }
}

}  // namespace

void MetricEscapeLabel(std::string& out, const char* value) { AppendEscaped(out, value, true); }

void MetricFamily(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    AppendEscaped(out, help, false);
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void MetricSample(std::string& out, const char* name, const MetricLabel* labels, int labelCount, double value) {
    out += name;
    AppendLabels(out, labels, labelCount);
    out += ' ';
    AppendNumber(out, value);
    out += '\n';
}

void MetricHistogram(std::string& out, const char* name, const char* help, const double* bounds, int bucketCount,
                     const uint64_t* counts, double sum) {
    MetricFamily(out, name, "histogram", help);
    // The sample names, name_bucket, name_sum and name_count, made in
    // place: the family's name is short.
    char sample[128];
    const std::size_t length = std::min(std::strlen(name), sizeof sample - sizeof "_bucket");
    std::memcpy(sample, name, length);
    uint64_t cumulative = 0;
    std::memcpy(sample + length, "_bucket", sizeof "_bucket");
    for (int i = 0; i <= bucketCount; ++i) {
        cumulative += counts[i];
        char le[32] = "+Inf";
        if (i < bucketCount) *std::to_chars(le, le + sizeof le - 1, bounds[i]).ptr = '\0';
        MetricLabel label{"le", le};
        MetricSample(out, sample, &label, 1, static_cast<double>(cumulative));
    }
    std::memcpy(sample + length, "_sum", sizeof "_sum");
    MetricSample(out, sample, nullptr, 0, sum);
    std::memcpy(sample + length, "_count", sizeof "_count");
    MetricSample(out, sample, nullptr, 0, static_cast<double>(cumulative));
}

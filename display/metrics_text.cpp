// The Prometheus text exposition format.
#include "display/metrics_text.h"

#include <cmath>
#include <cstdio>

namespace {

void AppendNumber(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
    } else {
        char text[32];
        // Whole numbers (counters, most gauges) as integers; the rest with
        // the digits a double holds.
        if (value == std::floor(value) && std::fabs(value) < 1e15) {
            std::snprintf(text, sizeof text, "%.0f", value);
        } else {
            std::snprintf(text, sizeof text, "%.9g", value);
        }
        out += text;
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
    std::string bucket = std::string(name) + "_bucket";
    uint64_t cumulative = 0;
    char le[32];
    for (int i = 0; i <= bucketCount; ++i) {
        cumulative += counts[i];
        if (i < bucketCount) {
            std::snprintf(le, sizeof le, "%g", bounds[i]);
        } else {
            std::snprintf(le, sizeof le, "+Inf");
        }
        MetricLabel label{"le", le};
        MetricSample(out, bucket.c_str(), &label, 1, static_cast<double>(cumulative));
    }
    MetricSample(out, (std::string(name) + "_sum").c_str(), nullptr, 0, sum);
    MetricSample(out, (std::string(name) + "_count").c_str(), nullptr, 0, static_cast<double>(cumulative));
}

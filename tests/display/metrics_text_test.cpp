// The exposition text: escaping, the family lines, numbers and histograms.
#include <gtest/gtest.h>

#include <string>

#include "display/metrics_text.h"

// The tests build Prometheus exposition text in a string and compare it whole, so a changed space,
// order or line end fails them. They go from the escaping of one label value through single
// samples and family lines to a histogram, which is made of all of these.
TEST(MetricsText, LabelValuesAreEscaped) {
    const struct {
        const char* value;
        const char* escaped;
    } cases[] = {
        {"plain", "plain"},
        {"back\\slash", "back\\\\slash"},
        {"a \"quote\"", "a \\\"quote\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\\"\n", "\\\\\\\"\\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string out;
        MetricEscapeLabel(out, c.value);
        EXPECT_EQ(out, c.escaped) << c.value;
    }
}

TEST(MetricsText, ASampleNamesItsLabelsInOrder) {
    std::string out;
    MetricLabel labels[] = {{"direction", "sent"}, {"device", "/dev/tty\"0\""}};
    MetricSample(out, "kovlan_x_total", labels, 2, 42);
    EXPECT_EQ(out, "kovlan_x_total{direction=\"sent\",device=\"/dev/tty\\\"0\\\"\"} 42\n");
    // Emptied so that the next comparison sees the second sample alone. With no labels the braces
    // are left out too.
    out.clear();
    MetricSample(out, "kovlan_y", nullptr, 0, 0.25);
    EXPECT_EQ(out, "kovlan_y 0.25\n");
}

TEST(MetricsText, NumbersKeepTheirValue) {
    // 4294967295 needs all ten digits, which the six of a default %g would round away. The
    // infinities have their own spelling with a sign.
    const struct {
        double value;
        const char* text;
    } cases[] = {{0, "0"},
                 {1, "1"},
                 {921600, "921600"},
                 {0.999, "0.999"},
                 {1.0 / 0.0, "+Inf"},
                 {-1.0 / 0.0, "-Inf"},
                 {4294967295.0, "4294967295"},
                 {0.0015, "0.0015"}};
    for (const auto& c : cases) {
        std::string out;
        MetricSample(out, "m", nullptr, 0, c.value);
        EXPECT_EQ(out, std::string("m ") + c.text + "\n");
    }
}

TEST(MetricsText, AFamilyHasOneHelpAndOneTypeLine) {
    std::string out;
    MetricFamily(out, "kovlan_z", "counter", "Help with a \\ and a\nline feed.");
    EXPECT_EQ(out, "# HELP kovlan_z Help with a \\\\ and a\\nline feed.\n# TYPE kovlan_z counter\n");
}

TEST(MetricsText, HistogramBucketsAreCumulativeAndEndInInf) {
    const double bounds[] = {0.5, 1, 2};
    // One count more than there are bounds. The counts are per bucket and the output adds them up:
    // 1, 1 + 0 = 1, 1 + 3 = 4 and 4 + 2 = 6, which is also h_count.
    const uint64_t counts[] = {1, 0, 3, 2};  // the last: above 2
    std::string out;
    MetricHistogram(out, "h", "A histogram.", bounds, 3, counts, 9.5);
    EXPECT_EQ(out,
              "# HELP h A histogram.\n"
              "# TYPE h histogram\n"
              "h_bucket{le=\"0.5\"} 1\n"
              "h_bucket{le=\"1\"} 1\n"
              "h_bucket{le=\"2\"} 4\n"
              "h_bucket{le=\"+Inf\"} 6\n"
              "h_sum 9.5\n"
              "h_count 6\n");
}

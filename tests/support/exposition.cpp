/*
 * Reads exposition text line by line into a map from sample name, labels included, to number,
 * passing over comments and lines without a numeric value.
 */
#include "tests/support/exposition.h"

#include <cstdlib>
#include <sstream>

std::map<std::string, double> Samples(const std::string& text) {
    std::map<std::string, double> samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The last space, because a label's value may contain spaces.
        std::size_t space = line.rfind(' ');
        if (space == std::string::npos) continue;
        // Numbers only; a value the format spells otherwise is not kept.
        char* end = nullptr;
        std::string value = line.substr(space + 1);
        double n = std::strtod(value.c_str(), &end);
        if (end != value.c_str() && *end == '\0') samples[line.substr(0, space)] = n;
    }
    return samples;
}

/*
 * Filters a results file, read whole, down to one event's objects; a missing file gives an empty
 * list.
 */
#include "tests/support/results_objects.h"

#include <sstream>

#include "tests/support/test_support.h"

std::vector<nlohmann::json> ResultsObjects(const std::string& path, const std::string& event) {
    std::vector<nlohmann::json> found;
    std::istringstream text(ReadFileText(path));
    for (std::string line; std::getline(text, line);) {
        // With false, a bad line yields a discarded value instead of throwing.
        nlohmann::json o = nlohmann::json::parse(line, nullptr, false);
        if (!o.is_discarded() && o.value("event", "") == event) found.push_back(o);
    }
    return found;
}

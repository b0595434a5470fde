/*
 * Turns a results file into JSON values, one per non-empty line, and filters them by event,
 * keeping file order.
 */
#include "tests/e2e/results_lines.h"

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

using Json = nlohmann::json;

std::vector<Json> ReadJsonLines(const std::string& path) {
    std::vector<Json> objects;
    for (const std::string& line : Lines(ReadFileText(path))) {
        if (line.empty()) continue;
        objects.push_back(Json::parse(line, nullptr, false));
    }
    return objects;
}

std::vector<Json> EventsOf(const std::vector<Json>& objects, const std::string& event) {
    std::vector<Json> found;
    // value() throws on anything but an object, so is_object() must come first to pass over
    // discarded lines.
    for (const Json& o : objects)
        if (o.is_object() && o.value("event", "") == event) found.push_back(o);
    return found;
}

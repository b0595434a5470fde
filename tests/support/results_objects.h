// Reading a results file (JSON Lines) in unit tests.
#pragma once

#include <string>
#include <vector>
#include <nlohmann/json.hpp>

// The objects of one event ("error", "summary" ...) in the results file at
// path, in their order; lines that do not parse are left out.
std::vector<nlohmann::json> ResultsObjects(const std::string& path, const std::string& event);

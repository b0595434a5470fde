// Reading a copy's results file (JSON Lines) in whole-program tests.
#pragma once

#include <string>
#include <vector>
#include <nlohmann/json.hpp>

// Every line of a JSON Lines file; a line that does not parse becomes a
// "discarded" value, which no check accepts.
std::vector<nlohmann::json> ReadJsonLines(const std::string& path);
// The objects of one event ("test", "Sent", "error", "summary" ...).
std::vector<nlohmann::json> EventsOf(const std::vector<nlohmann::json>& objects, const std::string& event);

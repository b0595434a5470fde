// The samples of a Prometheus exposition text, for the metrics tests.
#pragma once

#include <map>
#include <string>

// Sample values by name with labels, as the text has them.
std::map<std::string, double> Samples(const std::string& text);

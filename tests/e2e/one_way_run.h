// A one-way test over kovlan-linksim, as the rate tests run it.
#pragma once

#include <gtest/gtest.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct OneWayRun {
    bool linkStarted = false;
    bool slaveOpened = false;
    int masterStatus = -1;
    int slaveStatus = -1;
    std::string run;  // both LOG files, standard errors and results files
};

// In dir: `files` files of `bytes` random bytes (PREFIX1.DAT ...), a master
// that sends them one way in connect mode 0 and a slave, both at baud over
// kovlan-linksim (with linkOptions added) and both writing their results
// file (master.jsonl, slave.jsonl). Returns once both copies have ended
// (every wait bounded) and the link is stopped.
OneWayRun RunOneWay(const std::string& dir, uint32_t baud, const std::vector<std::string>& linkOptions, int files,
                    size_t bytes, const std::string& prefix);
// Success when the link started, the slave opened its port and both copies
// ended with status 0; otherwise says which, with the run.
testing::AssertionResult EndedWell(const OneWayRun& pair);

// A one-way test over kovlan-linksim (see one_way_run.h).
#include "tests/e2e/one_way_run.h"

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

// Prepares the files and list first, then brings up the link, the slave and the master in that
// order, and collects everything in the result instead of asserting, so a caller judges it with
// EndedWell. If the link fails, no copy is started and both statuses stay at -1.
OneWayRun RunOneWay(const std::string& dir, uint32_t baud, const std::vector<std::string>& linkOptions, int files,
                    size_t bytes, const std::string& prefix) {
    OneWayRun result;
    std::string list;
    for (int i = 1; i <= files; ++i) {
        const std::string name = prefix + std::to_string(i) + ".DAT";
        WriteRandomFile(dir + "/" + name, bytes, static_cast<unsigned>(i));
        list += name + "\n";
    }
    WriteFileText(dir + "/master.txt", list);
    WritePairSettings(dir, "Connectmode=0\n");
    const std::string rate = std::to_string(baud);
    std::vector<std::string> options{"--baud", rate};
    options.insert(options.end(), linkOptions.begin(), linkOptions.end());
    LinkSim link = StartLinkSim(dir, options);
    result.linkStarted = link.pid > 0;
    if (!result.linkStarted) {
        result.run = "kovlan-linksim did not start";
        return result;
    }
    Copy slave = StartCopy(dir,
                           {"--slave", "--port", "COM1", "--baud", rate, "--mode", "0", "--idle-timeout", "10",
                            "--results", "slave.jsonl"},
                           "slave");
    // The master starts only after this wait, so that its first frames find the slave's port open.
    // A timeout after 10 s is just recorded, and the run goes on.
    result.slaveOpened = WaitCopyHoldsPort(slave, link.a, true, 10000);
    Copy master = StartCopy(dir,
                            {"--master", "--port", "COM2", "--baud", rate, "--mode", "0", "--one-way", "--list",
                             "master.txt", "--results", "master.jsonl"},
                            "master");
    result.masterStatus = WaitCopyExit(master, 40000);
    // 15 s is 5 s more than the slave's idle timeout of 10 s, which leaves it time to end by
    // itself.
    result.slaveStatus = WaitCopyExit(slave, 15000);
    result.run = DumpRun(dir) + "--- master.jsonl\n" + ReadFileText(dir + "/master.jsonl") + "--- slave.jsonl\n" +
                 ReadFileText(dir + "/slave.jsonl");
    if (master.pid > 0) CloseCopy(master);
    if (slave.pid > 0) CloseCopy(slave);
    StopLinkSim(link);
    return result;
}

// Checks run in the order of the start-up, so the earliest failure is named: without a link, the
// statuses of -1 would otherwise be reported as the cause.
testing::AssertionResult EndedWell(const OneWayRun& pair) {
    if (!pair.linkStarted) return testing::AssertionFailure() << pair.run;
    if (!pair.slaveOpened) return testing::AssertionFailure() << "the slave did not open its port\n" << pair.run;
    if (pair.masterStatus != 0 || pair.slaveStatus != 0)
        return testing::AssertionFailure()
               << "master status " << pair.masterStatus << ", slave status " << pair.slaveStatus << "\n"
               << pair.run;
    return testing::AssertionSuccess();
}

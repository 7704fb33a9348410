// Port discovery: scans of the port directory and the change-driven watch.

#include "portwatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "portmap.h"
#include "tempportdir.h"
#include "waiter.h"

using testsupport::TempPortDir;
using testsupport::Waiter;

namespace {

// One handler call as recorded: the event and the full port list passed with it.
struct Report {
    int event;
    std::vector<int> ports;
};
using Reports = std::vector<Report>;

// The short start-up interval and settle time keep the tests quick. System adapters are off, so
// only this directory's entries count.
tdi::PortWatch::Options fastOptions(const TempPortDir& dir) {
    tdi::PortWatch::Options options;
    options.map.portDir = dir.path();
    options.map.systemAdapters = false;
    options.startupInterval = std::chrono::milliseconds(50);
    options.settle = std::chrono::milliseconds(50);
    return options;
}

// Gives a port entry an existing file to point at, so the entry is not dangling.
std::string target(const TempPortDir& dir, const std::string& name) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path) << "";
    return path;
}

// A number comes only from uppercase COM followed by a decimal 1 to 254 with no leading zero and
// no trailing text. Any other name gives -1.
TEST(PortNumber, AcceptsOnlyComOneTo254) {
    const struct {
        const char* name;
        int number;
    } cases[] = {{"COM1", 1},  {"COM3", 3},    {"COM12", 12},        {"COM254", 254},
                 {"COM0", -1}, {"COM255", -1}, {"COM03", -1},        {"com3", -1},
                 {"COM", -1},  {"COM3x", -1},  {"/dev/ttyUSB0", -1}, {"<None>", -1}};
    for (const auto& c : cases) EXPECT_EQ(tdi::portNumber(c.name), c.number) << c.name;
}

TEST(PortMap, ScansAndResolvesThePortDirectory) {
    TempPortDir dir;
    dir.link(12, target(dir, "tty-b"));
    dir.link(3, target(dir, "tty-a"));
    dir.link(8, dir.path() + "/gone");  // dangling: not present
    std::ofstream(dir.path() + "/README") << "not a port";
    tdi::PortMap map;
    // The list is ascending even though 12 was linked first. Entry 8 dangles and README is not a
    // COM name, so neither counts.
    EXPECT_EQ(map.scan(), (std::vector<int>{3, 12}));
    char real[PATH_MAX];
    ASSERT_NE(realpath((dir.path() + "/tty-a").c_str(), real), nullptr);
    EXPECT_EQ(map.resolve("COM3"), real);
    // A number with no entry resolves to "".
    EXPECT_EQ(map.resolve("COM9"), "");
}

TEST(PortWatch, ReportsTheListAtStartAndOnEveryChange) {
    TempPortDir dir;
    dir.link(3, target(dir, "a"));
    dir.link(12, target(dir, "b"));
    Waiter<Reports> reports;
    tdi::PortWatch watch(fastOptions(dir));
    // The first argument must be 0 on every call. Each report carries the whole current list, not
    // just the entry that changed.
    watch.start([&](int reserved, int event, const std::vector<int>& ports) {
        EXPECT_EQ(reserved, 0);
        reports.update([&](Reports& r) { r.push_back({event, ports}); });
        return true;
    });
    ASSERT_TRUE(reports.waitFor([](const Reports& r) { return r.size() == 1; }));
    EXPECT_EQ(reports.snapshot()[0].event, tdi::PortArrived);
    EXPECT_EQ(reports.snapshot()[0].ports, (std::vector<int>{3, 12}));

    dir.unlink(12);
    ASSERT_TRUE(reports.waitFor([](const Reports& r) { return r.size() == 2; }));
    EXPECT_EQ(reports.snapshot()[1].event, tdi::PortRemoved);
    EXPECT_EQ(reports.snapshot()[1].ports, (std::vector<int>{3}));

    dir.link(5, target(dir, "c"));
    ASSERT_TRUE(reports.waitFor([](const Reports& r) { return r.size() == 3; }));
    EXPECT_EQ(reports.snapshot()[2].event, tdi::PortArrived);
    EXPECT_EQ(reports.snapshot()[2].ports, (std::vector<int>{3, 5}));
    watch.stop();
}

TEST(PortWatch, BurstOfChangesLeadsToOneScan) {
    TempPortDir dir;
    Waiter<Reports> reports;
    auto options = fastOptions(dir);
    // A 300 ms settle time covers the three changes below, which the test makes back to back.
    options.settle = std::chrono::milliseconds(300);
    tdi::PortWatch watch(options);
    watch.start([&](int, int event, const std::vector<int>& ports) {
        reports.update([&](Reports& r) { r.push_back({event, ports}); });
        return true;
    });
    ASSERT_TRUE(reports.waitFor([](const Reports& r) { return r.size() == 1; }));
    // A replug: gone and back within the settle time.
    dir.link(4, target(dir, "x"));
    // Removing 4 and linking it again right away must merge with the first link into a single
    // report of {4}.
    dir.unlink(4);
    dir.link(4, dir.path() + "/x");
    ASSERT_TRUE(reports.waitFor([](const Reports& r) { return r.size() >= 2; }));
    EXPECT_EQ(reports.snapshot()[1].ports, (std::vector<int>{4}));
    EXPECT_EQ(reports.snapshot()[1].event, tdi::PortArrived);
    // Nothing else comes from that burst.
    EXPECT_FALSE(reports.waitFor([](const Reports& r) { return r.size() > 2; },
                                 std::chrono::milliseconds(1000)));
}

// The handler accepts on its third call. What it returns decides whether the start-up scans go on.
TEST(PortWatch, StartupScansStopWhenTheHandlerAccepts) {
    TempPortDir dir;
    Waiter<Reports> reports;
    tdi::PortWatch watch(fastOptions(dir));
    watch.start([&](int, int event, const std::vector<int>& ports) {
        bool accept = false;
        reports.update([&](Reports& r) {
            r.push_back({event, ports});
            accept = r.size() == 3;
        });
        return accept;
    });
    ASSERT_TRUE(reports.waitFor([](const Reports& r) { return r.size() >= 3; }));
    // Twenty start-up intervals later there has been no fourth scan.
    EXPECT_FALSE(reports.waitFor([](const Reports& r) { return r.size() > 3; },
                                 std::chrono::milliseconds(1000)));
    for (const Report& r : reports.snapshot()) EXPECT_EQ(r.event, tdi::PortArrived);
}

// A handler that never accepts gets nine start-up reports and then nothing until the directory
// changes; that change brings the tenth report, with {1}.
TEST(PortWatch, AtMostNineStartupScansThenOnlyChanges) {
    TempPortDir dir;
    Waiter<Reports> reports;
    tdi::PortWatch watch(fastOptions(dir));
    watch.start([&](int, int event, const std::vector<int>& ports) {
        reports.update([&](Reports& r) { r.push_back({event, ports}); });
        return false;
    });
    ASSERT_TRUE(reports.waitFor([](const Reports& r) { return r.size() >= 9; }));
    EXPECT_FALSE(reports.waitFor([](const Reports& r) { return r.size() > 9; },
                                 std::chrono::milliseconds(1000)));
    dir.link(1, target(dir, "z"));
    ASSERT_TRUE(reports.waitFor([](const Reports& r) { return r.size() == 10; }));
    EXPECT_EQ(reports.snapshot()[9].ports, (std::vector<int>{1}));
}

// startPortWatch acts for the whole process, so the second call must be ignored and its handler
// never run.
TEST(PortWatch, ProcessWatchStartsOnceAndKeepsItsFirstHandler) {
    TempPortDir dir;
    dir.link(2, target(dir, "p"));
    Waiter<Reports> first;
    tdi::startPortWatch([&](int, int event, const std::vector<int>& ports) {
        first.update([&](Reports& r) { r.push_back({event, ports}); });
        return true;
    });
    bool secondCalled = false;
    tdi::startPortWatch([&](int, int, const std::vector<int>&) {
        secondCalled = true;
        return true;
    });
    // The first list comes a second after the start.
    ASSERT_TRUE(first.waitFor([](const Reports& r) { return !r.empty(); }));
    EXPECT_EQ(first.snapshot()[0].ports, (std::vector<int>{2}));
    // The report from scanPorts must be delivered before it returns, since the next line reads it
    // at once. stopPortWatch then ends the shared watch so that later tests start without it.
    EXPECT_TRUE(tdi::scanPorts(0, tdi::PortChanged));
    EXPECT_EQ(first.snapshot().back().event, tdi::PortChanged);
    tdi::stopPortWatch();
    EXPECT_FALSE(secondCalled);
}

}  // namespace

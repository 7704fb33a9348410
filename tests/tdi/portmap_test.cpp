// The port map's rules for who gets which number, on a private port
// directory with fake system adapters (plain files stand in for their
// device nodes) and real pseudo-terminals for published ports.

#include "portmap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "portpublication.h"
#include "ptypair.h"
#include "tempportdir.h"

using testsupport::PtyPair;
using testsupport::TempPortDir;

namespace {

// Resolves links and relative parts with realpath into a PATH_MAX buffer. When realpath fails, for
// example because the path or its target does not exist, it returns "", which is also the value
// the cases expect for a number that leads nowhere.
std::string real(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? buffer : "";
}

// True when any note contains text as a substring, so a case can match part of a longer log line;
// an empty notes list never matches.
bool mentions(const std::vector<std::string>& notes, const std::string& text) {
    return std::any_of(notes.begin(), notes.end(),
                       [&](const std::string& n) { return n.find(text) != std::string::npos; });
}

// One case: a port directory, the adapters the system lists, the numbers
// remembered for adapters; then what a scan lists and where each number
// leads.
struct World {
    // Every World owns a fresh temporary port directory and its own pair of pseudo-terminals, so
    // no two cases share entries, numbers or a map file.
    TempPortDir dir;
    PtyPair ptyA, ptyB;
    std::vector<tdi::SystemAdapter> adapters;
    // The initializer reads dir, which works only because dir is declared first: members are
    // initialised in declaration order, so moving mapFile above dir would read an unbuilt object.
    std::string mapFile = dir.path() + "/com-ports";

    // A stand-in for an adapter's device node.
    std::string node(const std::string& name) {
        // Creates an empty regular file in the port directory and returns its path unresolved;
        // cases compare against real() of it because resolve yields resolved paths.
        const std::string path = dir.path() + "/" + name;
        std::ofstream(path) << "";
        return path;
    }
    // Truncates and rewrites the map file, so a case starts from exactly these remembered lines.
    void remember(const std::string& lines) { std::ofstream(mapFile) << lines; }
    // An unopened stream yields an empty string, so a missing map file reads as "".
    std::string remembered() {
        std::ifstream in(mapFile);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Builds a new PortMap on each call over the same directory and map file, so a later call sees
    // whatever an earlier scan left there. The adapter source captures this and returns a copy of
    // adapters at the moment it is called, so the World must outlive the map and later edits to
    // adapters are picked up.
    tdi::PortMap map() {
        tdi::PortMapConfig config;
        config.portDir = dir.path();
        config.mapFile = mapFile;
        config.systemAdapters = true;
        config.adapterSource = [this] { return adapters; };
        return tdi::PortMap(config);
    }
};

struct MapCase {
    const char* name;
    std::function<void(World&)> arrange;
    // The numbers scan must return, in this order.
    std::vector<int> listed;
    // Where each of these numbers leads (resolved), or "" for nowhere.
    std::function<std::vector<std::pair<int, std::string>>(World&)> leads;
    const char* note = "";  // a line the scan must log
};

class PortMapRules : public ::testing::TestWithParam<MapCase> {};

// After arrange, the scan must give listed and any note, then each COMn from leads is resolved on
// the same map. The second scan builds a fresh PortMap over the same directory and map file, so it
// checks the numbers against whatever the first scan left behind.
TEST_P(PortMapRules, ListsAndResolvesAlike) {
    const MapCase& c = GetParam();
    World w;
    c.arrange(w);
    tdi::PortMap map = w.map();
    EXPECT_EQ(map.scan(), c.listed);
    // An empty note skips the check, since *c.note tests only the first character.
    if (*c.note) EXPECT_TRUE(mentions(map.lastNotes(), c.note)) << "expected a note: " << c.note;
    for (const auto& [number, device] : c.leads(w)) {
        const std::string name = "COM" + std::to_string(number);
        EXPECT_EQ(map.resolve(name), device) << name;
    }
    // Numbers stay put when the same world is looked at again.
    EXPECT_EQ(w.map().scan(), c.listed) << "second scan";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortMapRules,
    ::testing::Values(
        MapCase{"LivePublication",
                [](World& w) { w.dir.link(3, w.ptyA.slavePath()); },
                {3},
                [](World& w) {
                    // A published terminal is listed under its own number, and COM3 leads to the
                    // terminal's resolved path.
                    return std::vector<std::pair<int, std::string>>{{3, real(w.ptyA.slavePath())}};
                }},
        MapCase{"PublisherGoneFromALiveTerminal",
                [](World& w) { w.dir.linkBare(3, w.ptyA.slavePath()); },
                {},
                [](World&) {
                    // The bare entry points at a terminal that still exists, yet the case expects
                    // it to be unlisted and unresolvable, so an existing target alone does not
                    // count as a live publication.
                    return std::vector<std::pair<int, std::string>>{{3, ""}};
                },
                "its publisher is gone"},
        MapCase{"DanglingPublicationReservesNothing",
                [](World& w) {
                    // Entry 1 points at a terminal path that does not exist, and the adapter is
                    // then handed number 1, so a dead publication holds nothing back.
                    w.dir.linkBare(1, "/dev/pts/999999");
                    w.adapters = {{w.node("ttyUSB0"), "/dev/serial/by-id/usb-A-if00", ""}};
                },
                {1},
                [](World& w) {
                    return std::vector<std::pair<int, std::string>>{
                        {1, real(w.dir.path() + "/ttyUSB0")}};
                }},
        MapCase{"DanglingPinKeepsItsNumber",
                [](World& w) {
                    // Unlike the /dev/pts entry above, this dangling entry keeps 1: the adapter
                    // gets 2, and COM1 is expected to resolve to the entry's own unresolved path
                    // rather than to "".
                    w.dir.linkBare(1, "/dev/ttyUSB-away");
                    w.adapters = {{w.node("ttyUSB0"), "/dev/serial/by-id/usb-A-if00", ""}};
                },
                {2},
                [](World& w) {
                    return std::vector<std::pair<int, std::string>>{
                        {1, w.dir.entry(1)}, {2, real(w.dir.path() + "/ttyUSB0")}};
                }},
        MapCase{"PinnedAdapterListedOnce",
                [](World& w) {
                    w.adapters = {{w.node("ttyUSB0"), "/dev/serial/by-id/usb-A-if00", ""}};
                    // The pin to the adapter's node makes the adapter appear once, as 9; COM1
                    // leading nowhere shows it was not also given the first free number.
                    w.dir.link(9, w.dir.path() + "/ttyUSB0");
                },
                {9},
                [](World& w) {
                    return std::vector<std::pair<int, std::string>>{
                        {9, real(w.dir.path() + "/ttyUSB0")}, {1, ""}};
                }},
        MapCase{"TwoPinsToOneAdapter",
                [](World& w) {
                    // There are no system adapters here, only two pins to one plain file. The
                    // lower number, 4, is listed, 6 resolves to "", and the scan notes that only
                    // COM4 is listed.
                    const std::string node = w.node("ttyUSB0");
                    w.dir.link(4, node);
                    w.dir.link(6, node);
                },
                {4},
                [](World&) {
                    return std::vector<std::pair<int, std::string>>{{6, ""}};
                },
                "only COM4 is listed"},
        MapCase{"IdenticalByIdNamesToldApartBySocket",
                [](World& w) {
                    // Both adapters share one by-id name and differ only in their by-path name.
                    // They still get two numbers, handed out in the order the source lists them.
                    const std::string same = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
                    w.adapters = {{w.node("ttyUSB0"), same,
                                   "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"},
                                  {w.node("ttyUSB1"), same,
                                   "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0"}};
                },
                {1, 2},
                [](World& w) {
                    return std::vector<std::pair<int, std::string>>{
                        {1, real(w.dir.path() + "/ttyUSB0")}, {2, real(w.dir.path() + "/ttyUSB1")}};
                }},
        MapCase{"RememberedNumberBeatsAPublication",
                [](World& w) {
                    // The map file keeps COM1 for the adapter's by-id name while a live
                    // publication also sits at 1. The adapter keeps 1, and the publication is
                    // neither listed nor moved to another number.
                    w.remember("COM1 /dev/serial/by-id/usb-A-if00\n");
                    w.adapters = {{w.node("ttyUSB0"), "/dev/serial/by-id/usb-A-if00", ""}};
                    w.dir.link(1, w.ptyA.slavePath());
                },
                {1},
                [](World& w) {
                    return std::vector<std::pair<int, std::string>>{
                        {1, real(w.dir.path() + "/ttyUSB0")}};
                },
                "COM1 is kept for the adapter /dev/serial/by-id/usb-A-if00"},
        MapCase{"RememberedNumberStaysReservedWhileItsAdapterIsAway",
                [](World& w) {
                    // With the remembered adapter absent, COM1 still blocks the live publication
                    // at 1, while the publication at 2 is listed.
                    w.remember("COM1 /dev/serial/by-id/usb-A-if00\n");
                    w.dir.link(1, w.ptyA.slavePath());
                    w.dir.link(2, w.ptyB.slavePath());
                },
                {2},
                [](World& w) {
                    return std::vector<std::pair<int, std::string>>{{1, ""},
                                                                    {2, real(w.ptyB.slavePath())}};
                },
                "COM1 is kept for the adapter"},
        MapCase{"PinToTheRememberedAdapterIsWelcome",
                [](World& w) {
                    // A pin that matches the number the map file remembers for the same adapter
                    // gives a single listing, 5, and no note is required.
                    w.remember("COM5 /dev/serial/by-id/usb-A-if00\n");
                    w.adapters = {{w.node("ttyUSB0"), "/dev/serial/by-id/usb-A-if00", ""}};
                    w.dir.link(5, w.dir.path() + "/ttyUSB0");
                },
                {5},
                [](World& w) {
                    return std::vector<std::pair<int, std::string>>{
                        {5, real(w.dir.path() + "/ttyUSB0")}};
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// Two identical cheap adapters keep their numbers whichever order the
// system lists them in; the map file remembers each by its USB socket.
TEST(PortMapAdapters, IdenticalAdaptersKeepTheirNumbersAcrossReordering) {
    World w;
    const std::string same = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
    const tdi::SystemAdapter a{w.node("ttyUSB0"), same, "/dev/serial/by-path/usb-0:2:1.0-port0"};
    const tdi::SystemAdapter b{w.node("ttyUSB1"), same, "/dev/serial/by-path/usb-0:3:1.0-port0"};
    w.adapters = {a, b};
    // The first scan numbers the adapters 1 and 2 in listing order. Because their by-id names are
    // equal, the map file must record each number against the by-path name.
    EXPECT_EQ(w.map().scan(), (std::vector<int>{1, 2}));
    EXPECT_NE(w.remembered().find("COM1 /dev/serial/by-path/usb-0:2:1.0-port0"), std::string::npos)
        << w.remembered();
    EXPECT_NE(w.remembered().find("COM2 /dev/serial/by-path/usb-0:3:1.0-port0"), std::string::npos)
        << w.remembered();

    // Replugged: the system now lists them the other way round, and the
    // nodes swapped names.
    w.adapters = {{w.node("ttyUSB1x"), same, b.byPath}, {w.node("ttyUSB0x"), same, a.byPath}};
    // A fresh map resolves without scanning first. COM1 must follow a's by-path name to its new
    // node ttyUSB0x, even though the system now lists that adapter second.
    tdi::PortMap map = w.map();
    EXPECT_EQ(map.resolve("COM1"), real(w.dir.path() + "/ttyUSB0x"));
    EXPECT_EQ(map.resolve("COM2"), real(w.dir.path() + "/ttyUSB1x"));
}

// A publication counts from the moment it is made until it is withdrawn,
// or its publisher dies.
TEST(PortPublication, LiveWhileItsPublisherHoldsIt) {
    TempPortDir dir;
    PtyPair pty;
    // Publications only: system adapters are off and no map file is set.
    tdi::PortMap map([&] {
        tdi::PortMapConfig config;
        config.portDir = dir.path();
        config.systemAdapters = false;
        return config;
    }());
    {
        tdi::PortPublication publication(dir.path());
        std::string error;
        // Publishing with 0 gives number 1 here, because the directory is empty.
        ASSERT_TRUE(publication.publish(0, pty.slavePath(), &error)) << error;
        EXPECT_EQ(publication.number(), 1);
        bool published = false;
        // resolve also reports through its out-parameter that the number leads to a publication.
        EXPECT_EQ(map.resolve("COM1", &published), real(pty.slavePath()));
        EXPECT_TRUE(published);
        EXPECT_TRUE(map.stillPublished("COM1"));

        // A second publisher cannot take a number that is alive.
        tdi::PortPublication second(dir.path());
        // Asking for 1 while the first publication is still alive fails, with an error that says
        // the number is in use.
        EXPECT_FALSE(second.publish(1, pty.slavePath(), &error));
        EXPECT_NE(error.find("in use"), std::string::npos) << error;
    }
    // Leaving the scope destroys the publication; after that COM1 is no longer published and
    // nothing is listed.
    EXPECT_FALSE(map.stillPublished("COM1"));
    EXPECT_EQ(map.scan(), std::vector<int>{});

    // A publisher killed without withdrawing: the link stays, the lock goes
    // with the process.
    const pid_t child = fork();
    // The child exits with 1 when publishing fails, and the parent's status check turns that into
    // a test failure instead of a silent pass.
    if (child == 0) {
        tdi::PortPublication publication(dir.path());
        std::string error;
        if (!publication.publish(2, pty.slavePath(), &error)) _exit(1);
        _exit(0);  // no destructors: the link stays behind
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // lstat inspects the entry itself, so the check holds whether or not its target can be
    // followed.
    struct stat st {};
    ASSERT_EQ(lstat(dir.entry(2).c_str(), &st), 0) << "the killed publisher's link is still there";
    // The leftover entry is neither listed nor resolved, and the scan's notes name it together
    // with its target.
    EXPECT_EQ(map.scan(), std::vector<int>{});
    EXPECT_EQ(map.resolve("COM2"), "");
    EXPECT_TRUE(mentions(map.lastNotes(), "COM2 -> " + pty.slavePath()));
}

// The fallback folder under /tmp could have been made by anybody.
TEST(PortDirectory, FolderMustBePrivate) {
    // mkdtemp replaces the X's in place and creates a fresh directory under /tmp for each run;
    // each case builds folder inside it.
    char base[] = "/tmp/tavik-private-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string root = base;
    const std::string folder = root + "/ports";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* problem;  // "" when fine
    };
    // Giving the folder to another uid needs root. Without root, the last case leaves the folder
    // as the caller's own and expects no problem.
    const bool root_ = geteuid() == 0;
    const std::vector<Case> cases = {
        {"missing", [] {}, ""},
        {"private", [&] { mkdir(folder.c_str(), 0700); }, ""},
        {"writable by others",
         [&] {
             mkdir(folder.c_str(), 0700);
             chmod(folder.c_str(), 0777);
         },
         "can be changed by other users"},
        {"writable by the group",
         [&] {
             mkdir(folder.c_str(), 0700);
             chmod(folder.c_str(), 0770);
         },
         "can be changed by other users"},
        {"a link", [&] { symlink("/tmp", folder.c_str()); }, "is not a folder"},
        {"another user's",
         [&] {
             mkdir(folder.c_str(), 0700);
             // FAIL() returns from this lambda only, so a failed chown is recorded and the loop
             // carries on.
             if (root_ && chown(folder.c_str(), 4242, 4242) != 0) FAIL();
         },
         root_ ? "belongs to another user (uid 4242)" : ""},
    };
    // The cases run in order on one path, starting with the folder missing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const std::string problem = tdi::checkPrivateFolder(folder);
        // Every reported problem must contain the expected phrase, the folder's path and an rm -r
        // command for that path.
        if (*c.problem) {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            EXPECT_NE(problem.find(folder), std::string::npos) << "names the folder: " << problem;
            EXPECT_NE(problem.find("rm -r " + folder), std::string::npos)
                << "says the fix: " << problem;
        } else {
            EXPECT_EQ(problem, "");
        }
        // unlink removes the symlink case and rmdir removes the directory cases; the other call
        // fails harmlessly, so the next case again starts with no folder.
        unlink(folder.c_str());
        rmdir(folder.c_str());
    }
    // The root can be removed only once each case has removed its folder.
    rmdir(root.c_str());
}

}  // namespace

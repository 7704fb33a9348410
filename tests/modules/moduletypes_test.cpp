// The two module types' settings as the pages and the project file see
// them: page setting names, and the settings element of a module.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "modules/module507kte.h"
#include "modules/module517qlm.h"
#include "testhelpers.h"

namespace ModulesTest {
namespace {

namespace pt = boost::property_tree;
using Strings = std::vector<std::string>;

// Each case builds a fresh 507-KTE with a descriptor of device type 4 and a second constructor
// argument of 0, so no setting written by one case is seen by the next.
std::unique_ptr<ModuleBase> newKte() {
    return std::make_unique<Module507KTE>(makeDescriptor(QStringLiteral("507-KTE"), 4), 0);
}

// Builds a 517-QLM the same way, with device type 3 and a second constructor argument of 1.
std::unique_ptr<ModuleBase> newQlm() {
    return std::make_unique<Module517QLM>(makeDescriptor(QStringLiteral("517-QLM"), 3), 1);
}

// read_xml throws on malformed input, so a broken literal in a case fails the test with an
// exception rather than an assertion. The returned tree holds the document's root element as its
// only child, which is why callers take get_child("module").
pt::ptree parse(const std::string& xml) {
    std::istringstream in(xml);
    pt::ptree tree;
    pt::read_xml(in, tree);
    return tree;
}

// The module's element serialised as the project file is, and read back.
pt::ptree throughXml(const pt::ptree& element) {
    std::ostringstream out;
    // Writing and reading back makes the names go through XML escaping and indentation as a saved
    // file would. SurvivesTheProjectFile relies on this for names such as "Rack <B> & C".
    pt::write_xml(out, element, pt::xml_writer_make_settings<std::string>(' ', 4, "utf-8"));
    return parse(out.str());
}

// saveSettings gets an empty element, so everything in the result was added by the module. The
// layout tests expect a single "settings" child.
pt::ptree saved(const ModuleBase& module) {
    pt::ptree element;
    module.saveSettings(element);
    return element;
}

// Keys come out in insertion order with duplicates kept, so comparing whole vectors checks which
// keys saveSettings writes, how many of each, and in what order.
Strings keysOf(const pt::ptree& tree) {
    Strings keys;
    for (const auto& child : tree) {
        keys.push_back(child.first);
    }
    return keys;
}

// Reads motherboard_video1 to motherboard_video4 through the page interface, in that order. The
// KTE tests treat these four strings as the module's whole visible naming state.
Strings kteVideoNames(ModuleBase& module) {
    Strings names;
    for (int n = 1; n <= 4; ++n) {
        names.push_back(
            module.onSettingRequested(QStringLiteral("motherboard_video%1").arg(n)).toStdString());
    }
    return names;
}

// The names a new KTE reports. The tests compare whole vectors against this, so any stray change
// to another input shows up.
const Strings defaultVideos{"VIDEO #1", "VIDEO #2", "VIDEO #3", "VIDEO #4"};

// ---- 507-KTE ----------------------------------------------------------------

struct NameCase {
    const char* name;
    const char* value;  // on a new module; "" names nothing
};

TEST(Kte507Settings, PageSettingNames) {
    // The valid names are video1 and video4 at the edges, plus the leading zero in video01, which
    // is expected to read as input 1. The rejected names cover 0 and 5 out of range, a missing
    // number, a digit string past the 64-bit range, trailing characters, a different kind, a
    // capital letter, a prefix, a missing prefix and the empty name.
    const NameCase cases[] = {
        {"motherboard_video1", "VIDEO #1"},
        {"motherboard_video4", "VIDEO #4"},
        {"motherboard_video01", "VIDEO #1"},
        {"motherboard_video0", ""},
        {"motherboard_video5", ""},
        {"motherboard_video", ""},
        {"motherboard_video18446744073709551617", ""},
        {"motherboard_video2x", ""},
        {"motherboard_audio1", ""},
        {"Motherboard_video1", ""},
        {"local_motherboard_video1", ""},
        {"video1", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto module = newKte();
        const QString name = QString::fromLatin1(c.name);
        // An empty expected value compares equal whether the module returns a null or an empty
        // QString, because QString treats the two as equal.
        EXPECT_EQ(module->onSettingRequested(name), QString::fromLatin1(c.value));

        // Writing the name changes exactly the input it reads.
        module->onSettingUpdated(name, QStringLiteral("Camera \u00e9"));
        // Finds the input the name reads from its default value. For example,
        // "motherboard_video01" reads "VIDEO #1", which is at index 0, so only the first input may
        // change. Names that read "" expect all four defaults afterwards, so an update under an
        // unknown name must be ignored.
        Strings expected = defaultVideos;
        if (*c.value != '\0') {
            const std::size_t index =
                std::find(defaultVideos.begin(), defaultVideos.end(), std::string(c.value)) -
                defaultVideos.begin();
            expected[index] = "Camera \xc3\xa9";  // stored as UTF-8
        }
        EXPECT_EQ(kteVideoNames(*module), expected);
    }
}

// Expects exactly one "settings" child, holding port, baudrate, slot_count and slots in that
// order, with the defaults "<None>" and 115200. Slots are keyed by zero-based index, so the page
// name motherboard_video1 is stored under "0".
TEST(Kte507Settings, SavedElementLayout) {
    auto module = newKte();
    module->onSettingUpdated(QStringLiteral("motherboard_video1"), QStringLiteral("Cam A"));

    const pt::ptree element = saved(*module);

    EXPECT_EQ(keysOf(element), Strings{"settings"});
    const pt::ptree& settings = element.get_child("settings");
    EXPECT_EQ(keysOf(settings), (Strings{"port", "baudrate", "slot_count", "slots"}));
    EXPECT_EQ(settings.get<std::string>("port"), "<None>");
    EXPECT_EQ(settings.get<std::string>("baudrate"), "115200");
    EXPECT_EQ(settings.get<std::string>("slot_count"), "4");
    const pt::ptree& slotNames = settings.get_child("slots");
    EXPECT_EQ(keysOf(slotNames), (Strings{"0", "1", "2", "3"}));
    EXPECT_EQ(slotNames.get<std::string>("0"), "Cam A");
    EXPECT_EQ(slotNames.get<std::string>("3"), "VIDEO #4");
}

TEST(Kte507Settings, LoadingASettingsElement) {
    struct Case {
        const char* label;
        std::string settings;  // the inside of <settings>
        Strings names;
        std::string port;
        int baudRate;
    };
    const std::string fourNames = "<slots><0>A</0><1>B</1><2>C</2><3>D</3></slots>";
    // slot_count 2 with four names takes only "A" and "B". slot_count 9 with six slots stops at
    // the module's four. A missing, zero or non-numeric slot_count takes no names at all, and a
    // gap changes only the slots present. A rate that is not a number, 0 or 12345 is expected to
    // leave 115200 while the port still loads.
    const Case cases[] = {
        {"slot_count 2",
         "<slot_count>2</slot_count>" + fourNames,
         {"A", "B", "VIDEO #3", "VIDEO #4"},
         "<None>",
         115200},
        {"slot_count 9, six slots",
         "<slot_count>9</slot_count><slots><0>A</0><1>B</1><2>C</2><3>D</3><4>E</4><5>F</5>"
         "</slots>",
         {"A", "B", "C", "D"},
         "<None>",
         115200},
        {"no slot_count", fourNames, defaultVideos, "<None>", 115200},
        {"slot_count 0", "<slot_count>0</slot_count>" + fourNames, defaultVideos, "<None>", 115200},
        {"slot_count not a number", "<slot_count>four</slot_count>" + fourNames, defaultVideos,
         "<None>", 115200},
        {"no slots", "<slot_count>4</slot_count>", defaultVideos, "<None>", 115200},
        {"a gap in the slots",
         "<slot_count>4</slot_count><slots><1>B</1></slots>",
         {"VIDEO #1", "B", "VIDEO #3", "VIDEO #4"},
         "<None>",
         115200},
        {"port and rate", "<port>COM7</port><baudrate>9600</baudrate>", defaultVideos, "COM7",
         9600},
        {"rate not a number", "<port>COM7</port><baudrate>fast</baudrate>", defaultVideos, "COM7",
         115200},
        {"rate 0", "<port>COM7</port><baudrate>0</baudrate>", defaultVideos, "COM7", 115200},
        {"rate no port can use", "<baudrate>12345</baudrate>", defaultVideos, "<None>", 115200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto module = newKte();
        // loadSettings receives the <module> element itself, the same level that saveSettings
        // writes its settings child into.
        module->loadSettings(
            parse("<module><settings>" + c.settings + "</settings></module>").get_child("module"));

        EXPECT_EQ(kteVideoNames(*module), c.names);
        // The port and rate cannot be read through page names, so they are checked in the saved
        // element. get<int> throws if the rate is saved as something other than an integer.
        const pt::ptree element = saved(*module);
        EXPECT_EQ(element.get<std::string>("settings.port"), c.port);
        EXPECT_EQ(element.get<int>("settings.baudrate"), c.baudRate);
    }
}

// An element with no settings child, only type and id, is expected to leave every name at its
// default.
TEST(Kte507Settings, ElementWithoutSettingsChangesNothing) {
    auto module = newKte();
    module->loadSettings(parse("<module><type>4</type><id>0</id></module>").get_child("module"));
    EXPECT_EQ(kteVideoNames(*module), defaultVideos);
}

// Setting video4 to a null QString checks that an empty name stays empty through save and load
// instead of reverting to "VIDEO #4".
TEST(Kte507Settings, SurvivesTheProjectFile) {
    auto before = newKte();
    before->onSetSerialPort(QStringLiteral("COM7"));
    before->onSetBaudRate(9600);
    before->onSettingUpdated(QStringLiteral("motherboard_video2"), QStringLiteral("Rack <B> & C"));
    before->onSettingUpdated(QStringLiteral("motherboard_video4"), QString());

    auto after = newKte();
    after->loadSettings(throughXml(saved(*before)));

    EXPECT_EQ(kteVideoNames(*after), (Strings{"VIDEO #1", "Rack <B> & C", "VIDEO #3", ""}));
    // ptree equality compares data and children in order, so the reloaded module must save the
    // same tree in the same layout.
    EXPECT_EQ(saved(*after), saved(*before));
}

// ---- 517-QLM ----------------------------------------------------------------

TEST(Qlm517Settings, PageSettingNames) {
    // A QLM name is an end (local or remote), a kind (serial or ethernet), then slotNcardM_kindK;
    // video names carry an end prefix. Slot 3, a kind mismatch between prefix and suffix, a
    // missing end, a capital letter, and the unprefixed KTE form all read as "".
    const NameCase cases[] = {
        {"local_serial_slot1card1_serial1", "SERIAL #1"},
        {"remote_serial_slot2card4_serial4", "SERIAL #4"},
        {"remote_ethernet_slot2card4_ethernet4", "ETHERNET #4"},
        {"local_ethernet_slot1card3_ethernet2", "ETHERNET #2"},
        {"local_motherboard_video3", "VIDEO #3"},
        {"remote_motherboard_video1", "VIDEO #1"},
        {"remote_motherboard_video5", ""},
        {"local_serial_slot3card1_serial1", ""},
        {"local_serial_slot1card1_ethernet1", ""},
        {"local_ethernet_slot1card1_serial1", ""},
        {"serial_slot1card1_serial1", ""},
        {"Local_serial_slot1card1_serial1", ""},
        {"local_video1", ""},
        {"motherboard_video1", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto module = newQlm();
        EXPECT_EQ(module->onSettingRequested(QString::fromLatin1(c.name)),
                  QString::fromLatin1(c.value));
    }
}

// The two ends hold separate names. Writing the remote serial name leaves the local one at its
// default, and writing the local video name leaves the remote one unchanged.
TEST(Qlm517Settings, WritingANameChangesOnlyThatEnd) {
    auto module = newQlm();

    module->onSettingUpdated(QStringLiteral("remote_serial_slot1card1_serial1"),
                             QStringLiteral("Modem"));
    module->onSettingUpdated(QStringLiteral("local_motherboard_video2"), QStringLiteral("Cam"));

    EXPECT_EQ(module->onSettingRequested(QStringLiteral("remote_serial_slot1card1_serial1")),
              QStringLiteral("Modem"));
    EXPECT_EQ(module->onSettingRequested(QStringLiteral("local_serial_slot1card1_serial1")),
              QStringLiteral("SERIAL #1"));
    EXPECT_EQ(module->onSettingRequested(QStringLiteral("local_motherboard_video2")),
              QStringLiteral("Cam"));
    EXPECT_EQ(module->onSettingRequested(QStringLiteral("remote_motherboard_video2")),
              QStringLiteral("VIDEO #2"));
}

// A name outside the default grid, here slot 3, is ignored by onSettingUpdated. It still reads as
// empty, and the saved tree is unchanged.
TEST(Qlm517Settings, PagesCannotAddChannels) {
    auto module = newQlm();
    const pt::ptree before = saved(*module);

    module->onSettingUpdated(QStringLiteral("local_serial_slot3card1_serial1"),
                             QStringLiteral("Extra"));

    EXPECT_EQ(module->onSettingRequested(QStringLiteral("local_serial_slot3card1_serial1")),
              QString());
    EXPECT_EQ(saved(*module), before);
}

// Each end's serial and ethernet lists hold 2 slots × 4 cards × 4 channels = 32 keys. The plain
// string sort order matches numeric order here because every number is a single digit. slots.2 is
// zero-based and so holds VIDEO #3.
TEST(Qlm517Settings, SavedElementLayout) {
    auto module = newQlm();
    const pt::ptree settings = saved(*module).get_child("settings");

    EXPECT_EQ(keysOf(settings), (Strings{"port", "baudrate", "local", "remote"}));
    for (const char* end : {"local", "remote"}) {
        SCOPED_TRACE(end);
        const pt::ptree& endTree = settings.get_child(end);
        EXPECT_EQ(keysOf(endTree), (Strings{"slot_count", "slots", "serial", "ethernet"}));
        EXPECT_EQ(endTree.get<std::string>("slots.2"), "VIDEO #3");
        for (const std::string kind : {"serial", "ethernet"}) {
            const Strings keys = keysOf(endTree.get_child(kind));
            ASSERT_EQ(keys.size(), 32u);
            EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
            EXPECT_EQ(keys.front(), "slot1card1_" + kind + "1");
            EXPECT_EQ(keys.back(), "slot2card4_" + kind + "4");
        }
        EXPECT_EQ(endTree.get<std::string>("serial.slot2card3_serial4"), "SERIAL #4");
        EXPECT_EQ(endTree.get<std::string>("ethernet.slot1card2_ethernet3"), "ETHERNET #3");
    }
}

// A loaded project may name a channel the pages cannot create, slot3card1_serial1, and the module
// is expected to keep it. The local serial list then saves 32 + 1 = 33 keys. slot_count 1 with one
// name sets video1 only, and the missing remote element leaves the remote end at 32 defaults.
TEST(Qlm517Settings, ProjectMayAddChannelsAndTheyAreSavedAgain) {
    auto module = newQlm();
    module->loadSettings(parse("<module><settings><port>COM2</port><local>"
                               "<slot_count>1</slot_count><slots><0>Front</0></slots>"
                               "<serial><slot1card1_serial1>Modem</slot1card1_serial1>"
                               "<slot3card1_serial1>Extra</slot3card1_serial1></serial>"
                               "</local></settings></module>")
                             .get_child("module"));

    EXPECT_EQ(module->onSettingRequested(QStringLiteral("local_serial_slot1card1_serial1")),
              QStringLiteral("Modem"));
    EXPECT_EQ(module->onSettingRequested(QStringLiteral("local_serial_slot3card1_serial1")),
              QStringLiteral("Extra"));
    EXPECT_EQ(module->onSettingRequested(QStringLiteral("local_motherboard_video1")),
              QStringLiteral("Front"));
    EXPECT_EQ(module->onSettingRequested(QStringLiteral("local_motherboard_video2")),
              QStringLiteral("VIDEO #2"));
    // No remote element: the remote end keeps its names.
    EXPECT_EQ(module->onSettingRequested(QStringLiteral("remote_serial_slot1card1_serial1")),
              QStringLiteral("SERIAL #1"));
    EXPECT_EQ(module->onSettingRequested(QStringLiteral("remote_serial_slot3card1_serial1")),
              QString());

    const pt::ptree settings = saved(*module).get_child("settings");
    EXPECT_EQ(settings.get<std::string>("port"), "COM2");
    EXPECT_EQ(settings.get_child("local.serial").size(), 33u);
    EXPECT_EQ(settings.get<std::string>("local.serial.slot3card1_serial1"), "Extra");
    EXPECT_EQ(settings.get_child("remote.serial").size(), 32u);
}

// Only the port is changed, so the default rate must also survive the round trip. The remote
// ethernet name must not leak to the local end after reloading.
TEST(Qlm517Settings, SurvivesTheProjectFile) {
    auto before = newQlm();
    before->onSetSerialPort(QStringLiteral("COM12"));
    before->onSettingUpdated(QStringLiteral("remote_ethernet_slot2card1_ethernet3"),
                             QStringLiteral("Uplink"));
    before->onSettingUpdated(QStringLiteral("local_motherboard_video4"), QStringLiteral("Door"));

    auto after = newQlm();
    after->loadSettings(throughXml(saved(*before)));

    EXPECT_EQ(after->onSettingRequested(QStringLiteral("remote_ethernet_slot2card1_ethernet3")),
              QStringLiteral("Uplink"));
    EXPECT_EQ(after->onSettingRequested(QStringLiteral("local_ethernet_slot2card1_ethernet3")),
              QStringLiteral("ETHERNET #3"));
    EXPECT_EQ(saved(*after), saved(*before));
}

}  // namespace
}  // namespace ModulesTest

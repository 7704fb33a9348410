// The project's sound preference in the project tree: what is written, and
// which stored texts are taken on reading.

#include "project/projectsettings.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <string>

namespace ProjectTests {
namespace {

namespace pt = boost::property_tree;

// The "project" node of a file holding `body`, read the way project files
// are read.
pt::ptree projectNode(const std::string& body) {
    // Wraps `body` in a project element behind an XML declaration; the root is therefore always
    // present and get_child cannot fail.
    std::istringstream in("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<project>" + body +
                          "</project>\n");
    pt::ptree tree;
    pt::read_xml(in, tree);
    return tree.get_child("project");
}

// `before` is the preference set ahead of the read; `after` is the preference expected once the
// read is done.
struct ReadCase {
    const char* name;
    const char* body;
    bool before;
    bool after;
};

class ReadSound : public testing::TestWithParam<ReadCase> {};

// readSettings must return true even when it ignores the stored text, and it emits
// soundEnabledUpdate only when the value really changes.
TEST_P(ReadSound, TakesOnlyABooleanAndOtherwiseKeepsThePreference) {
    const ReadCase& c = GetParam();
    ProjectSettings settings;
    settings.setSoundEnabled(c.before);
    int updates = 0;
    QObject::connect(&settings, &ProjectSettings::soundEnabledUpdate, [&](bool enabled) {
        ++updates;
        // Any update that does fire must carry the final value.
        EXPECT_EQ(enabled, c.after);
    });

    EXPECT_TRUE(settings.readSettings(projectNode(c.body)));

    EXPECT_EQ(settings.soundEnabled(), c.after);
    // For example, before=true and after=false expects exactly one update, while "yes" read with
    // before=true expects none.
    EXPECT_EQ(updates, c.before != c.after ? 1 : 0);
}

// Only "true", "false", "1" and "0" are taken, with surrounding blanks trimmed. Any other text, a
// missing element, a missing section, or a sound element placed outside project_settings keeps the
// earlier preference.
const ReadCase kReadCases[] = {
    {"false_turns_off", "<project_settings><sound>false</sound></project_settings>", true, false},
    {"true_turns_on", "<project_settings><sound>true</sound></project_settings>", false, true},
    {"one_turns_on", "<project_settings><sound>1</sound></project_settings>", false, true},
    {"zero_turns_off", "<project_settings><sound>0</sound></project_settings>", true, false},
    {"blanks_around_true", "<project_settings><sound> \t true\n </sound></project_settings>", false,
     true},
    {"blanks_around_zero", "<project_settings><sound>\n0 </sound></project_settings>", true, false},
    {"yes_ignored_when_on", "<project_settings><sound>yes</sound></project_settings>", true, true},
    {"yes_ignored_when_off", "<project_settings><sound>yes</sound></project_settings>", false,
     false},
    {"capitals_ignored", "<project_settings><sound>TRUE</sound></project_settings>", false, false},
    {"two_ignored", "<project_settings><sound>2</sound></project_settings>", false, false},
    {"two_words_ignored", "<project_settings><sound>true false</sound></project_settings>", false,
     false},
    {"empty_ignored", "<project_settings><sound></sound></project_settings>", false, false},
    {"element_missing", "<project_settings></project_settings>", false, false},
    {"section_missing", "<modules/>", false, false},
    {"sound_outside_the_section", "<sound>true</sound>", false, false},
};

// Each case's name becomes the test name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Project, ReadSound, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             return info.param.name;
                         });

class WriteSound : public testing::TestWithParam<bool> {};

TEST_P(WriteSound, WritesTrueOrFalseAndReadsBack) {
    const bool sound = GetParam();
    ProjectSettings written;
    written.setSoundEnabled(sound);
    pt::ptree project;
    // The existing "modules" child checks that the settings are appended to the node rather than
    // replacing what it already holds.
    project.put("modules", "");

    EXPECT_TRUE(written.writeSettings(project));

    // Added after what the project already holds.
    ASSERT_EQ(project.size(), 2u);
    EXPECT_EQ(project.back().first, "project_settings");
    EXPECT_EQ(project.back().second.get<std::string>("sound"), sound ? "true" : "false");

    ProjectSettings read;
    // Starting from the opposite value means a read that changed nothing would fail the check.
    read.setSoundEnabled(!sound);
    EXPECT_TRUE(read.readSettings(project));
    EXPECT_EQ(read.soundEnabled(), sound);
}

INSTANTIATE_TEST_SUITE_P(Project, WriteSound, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "on" : "off";
                         });

// The default that reset() restores is sound on.
TEST(ProjectSettings, ResetTurnsSoundOn) {
    ProjectSettings settings;
    settings.setSoundEnabled(false);
    settings.reset();
    EXPECT_TRUE(settings.soundEnabled());
}

}  // namespace
}  // namespace ProjectTests

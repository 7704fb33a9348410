#include "project/projectsettings.h"

#include <boost/property_tree/ptree.hpp>
#include <optional>
#include <string>

namespace {

const char kSection[] = "project_settings";
const char kSound[] = "sound";

// "1", "0", "true" or "false" with any surrounding white space, and nothing
// else: the stream translator of the property tree would also accept forms
// that depend on the global locale.
std::optional<bool> parseBool(const std::string& text) {
    const char* const blanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(blanks);
    const std::string word = text.substr(first, last - first + 1);
    if (word == "1" || word == "true") return true;
    if (word == "0" || word == "false") return false;
    return std::nullopt;
}

}  // namespace

ProjectSettings::ProjectSettings(QObject* parent) : QObject(parent) {}

void ProjectSettings::setSoundEnabled(bool enabled) {
    if (sound_ == enabled) return;
    sound_ = enabled;
    emit soundEnabledUpdate(sound_);
}

void ProjectSettings::reset() {
    setSoundEnabled(true);
}

bool ProjectSettings::writeSettings(boost::property_tree::ptree& project) const {
    boost::property_tree::ptree section;
    section.add(kSound, std::string(sound_ ? "true" : "false"));
    project.add_child(kSection, section);
    return true;
}

bool ProjectSettings::readSettings(const boost::property_tree::ptree& project) {
    // find() rather than get_child(): element names are matched as they
    // are, never taken apart as dotted paths.
    const auto section = project.find(kSection);
    if (section == project.not_found()) return true;
    const auto sound = section->second.find(kSound);
    if (sound == section->second.not_found()) return true;
    if (const auto value = parseBool(sound->second.data())) setSoundEnabled(*value);
    return true;
}

#pragma once

#include <string>
#include <vector>

#include "modules/modulesettings.h"

// The 507-KTE's settings: besides port and baud rate, the user's names of
// the motherboard's four video inputs, which the pages read and write as
// "motherboard_video1" to "motherboard_video4".
class Module507KTESettings : public ModuleSettings {
public:
    Module507KTESettings();

    void load(const boost::property_tree::ptree& tree) override;
    void save(boost::property_tree::ptree& tree) const override;
    [[nodiscard]] QString getSetting(const QString& name) const override;
    void setSetting(const QString& name, const QString& value) override;

    // The video-name rules, shared with the 517-QLM, whose ends each keep
    // a table of the same shape.
    [[nodiscard]] static std::vector<std::string> defaultVideoNames();
    // The 1-based input that a key such as "video2" names, or 0 for none
    // of `count` inputs.
    [[nodiscard]] static std::size_t videoNumber(const QString& key, std::size_t count);
    // slot_count and slots/0..n-1 in `tree`.
    static void saveVideoNames(const std::vector<std::string>& names,
                               boost::property_tree::ptree& tree);
    static void loadVideoNames(std::vector<std::string>& names,
                               const boost::property_tree::ptree& tree);

    std::vector<std::string> videoNames;
};

#pragma once

#include <map>
#include <string>
#include <vector>

#include "modules/modulesettings.h"

// The 517-QLM's settings: the user's names of video inputs, serial channels
// and Ethernet channels, one set for the local end (index 0) and one for
// the remote end (index 1). Page setting names read
// "<end>_<table>_<key>", e.g. "remote_serial_slot1card2_serial3".
class Module517QLMSettings : public ModuleSettings {
public:
    using NameTable = std::map<std::string, std::string>;  // ordered by key

    Module517QLMSettings();

    void load(const boost::property_tree::ptree& tree) override;
    void save(boost::property_tree::ptree& tree) const override;
    [[nodiscard]] QString getSetting(const QString& name) const override;
    void setSetting(const QString& name, const QString& value) override;

    std::vector<std::string> videoNames[2];
    NameTable serialNames[2];
    NameTable ethernetNames[2];

private:
    // The entry a page setting name addresses, or null. Serial and
    // Ethernet tables never grow through the pages: an unknown key is null.
    std::string* find(const QString& name);
    const std::string* find(const QString& name) const;
};

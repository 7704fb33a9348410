#pragma once

#include <QString>
#include <boost/property_tree/ptree_fwd.hpp>
#include <string>

// A module's persistent settings: the port it should use and its baud rate;
// the module types add their own named values. Lives as long as its module
// and is written into (and read from) the module's "settings" element of
// the project file.
class ModuleSettings {
public:
    ModuleSettings() = default;
    virtual ~ModuleSettings() = default;
    ModuleSettings(const ModuleSettings&) = delete;
    ModuleSettings& operator=(const ModuleSettings&) = delete;

    // True for the baud rates a serial port can be set to.
    [[nodiscard]] static bool isSupportedBaudRate(int rate);

    // Values missing from the tree, or that do not convert, stay as they
    // are; so does a baud rate the port cannot take.
    virtual void load(const boost::property_tree::ptree& tree);
    virtual void save(boost::property_tree::ptree& tree) const;
    // Named values the pages read and write; the base knows none.
    [[nodiscard]] virtual QString getSetting(const QString& name) const;
    virtual void setSetting(const QString& name, const QString& value);

    std::string portName = "<None>";  // "<None>": the user chose no port
    int baudRate = 115200;
};

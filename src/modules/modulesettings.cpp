#include "modules/modulesettings.h"

#include <boost/property_tree/ptree.hpp>

void ModuleSettings::load(const boost::property_tree::ptree& tree) {
    if (const auto port = tree.get_optional<std::string>("port")) {
        portName = *port;
    }
    if (const auto baud = tree.get_optional<int>("baudrate")) {
        baudRate = *baud;
    }
}

void ModuleSettings::save(boost::property_tree::ptree& tree) const {
    tree.put("port", portName);
    tree.put("baudrate", baudRate);
}

QString ModuleSettings::getSetting(const QString& name) const {
    Q_UNUSED(name);
    return QString();
}

void ModuleSettings::setSetting(const QString& name, const QString& value) {
    Q_UNUSED(name);
    Q_UNUSED(value);
}

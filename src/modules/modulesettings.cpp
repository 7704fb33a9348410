#include "modules/modulesettings.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <iterator>

namespace {

// The rates the serial channel can set on Linux: those Boost.Asio's
// baud_rate option maps to a termios speed. Any other number, 0 included
// (which would hang the line up), leaves the port unconfigured.
constexpr int kBaudRates[] = {50,     75,      110,     134,     150,     200,     300,
                              600,    1200,    1800,    2400,    4800,    9600,    19200,
                              38400,  57600,   115200,  230400,  460800,  500000,  576000,
                              921600, 1000000, 1152000, 2000000, 3000000, 3500000, 4000000};

}  // namespace

bool ModuleSettings::isSupportedBaudRate(int rate) {
    return std::find(std::begin(kBaudRates), std::end(kBaudRates), rate) != std::end(kBaudRates);
}

void ModuleSettings::load(const boost::property_tree::ptree& tree) {
    if (const auto port = tree.get_optional<std::string>("port")) {
        portName = *port;
    }
    // A rate the port cannot take is never stored: it would be written back
    // and leave the port waiting for a configuration that cannot happen.
    if (const auto baud = tree.get_optional<int>("baudrate")) {
        if (isSupportedBaudRate(*baud)) baudRate = *baud;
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

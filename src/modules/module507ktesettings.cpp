#include "modules/module507ktesettings.h"

#include <boost/property_tree/ptree.hpp>

namespace {

const QString motherboardPrefix = QStringLiteral("motherboard_");

// The input a page setting name addresses, or 0 for none.
std::size_t videoNumberOf(const QString& name, std::size_t count) {
    if (!name.startsWith(motherboardPrefix)) {
        return 0;
    }
    QString key = name;
    key.remove(motherboardPrefix);
    return Module507KTESettings::videoNumber(key, count);
}

}  // namespace

Module507KTESettings::Module507KTESettings() : videoNames(defaultVideoNames()) {}

std::vector<std::string> Module507KTESettings::defaultVideoNames() {
    std::vector<std::string> names;
    for (int n = 1; n <= 4; ++n) {
        names.push_back("VIDEO #" + std::to_string(n));
    }
    return names;
}

std::size_t Module507KTESettings::videoNumber(const QString& key, std::size_t count) {
    if (!key.startsWith(QLatin1String("video"))) {
        return 0;
    }
    // The number is the run of digits at the end; "video" alone names none.
    // A run too long for any input is out of range rather than overflowing.
    std::size_t number = 0;
    std::size_t scale = 1;
    for (int i = key.size() - 1; i >= 0; --i) {
        const ushort c = key.at(i).unicode();
        if (c < '0' || c > '9') {
            break;
        }
        const int digit = c - '0';
        if (scale > count) {
            if (digit != 0) {
                return 0;
            }
            continue;  // leading zeros change nothing
        }
        number += static_cast<std::size_t>(digit) * scale;
        scale *= 10;
    }
    return (number >= 1 && number <= count) ? number : 0;
}

void Module507KTESettings::saveVideoNames(const std::vector<std::string>& names,
                                          boost::property_tree::ptree& tree) {
    tree.put("slot_count", names.size());
    auto& slotNames = tree.add_child("slots", boost::property_tree::ptree());
    // Keys made only of digits are no valid XML names, but the property
    // tree's writer and reader both accept them and old projects use them.
    for (std::size_t i = 0; i < names.size(); ++i) {
        slotNames.push_back({std::to_string(i), boost::property_tree::ptree(names[i])});
    }
}

void Module507KTESettings::loadVideoNames(std::vector<std::string>& names,
                                          const boost::property_tree::ptree& tree) {
    const int slotCount = tree.get<int>("slot_count", 0);
    if (slotCount < 1) {
        return;
    }
    const auto slotNames = tree.get_child_optional("slots");
    if (!slotNames) {
        return;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(slotCount) && i < names.size(); ++i) {
        if (const auto name = slotNames->get_optional<std::string>(std::to_string(i))) {
            names[i] = *name;
        }
    }
}

void Module507KTESettings::load(const boost::property_tree::ptree& tree) {
    ModuleSettings::load(tree);
    loadVideoNames(videoNames, tree);
}

void Module507KTESettings::save(boost::property_tree::ptree& tree) const {
    ModuleSettings::save(tree);
    saveVideoNames(videoNames, tree);
}

QString Module507KTESettings::getSetting(const QString& name) const {
    const std::size_t number = videoNumberOf(name, videoNames.size());
    return number == 0 ? QString() : QString::fromStdString(videoNames[number - 1]);
}

void Module507KTESettings::setSetting(const QString& name, const QString& value) {
    const std::size_t number = videoNumberOf(name, videoNames.size());
    if (number != 0) {
        videoNames[number - 1] = value.toStdString();
    }
}

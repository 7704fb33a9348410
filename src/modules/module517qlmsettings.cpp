/*
 * Holds the user's names for video inputs, serial channels and Ethernet channels, one set per end,
 * with index 0 for "local" and 1 for "remote". The constructor seeds each end with defaults. load
 * and save map each end to a "local" or "remote" child holding "serial" and "ethernet" subtrees.
 * Page setting names are resolved by find into a pointer to one stored string, and getSetting and
 * setSetting both go through it.
 */
#include "modules/module517qlmsettings.h"

#include <boost/property_tree/ptree.hpp>
#include <utility>

#include "modules/module507ktesettings.h"

namespace {

namespace pt = boost::property_tree;

// Index order matches the arrays of name tables, so endKeys[end] is the subtree for
// videoNames[end], serialNames[end] and ethernetNames[end].
const char* const endKeys[2] = {"local", "remote"};

Module517QLMSettings::NameTable defaultNames(const std::string& kind, const std::string& label) {
    Module517QLMSettings::NameTable table;
    for (int slot = 1; slot <= 2; ++slot) {
        for (int card = 1; card <= 4; ++card) {
            for (int channel = 1; channel <= 4; ++channel) {
                // Yields 32 entries per table (2 slots × 4 cards × 4 channels); for example, slot
                // 1, card 2, kind "serial", channel 3 gives key "slot1card2_serial3" with name
                // "SERIAL #3".
                table["slot" + std::to_string(slot) + "card" + std::to_string(card) + "_" + kind +
                      std::to_string(channel)] = label + std::to_string(channel);
            }
        }
    }
    return table;
}

// One child per entry, in key order. Children are appended rather than put
// by path: a key read from a project file may hold the path separator.
void saveTable(const Module517QLMSettings::NameTable& table, pt::ptree& tree) {
    for (const auto& [key, name] : table) {
        tree.push_back({key, pt::ptree(name)});
    }
}

void loadTable(Module517QLMSettings::NameTable& table, const pt::ptree& tree) {
    for (const auto& [key, child] : tree) {
        // The XML reader files comments and attributes under "<xml...>"
        // keys; they are no channel names.
        if (!key.empty() && key.front() == '<') {
            continue;
        }
        // Overwrites a default of the same key; if the tree repeats a key, the last child wins.
        table[key] = child.data();
    }
}

// Removes a recognised prefix: every occurrence, as the pages' names hold
// each prefix once.
bool takePrefix(QString& name, const QString& prefix) {
    if (!name.startsWith(prefix)) {
        return false;
    }
    name.remove(prefix);
    return true;
}

}  // namespace

Module517QLMSettings::Module517QLMSettings() {
    for (int end = 0; end < 2; ++end) {
        videoNames[end] = Module507KTESettings::defaultVideoNames();
        serialNames[end] = defaultNames("serial", "SERIAL #");
        ethernetNames[end] = defaultNames("ethernet", "ETHERNET #");
    }
}

void Module517QLMSettings::load(const pt::ptree& tree) {
    ModuleSettings::load(tree);
    for (int end = 0; end < 2; ++end) {
        const auto endTree = tree.get_child_optional(endKeys[end]);
        // An end missing from the tree keeps its current names, the defaults on a fresh object.
        if (!endTree) {
            continue;
        }
        Module507KTESettings::loadVideoNames(videoNames[end], *endTree);
        // A key the table lacks is added: projects may name more channels
        // than the defaults, and they are kept and saved again.
        if (const auto serial = endTree->get_child_optional("serial")) {
            loadTable(serialNames[end], *serial);
        }
        if (const auto ethernet = endTree->get_child_optional("ethernet")) {
            loadTable(ethernetNames[end], *ethernet);
        }
    }
}

void Module517QLMSettings::save(pt::ptree& tree) const {
    ModuleSettings::save(tree);
    for (int end = 0; end < 2; ++end) {
        // add_child appends, so each save call adds a new "local" and "remote" child rather than
        // replacing earlier ones.
        auto& endTree = tree.add_child(endKeys[end], pt::ptree());
        Module507KTESettings::saveVideoNames(videoNames[end], endTree);
        saveTable(serialNames[end], endTree.add_child("serial", pt::ptree()));
        saveTable(ethernetNames[end], endTree.add_child("ethernet", pt::ptree()));
    }
}

const std::string* Module517QLMSettings::find(const QString& name) const {
    QString rest = name;
    int end = 0;
    if (takePrefix(rest, QStringLiteral("local_"))) {
        end = 0;
    } else if (takePrefix(rest, QStringLiteral("remote_"))) {
        end = 1;
    } else {
        return nullptr;  // names no end
    }

    if (takePrefix(rest, QStringLiteral("motherboard_"))) {
        const auto& names = videoNames[end];
        // A result of 0 means no match; otherwise it is a 1-based position in names.
        const std::size_t number = Module507KTESettings::videoNumber(rest, names.size());
        return number == 0 ? nullptr : &names[number - 1];
    }
    const NameTable* table = nullptr;
    if (takePrefix(rest, QStringLiteral("serial_"))) {
        table = &serialNames[end];
    } else if (takePrefix(rest, QStringLiteral("ethernet_"))) {
        table = &ethernetNames[end];
    } else {
        return nullptr;
    }
    // For "remote_serial_slot1card2_serial3", end is 1 and the remaining key "slot1card2_serial3"
    // is looked up in serialNames[1].
    const auto entry = table->find(rest.toStdString());
    return entry == table->end() ? nullptr : &entry->second;
}

std::string* Module517QLMSettings::find(const QString& name) {
    // Reuses the const lookup; casting away const is sound here because this overload is only
    // called on a non-const object.
    return const_cast<std::string*>(std::as_const(*this).find(name));
}

QString Module517QLMSettings::getSetting(const QString& name) const {
    const std::string* entry = find(name);
    return entry ? QString::fromStdString(*entry) : QString();
}

void Module517QLMSettings::setSetting(const QString& name, const QString& value) {
    // A name that resolves to nothing is ignored, so writes never add keys.
    if (std::string* entry = find(name)) {
        *entry = value.toStdString();
    }
}

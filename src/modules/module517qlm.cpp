#include "modules/module517qlm.h"

#include <cstdio>

#include "modules/module517qlmsettings.h"

Module517QLM::Module517QLM(std::shared_ptr<ModuleDescriptor> descriptor, tdi::UInt16 deviceId,
                           QObject* parent)
    : ModuleBase(std::move(descriptor), deviceId, parent) {
    settings = std::make_shared<Module517QLMSettings>();
    // kteScreen keeps the base's false until the page reports its screen:
    // a probe sent before any page has loaded is the plain "i", which
    // every board answers.
}

std::string Module517QLM::startCommand() const {
    return "n 63 01 1986\r\n";
}

void Module517QLM::defaultRefreshCommands(std::vector<std::string>& commands) const {
    commands.clear();
    for (int page = 0x08; page <= 0x77; ++page) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02X", static_cast<unsigned>(page));
        commands.push_back(std::string("mf00r 00 00 ") + hex + " 00 100\r\n");
    }
}

int Module517QLM::processorType() const {
    return 1;  // the 517-QLM reply framing
}

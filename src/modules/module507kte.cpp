#include "modules/module507kte.h"

#include <QDebug>

#include "modules/module507ktesettings.h"

Module507KTE::Module507KTE(std::shared_ptr<ModuleDescriptor> descriptor, tdi::UInt16 deviceId,
                           QObject* parent)
    : ModuleBase(std::move(descriptor), deviceId, parent) {
    settings = std::make_shared<Module507KTESettings>();
    // The home page is the stack view, which wants the start command as
    // the probe until a page reports another screen.
    kteScreen = true;
}

std::string Module507KTE::startCommand() const {
    return "EZWBB_XCZLSGFVTTN_AXCSW\r\n";
}

void Module507KTE::defaultRefreshCommands(std::vector<std::string>& commands) const {
    commands.clear();
    // Page numbers in decimal, unlike the hexadecimal the pages write.
    for (int page = 38; page <= 77; ++page) {
        commands.push_back("v " + std::to_string(page) + " 00 0100\r\n");
        qDebug().noquote() << QString::fromStdString(commands.back());
    }
}

int Module507KTE::processorType() const {
    return 0;  // the 507-KTE reply framing
}

#pragma once

#include "modules/modulebase.h"

// A 507-KTE chassis: its pages read the board register page by register
// page with "v". Everything that talks to the device is the base's; this
// type supplies the start command, the default refresh list, the 507-KTE
// reply framing and the video-name settings.
class Module507KTE : public ModuleBase {
    Q_OBJECT
public:
    Module507KTE(std::shared_ptr<ModuleDescriptor> descriptor, tdi::UInt16 deviceId,
                 QObject* parent = nullptr);

protected:
    [[nodiscard]] std::string startCommand() const override;
    void defaultRefreshCommands(std::vector<std::string>& commands) const override;
    [[nodiscard]] int processorType() const override;
};

#pragma once

#include "modules/modulebase.h"

// A 517-QLM unit with a local and a remote end, read with "mf00r". As with
// the 507-KTE, the base does all the talking; this type supplies the start
// command, the default refresh list, the 517-QLM reply framing and the
// name tables of both ends.
class Module517QLM : public ModuleBase {
    Q_OBJECT
public:
    Module517QLM(std::shared_ptr<ModuleDescriptor> descriptor, tdi::UInt16 deviceId,
                 QObject* parent = nullptr);

protected:
    [[nodiscard]] std::string startCommand() const override;
    void defaultRefreshCommands(std::vector<std::string>& commands) const override;
    [[nodiscard]] int processorType() const override;
};

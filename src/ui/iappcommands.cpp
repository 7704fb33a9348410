#include "ui/iappcommands.h"

namespace {
// Widget thread only, like everything that calls it.
IAppCommands* instance = nullptr;
}  // namespace

IAppCommands* appCommands() {
    return instance;
}

void setAppCommands(IAppCommands* commands) {
    instance = commands;
}

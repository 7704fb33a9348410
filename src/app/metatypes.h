#pragma once

#include <QMetaType>
#include <map>
#include <string>
#include <vector>

#include "modules/modulebase.h"

// Settings lists handed between the bridge and the modules.
using StringMap = std::map<std::string, std::vector<std::string>>;

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(StringMap)

// Registers the types that travel in queued calls between the widget
// thread and the console thread. Called once, before any queued
// connection exists: by main, and by the tests that use those threads.
void registerMetaTypes();

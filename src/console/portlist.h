#pragma once

// The process-wide serial port list: replaced by the device controller on
// every port-list change (on the port watcher's thread), read by requests
// (console thread) and by the devices' polls (controller worker). Every
// access goes through a mutex, so readers get a copy or a lookup, never a
// reference into a list that may be replaced meanwhile.

#include <string>
#include <vector>

#include "console/consoletypes.h"

namespace console {

std::vector<PortEntry> portListCopy();
void replacePortList(std::vector<PortEntry> ports);
// "COM" and the decimal number: the name of port `number` everywhere.
std::string portName(int number);
// The entry named exactly `name` ("COM7"); false when it is not listed.
bool findPort(const std::string& name, PortEntry* entry = nullptr);

}  // namespace console

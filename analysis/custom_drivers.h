#pragma once
// The software drives the user defined survive a refresh of the device list: the
// machine's devices are listed again, but the user's own entries are not the
// machine's to list.
#include "devices/description_list.h"

#include <string>
#include <vector>

// True for the user's own entries: those that carry a "custom" key.
bool isCustomDriver(const std::string& description);

// The list becomes the fresh list followed, in their old order, by the entries of
// the old list that carry a "custom" key.
void keepCustomDrivers(DescriptionList& list, const std::vector<std::string>& fresh);

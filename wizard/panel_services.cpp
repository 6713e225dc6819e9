/*
 * Defines the owner interfaces' destructors and fetches the destination's user interface once,
 * leaving it null without a destination.
 */
#include "wizard/panel_services.h"

#include "analysis/destination.h"

MapHolder::~MapHolder() = default;

InterfaceForPanels::InterfaceForPanels(const CountedPointer<tree::Map>& map, Destination* destination)
    : MapHolder(map), destination_(destination), treeUi_(destination ? destination->ui() : nullptr) {}

InterfaceForPanels::~InterfaceForPanels() = default;

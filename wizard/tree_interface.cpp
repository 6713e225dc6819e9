#include "wizard/tree_interface.h"

TreeInterface::TreeInterface() = default;

TreeInterface::~TreeInterface() = default;

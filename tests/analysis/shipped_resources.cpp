// Every test of the headless road reads the patterns and folders files that ship
// beside the program, as the program does.
#include "support/scoped_resource_folder.h"

#include <gtest/gtest.h>

namespace {

class ShippedResources : public ::testing::Environment {
 public:
  void SetUp() override { ResourceFolder::instance().set(shippedResourceFolder()); }
};

const ::testing::Environment* const kShippedResources =
    ::testing::AddGlobalTestEnvironment(new ShippedResources);

}  // namespace

#include "carving/found_file.h"

#include <gtest/gtest.h>

#include "carving/file_module.h"
#include "test_modules.h"

namespace {

TEST(FoundFile, NewAndResetRecordsHoldNothing) {
  cbr::FoundFile file;
  EXPECT_EQ(file.type(), "");
  EXPECT_EQ(file.offset(), cbr::FoundFile::kNotSet);
  EXPECT_EQ(file.size(), cbr::FoundFile::kNotSet);
  EXPECT_EQ(file.time(), -1);
  EXPECT_TRUE(file.attributes().empty());

  file.setOffset(1024);
  file.setSize(77);
  file.setType("jpeg");
  file.set(cbr::found_key::kName, "x");
  file.reset();
  EXPECT_EQ(file, cbr::FoundFile());
}

TEST(FoundFile, SettingTheTypeAgainKeepsOneEntryAtTheEnd) {
  cbr::FoundFile file;
  file.setType("tiff");
  file.setInt32(cbr::found_key::kTime, 1000);
  file.setType("cr2");
  EXPECT_EQ(file.type(), "cr2");
  EXPECT_EQ(file.time(), 1000);
  // Entries lie end to end: "time" first, then the one "t".
  const std::string expected = std::string("\x04\x04time\xE8\x03\x00\x00", 10) + std::string("\x01\x03tcr2", 6);
  EXPECT_EQ(file.attributes().encoded(), expected);
}

TEST(FoundFile, TimeOfAnotherLengthReadsAsNone) {
  cbr::FoundFile file;
  file.setByte(cbr::found_key::kTime, 5);
  EXPECT_EQ(file.time(), -1);
}

TEST(FoundFile, CopiesCarryAttributesOffsetAndSize) {
  cbr::FoundFile file;
  file.setOffset(512);
  file.setSize(9);
  file.setType("gif");
  cbr::FoundFile copy(file);
  EXPECT_EQ(copy, file);
  cbr::FoundFile loaded;
  loaded.setAttributes(file.attributes().encoded());
  EXPECT_EQ(loaded.type(), "gif");
}

TEST(FileModules, NamesAreExactAndInstancesShared) {
  cbr::FileModules modules;
  CountedPointer<cbr::FileModule> shared(new test_modules::TmodModule);
  modules.add("doc", shared);
  modules.add("suo", shared);
  EXPECT_EQ(modules.find("doc"), shared.get());
  EXPECT_EQ(modules.find("suo"), modules.find("doc"));
  EXPECT_EQ(modules.find("DOC"), nullptr);
  EXPECT_EQ(modules.find("no-such-module"), nullptr);
  EXPECT_EQ(shared.useCount(), 3);

  // A name already present is replaced, and the old module is let go.
  CountedPointer<cbr::FileModule> other(new test_modules::TmodModule);
  modules.add("doc", other);
  EXPECT_EQ(modules.find("doc"), other.get());
  EXPECT_EQ(shared.useCount(), 2);
}

TEST(FileModules, EveryRegisteredNameFindsItsModule) {
  cbr::FileModules modules;
  size_t names = 0;
  for (const cbr::ModuleRegistration& registration : cbr::moduleRegistrations()) {
    cbr::FileModule* first = modules.find(registration.names.at(0));
    ASSERT_NE(first, nullptr) << registration.names[0];
    for (const char* name : registration.names) EXPECT_EQ(modules.find(name), first) << name;
    names += registration.names.size();
  }
  EXPECT_EQ(modules.names().size(), names);
}

}  // namespace

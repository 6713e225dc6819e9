#pragma once
// A file-type module recognises one family of formats found by content, and the
// module table gives each module the names by which the patterns file refers to it.
#include "carving/found_file.h"
#include "devices/reader.h"
#include "foundation/pointers.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cbr {

// What every module does. Modules read nothing but what they are given, never log,
// never catch InterruptedException, and fill the record only when they accept.
class FileModule {
 public:
  virtual ~FileModule();

  // A quick structural test where a pattern's bytes matched. data is the first byte
  // of that sector (not of the pattern); `available` bytes may be read from it, at
  // least 512. Reads only those bytes, allocates nothing, keeps no state.
  virtual bool scan(const uint8_t* data, uint32_t available) = 0;

  // Measures the candidate through the window: position 0 is the first byte of the
  // sector where the pattern matched, its size the smaller of the pattern's Max Size
  // and the rest of the source. A read outside the window fails; an unreadable
  // sector reads as the "(unreadable)" fill. Every read may throw
  // InterruptedException, which the module lets pass.
  // The record comes fresh (offset and size not set, no attributes). On true the
  // module has set the size, the type ("t") and any further attributes; it never
  // sets the offset. On false the record is discarded.
  virtual bool analyze(dt::Reader& window, FoundFile& file) = 0;
};

// One module instance shared by the names it is registered under.
class FileModules {
 public:
  // Registers every module of the program under each of its names.
  FileModules();
  FileModules(const FileModules&) = delete;
  FileModules& operator=(const FileModules&) = delete;
  ~FileModules();

  // The module registered under exactly this name (case counts), or null.
  FileModule* find(const std::string& name);
  // Stores the module under the name, replacing one already there.
  void add(const std::string& name, const CountedPointer<FileModule>& module);
  // The registered names, in byte order.
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CountedPointer<FileModule>> modules_;
};

// A module of the program and the names the patterns file knows it by.
struct ModuleRegistration {
  CountedPointer<FileModule> (*create)();
  std::vector<const char*> names;
};

// Every module of the program, in registration order (carving/module_table.cpp).
const std::vector<ModuleRegistration>& moduleRegistrations();

// The factory of a module without data of its own, for a registration line.
template <typename Module>
CountedPointer<FileModule> newModule() {
  return CountedPointer<FileModule>(new Module);
}

}  // namespace cbr

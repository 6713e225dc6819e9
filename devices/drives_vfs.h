#pragma once
// The machine's sources as description strings, listed one level at a time like
// a small file system: the top level holds the disks, the floppies and the mount
// points (as folders); a disk holds its partitions; a folder its entries, so that
// an image file can be picked as a source.
#include <string>
#include <vector>

class Config;

class DrivesVFS {
 public:
  // Reads "Hidden Devices": ids separated by ",", blanks and tabs around each
  // dropped, empty ones ignored. The caller owns the result; config may be null.
  static DrivesVFS* create(Config* config);
  virtual ~DrivesVFS();
  DrivesVFS(const DrivesVFS&) = delete;
  DrivesVFS& operator=(const DrivesVFS&) = delete;

  // Appends the children of id to out. The empty id is the top level. False only
  // when id is a folder that cannot be opened or a device that no longer exists.
  virtual bool list(const char* id, std::vector<std::string>* out);
  // Whether id has anything to list. For a folder only its first entry is read:
  // a huge folder or a slow network mount must not stall the window just to
  // decide whether its row gets an expander.
  virtual bool hasChildren(const char* id);

  bool isHidden(const std::string& id) const;

 protected:
  explicit DrivesVFS(Config* config);

 private:
  void listTopLevel(std::vector<std::string>* out);
  bool listDevice(const std::string& id, std::vector<std::string>* out);
  bool listFolder(const std::string& id, std::vector<std::string>* out);

  std::vector<std::string> hiddenIds_;
};

// Every byte outside printable ASCII (0x20 to 0x7E) becomes "."; blanks and tabs
// at both ends are removed.
std::string sanitizeDeviceText(const std::string& text);

// Some devices report their serial number as hexadecimal text, four digits for
// each pair of characters, the two of a pair swapped ("3957" is "W9"). Decoding
// stops at the first group that is not hexadecimal; the result is trimmed of
// blanks and tabs.
std::string decodeHexSerial(const std::string& text);

// 0 to 15 for a hexadecimal digit of either case, else -1.
int hexDigitValue(char c);
// The byte written by two hexadecimal digits, or -1 when either is not one.
int hexByteValue(char high, char low);

#pragma once
// Which parts of this machine a source is made of, by device and inode numbers,
// so that output meant to go elsewhere is not written onto the media being
// recovered. Numbers are compared because names are not reliable: /dev names move,
// one folder has many spellings, and a file system may be mounted from a loop
// device over an image file or stacked on a partition.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

class DescriptionList;
class Driver;

class SourceMedia {
 public:
  // What the description stands on: its device or image file, or every component of
  // a software drive (ids resolved through the list, which may be null; other ids are
  // image file paths). To the devices are added their partitions, the devices built
  // on them, and loop devices backed by a source image or by a file on a source
  // device, with what is built on those.
  SourceMedia(const std::string& description, const DescriptionList* list);

  // True when a file written at the path would land on the source: the path is one
  // of its image files or devices, or the file system holding the path's nearest
  // existing folder lives on one of its devices (directly, or as the mount table
  // names it for file systems with a device number of their own, such as FUSE).
  bool holds(const std::string& path) const;

  // True when the file is itself one of the source's image files or one of the
  // devices its description names, by device and inode numbers: writing into it
  // writes over the source whatever else is on the disk.
  bool isSourceItself(const struct stat& info) const;

  // True when the two share storage: a device, an image file, or a file of one
  // lying in a file system on a device of the other. Writing to either then
  // changes the other.
  bool overlaps(const SourceMedia& other) const;

  const std::vector<dev_t>& devices() const { return devices_; }

 private:
  using FileIdentity = std::pair<dev_t, ino_t>;

  void addDescription(const std::string& description, const DescriptionList* list, int depth);
  void addPath(const std::string& path);
  void addDevice(dev_t device);
  void addLoopDevices();
  // A file or device node that is the source or lies on it.
  bool isOnSource(const std::string& path) const;
  bool fileSystemOnSource(dev_t device) const;

  std::vector<dev_t> devices_;
  std::vector<dev_t> namedDevices_;  // the devices the description names, not those stacked on them
  std::vector<FileIdentity> files_;
};

// True when a file written at the path would land on the source of the driver: on
// its device, a partition of it or a device built on it, onto one of its image
// files, onto a component of a software drive, or into a file system mounted from
// any of those. The source is the driver's "OPTIONS" description; a null driver has
// none.
bool writesToSource(const Driver* source, const DescriptionList* list, const std::string& path);

// True when the path names the source of the driver itself (see
// SourceMedia::isSourceItself); a path that cannot be examined is not.
bool isSourceItself(const Driver* source, const DescriptionList* list, const std::string& path);

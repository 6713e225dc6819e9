#pragma once
// TIFF files and the camera raw formats built on TIFF (and the Minolta MRW container,
// whose TIFF part is walked the same way). None states its length: the module walks
// every directory it can reach and keeps the largest end of anything referenced.
#include "carving/file_module.h"
#include "carving/module_routines.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace cbr {

// A preview record with every field not set (-1).
ThumbnailInfo unsetThumbnail();

// What one walk over a candidate's directories has found so far.
struct TiffWalk {
  static constexpr uint32_t kMaxDirectories = 1000;
  static constexpr uint32_t kMaxThumbnails = 1000;

  explicit TiffWalk(uint64_t limit);

  // Raises the end to `position`; false, changing nothing, beyond the limit.
  bool extendEnd(uint64_t position);
  // Counts one more directory of any kind; false past the budget, which bounds the
  // length of chains and the depth and breadth of the recursion alike.
  bool enterDirectory();
  // False, adding nothing, when a field is not set or the list is full.
  bool addThumbnail(const ThumbnailInfo& thumbnail);

  uint64_t end = 0;
  uint64_t limit;
  uint32_t directoryCount = 0;
  std::vector<ThumbnailInfo> thumbnails;
  std::string make;
  std::string model;
  bool makerNoteAsCanon = false;
  int32_t makerNotePreviewOffset = -1;
  int32_t makerNotePreviewLength = -1;
  // Starts of maker-note JPEG streams already measured: a hostile file may point
  // many entries of many directories at the same long stream.
  std::set<uint64_t> jpegStreamsWalked;
};

// One row of a maker's model table; a table ends with a row whose type is null.
struct ModelExtension {
  uint32_t flags;  // bit 0: the model must match exactly, else a case-blind prefix
  const char* model;
  const char* type;
};

// 0 when `text` begins with `prefix`, ASCII letters compared without case; else 1.
int hasPrefixNoCase(const char* prefix, const char* text);
// The type of the first row matching the model, or null.
const char* lookupModelExtension(const char* model, const ModelExtension* rows);
// The type name of a camera raw file by its make and model, or null when the make is
// no raw maker's.
const char* rawExtension(const char* make, const char* model);

class FileModuleTiff : public FileModule {
 public:
  // Both TIFF headers, the MRW container's, and the headers some cameras write with
  // two letters in place of the number 42.
  bool scan(const uint8_t* data, uint32_t available) override;
  // Walks the directory chain; the type comes from the camera's make and model.
  bool analyze(dt::Reader& window, FoundFile& file) override;

  static bool analyzeMrw(dt::Reader& window, FoundFile& file, bool little);
  static bool finish(TiffWalk& walk, FoundFile& file);

  // Each returns false when the candidate must be rejected.
  static bool walkDirectory(dt::Reader& window, uint64_t position, bool little, TiffWalk& walk, uint64_t* next);
  static bool walkExifDirectory(dt::Reader& window, uint64_t position, bool little, TiffWalk& walk);
  static bool walkMakerNote(dt::Reader& window, uint64_t position, bool little, TiffWalk& walk);
  static bool walkKodakDirectory(dt::Reader& window, uint64_t position, bool little, TiffWalk& walk);
  // Fills the geometry of a JPEG preview from its frame header.
  static bool readJpegFrame(dt::Reader& window, ThumbnailInfo& thumbnail);
};

}  // namespace cbr

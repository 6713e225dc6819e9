#pragma once
// MPEG audio Layer III streams: an optional ID3v2 tag in front, the chain of audio
// frames, then an optional ID3v1 or ID3v2 tag. Named after the song title.
#include "carving/file_module.h"

#include <cstdint>
#include <string>

namespace cbr {

// The length of the Layer III frame whose 4 header bytes are given; false when they
// are no acceptable header (MPEG-1 and MPEG-2 only; MPEG-2.5 is refused).
bool mpegAudioFrameLength(const uint8_t* header, uint32_t& length);

// Four 7-bit groups, most significant first.
uint32_t syncsafeToInt(const uint8_t* bytes);

// A-Z and 0-9, the characters of an ID3v2 frame identifier.
bool isId3FrameIdChar(uint8_t byte);

// The first 14 bytes of an ID3v2 tag: its whole size (header and footer included)
// and where its frames begin (behind an extended header). False for a broken header.
bool parseId3v2Header(const uint8_t* bytes, int32_t& tagSize, int32_t& dataStart);

class FileModuleMp3 : public FileModule {
 public:
  // An ID3v2 tag header, or a chain of frame headers over the bytes given.
  bool scan(const uint8_t* data, uint32_t available) override;
  // Follows the frames to the first thing that is no frame; a trailing tag is
  // counted when it fits the window. Less than 64 KiB is no file.
  bool analyze(dt::Reader& window, FoundFile& file) override;

  // The TIT2 frame of the tag at `tagPos` as a title candidate; false when none was
  // read. Tags of version 2 are skipped: their frames have other identifiers.
  static bool readId3v2Title(dt::Reader& window, uint64_t tagPos, int32_t tagSize, int32_t dataStart,
                             uint8_t version, std::string& title);
  // The 30-byte title of the ID3v1 tag at `tagPos`; false only when the read fails.
  static bool readId3v1Title(dt::Reader& window, uint64_t tagPos, std::string& title);
};

}  // namespace cbr

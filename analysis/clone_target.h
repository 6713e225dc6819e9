#pragma once
// What the clone's destination can take and whether it lies on a source. Both are
// answered before anything is written: a clone that cannot fit is told at its
// start, not when the disk runs full, and a destination sharing storage with a
// source is asked for whatever its name says.
#include <cstdint>
#include <string>

class DescriptionList;
class Driver;

// True when the destination description (a device or an image file) shares storage
// with the source of the driver, by device and inode numbers: the source itself, a
// partition of it or the disk holding it, a file in a file system mounted from it,
// or a device whose file system holds a source image. A null driver has none.
bool cloneTargetOnSource(const Driver* source, const DescriptionList* list, const std::string& destinationDescription);

// True when the clone's source area [sourceLba, + count) and destination area
// [destinationLba, + count) share a sector: on one file or device, or where one
// device is a partition of the other (or both partitions of one disk), counted from
// the start of the disk. A copy there would read sectors it had already overwritten.
bool cloneAreasOverlap(const std::string& sourceId, uint64_t sourceLba, const std::string& destinationId,
                       uint64_t destinationLba, uint64_t count);

// The largest file the file system that would hold the path can keep, in bytes;
// UINT64_MAX when it sets no limit a 64-bit offset could reach.
uint64_t largestFileAt(const std::string& path);

// How many bytes a clone may write into the image file at the path: the largest
// file of its file system, and the preferences' file size limit unless it is 0
// (no limit).
uint64_t fileDestinationCapacity(const std::string& path, uint64_t fileSizeLimit);

// Whether the file system can take the file at the path grown to endByte bytes:
// true when it can or cannot be asked; otherwise needed and available say how
// many bytes the file would grow by and how many are free.
bool fileSystemHoldsFile(const std::string& path, uint64_t endByte, uint64_t* needed, uint64_t* available);

/*
 * Turns the selected file systems into one LBA-ordered list of nodes together with the partition
 * tables that should describe them. Tables go in first, then file systems, then each node gets its
 * length from its neighbours and evidence, and last the tables receive entries that copy those
 * lengths, so the passes cannot be reordered. The remaining functions print the layout and look up
 * recorded sector changes by LBA.
 */
#include "scan/disk_layout.h"

#include "foundation/debug_log.h"
#include "scan/partition_table.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;

uint32_t saturate32(uint64_t value) { return uint32_t(std::min(value, kMax32)); }

// Sectors from first up to end (exclusive); 0 when end is not past first.
uint32_t sectorsUpTo(uint64_t first, uint64_t end) { return end <= first ? 0 : saturate32(end - first); }

bool isFileSystemCandidate(const FSCandidate& candidate) {
  return candidate.selected && !candidate.dl.isPartitionTable;
}

// Minimum and maximum are both 1, so the overlap check reserves exactly the table's sector and
// sizing cannot stretch the node into the gap behind it.
FSCandidate freshPartitionTableNode(uint32_t lba) {
  FSCandidate table;
  table.lba = lba;
  table.minSectors = 1;
  table.maxSectors = 1;
  table.dl.valid = true;
  table.dl.isPartitionTable = true;
  return table;
}

// The total a boot part states, or 0 when it states none that fits 32 bits.
uint32_t bootTotalSectors(const FSCandidate& node) {
  const BootParams& params = node.boot.params;
  if (params.kind == BootParams::kFat) return params.fat.totalSectors;
  if (params.kind == BootParams::kNtfs && params.ntfs.totalSectors <= kMax32) return uint32_t(params.ntfs.totalSectors);
  return 0;
}

}  // namespace

void CreateDLayout(DLayout& out, const DLayoutParameters& parameters) {
  out.clear();
  if (parameters.usesPartitionTables) addPartitionTableNodes(out, parameters);
  insertFileSystemNodes(out, parameters);
  sizeDLayoutNodes(out, parameters);
  if (parameters.usesPartitionTables) assignPartitionEntries(out, parameters);
}

FSCandidate* findOverlappingNode(const DLayout& layout, const FSCandidate& candidate) {
  // Half-open ranges sized by the minimum sizes, summed in 64 bits so a range near
  // the top of the 32-bit space cannot wrap around to the start.
  const uint64_t start = candidate.lba;
  const uint64_t end = start + candidate.minSectors;
  for (const FSCandidate& node : layout) {
    // Tables block their sector regardless of selection, while an unselected file system takes up
    // no room.
    if (!node.dl.isPartitionTable && !node.selected) continue;
    // A node at 63 with minSectors 100 covers 63 to 162, so a candidate starting at 163 does not
    // meet it.
    if (start < uint64_t(node.lba) + node.minSectors && node.lba < end) return const_cast<FSCandidate*>(&node);
  }
  return nullptr;
}

FSCandidate* addDLayoutNode(DLayout& layout, const FSCandidate& candidate, bool checkOverlap) {
  if (checkOverlap) {
    if (FSCandidate* overlapping = findOverlappingNode(layout, candidate)) return overlapping;
  }
  // The layout works on its own copy, so sizes and entries set later do not reach the caller's
  // candidate.
  FSCandidate node = candidate;
  node.dl.valid = true;
  layout.insert(node);
  return nullptr;
}

void addPartitionTableNodes(DLayout& layout, const DLayoutParameters& parameters) {
  // Sector 0 gets a table even when no candidate names one, because assignPartitionEntries needs a
  // table as the first node.
  addDLayoutNode(layout, freshPartitionTableNode(0), true);
  if (!parameters.fileSystems) return;
  for (const FSCandidate& candidate : *parameters.fileSystems) {
    if (!isFileSystemCandidate(candidate) || !candidate.part.present) continue;
    // Candidates listed in the same table meet the node already there, so the ignored result
    // simply means one node per table.
    addDLayoutNode(layout, freshPartitionTableNode(candidate.part.tableLba), true);
  }
}

void insertFileSystemNodes(DLayout& layout, const DLayoutParameters& parameters) {
  if (!parameters.fileSystems) return;
  for (const FSCandidate& candidate : *parameters.fileSystems) {
    if (!isFileSystemCandidate(candidate)) continue;
    // With minimum sizes, meeting a node already placed, table or file system, breaks an
    // invariant. With maximum sizes overlaps are expected, so the check is off and this cannot
    // throw.
    if (addDLayoutNode(layout, candidate, !parameters.useMaxSizes)) throw std::runtime_error("DL(86)");
  }
}

void sizeDLayoutNodes(DLayout& layout, const DLayoutParameters& parameters) {
  for (auto node = layout.begin(); node != layout.end(); ++node) {
    if (parameters.useMaxSizes) {
      // Maximum sizes ignore the neighbours, so a node may run over the next one.
      node->dl.sectors = node->maxSectors;
      continue;
    }
    const auto next = node + 1;
    // The room up to the next node; the last node is bounded only by its own maximum.
    uint32_t limit = next == layout.end() ? uint32_t(kMax32) : next->lba - node->lba;  // ordered: no wrap
    limit = std::min(limit, node->maxSectors);
    // The partition entry is believed before the boot sector, and each only if its size lies
    // between the minimum and the room. With a minimum of 500 and room for 1000, an entry of 1200
    // is passed over and a boot total of 900 is taken; if neither fits, the node fills all 1000.
    if (node->part.present && node->minSectors <= node->part.sectors && node->part.sectors <= limit) {
      node->dl.sectors = node->part.sectors;
      continue;
    }
    if (node->boot.present) {
      const uint32_t total = bootTotalSectors(*node);
      if (total != 0 && node->minSectors <= total && total <= limit) {
        node->dl.sectors = total;
        continue;
      }
    }
    node->dl.sectors = limit;
  }
}

// Walks the nodes in LBA order with current as the latest table passed, so each node is entered in
// the nearest table before it. Sizes must be final by now.
void assignPartitionEntries(DLayout& layout, const DLayoutParameters& parameters) {
  if (layout.empty()) throw std::runtime_error("DL(181)");
  auto current = layout.begin();
  if (!current->dl.valid || !current->dl.isPartitionTable) throw std::runtime_error("DL(183)");
  uint32_t extendedBase = 0;

  for (auto node = layout.begin() + 1; node != layout.end(); ++node) {
    if (!node->dl.valid) throw std::runtime_error("DL(186)");
    // Without partition evidence, or with an index past the four slots, -1 leaves the choice of
    // slot to addPartitionEntry.
    const int preferredSlot = node->part.present && node->part.entryIndex < 4 ? int(node->part.entryIndex) : -1;
    FSCandidate& table = *current;

    if (node->dl.isPartitionTable) {
      const bool fromFirstTable = table.lba == 0;
      uint8_t type = 0x0F;
      // The link from sector 0 spans the rest of the disk: with lastLba 9999, a table at 1000 gets
      // 9000 sectors. The sum is 64-bit so the highest LBA cannot wrap to 0.
      uint64_t end = uint64_t(parameters.lastLba) + 1;
      if (!fromFirstTable) {
        type = 0x05;
        // A link covers the next table and the logical volume behind it.
        const auto behind = node + 1;
        // For a table at 2000 followed by a volume of 500 sectors at 2063, the link ends at 2563
        // and is 563 sectors long. With nothing behind, it runs to the end of the disk.
        if (behind != layout.end() && behind->dl.valid) end = uint64_t(behind->lba) + behind->dl.sectors;
      }
      if (addPartitionEntry(table, type, node->lba, sectorsUpTo(node->lba, end), preferredSlot,
                            parameters.useMaxSizes)) {
        node->dl.parentLba = table.lba;
        // Read before the base is updated: with tables at 0, 1000 and 2000, the one at 1000 gets
        // extendedLba 0 and the one at 2000 gets 1000.
        node->dl.extendedLba = extendedBase;
        if (fromFirstTable) extendedBase = node->lba;
      }
      // The new table takes over even if its link was refused, so the nodes after it are entered
      // there.
      current = node;
      continue;
    }

    if (addPartitionEntry(table, expectedPartitionType(*node), node->lba, node->dl.sectors, preferredSlot,
                          parameters.useMaxSizes)) {
      node->dl.parentLba = table.lba;
    }
  }
}

bool addPartitionEntry(FSCandidate& tableNode, uint8_t type, uint32_t lba, uint32_t sectors, int preferredSlot,
                       bool allowSameStart) {
  *debugLog << "DL(135): fscode=" << unsigned(type) << ", LBA=" << lba << ", sectors=" << sectors << '\n';
  // Type 0 marks a free slot, so an entry stored with it would count as unused.
  if (type == 0) {
    *debugLog << "DL(137)\n";
    return false;
  }
  PartitionEntry* slots = tableNode.dl.entries;
  // Maximum-size layouts skip this test because their file systems may share a start.
  if (!allowSameStart) {
    for (int i = 0; i < 4; ++i) {
      if (slots[i].type != 0 && slots[i].startLba == lba) {
        *debugLog << "DL(145)\n";
        return false;
      }
    }
  }
  int slot = preferredSlot >= 0 && preferredSlot < 4 && slots[preferredSlot].type == 0 ? preferredSlot : -1;
  // Runs only when the preferred slot was absent or taken.
  for (int i = 0; slot < 0 && i < 4; ++i) {
    if (slots[i].type == 0) slot = i;
  }
  if (slot < 0) {
    *debugLog << "DL(171)\n";
    return false;
  }
  slots[slot].type = type;
  slots[slot].startLba = lba;
  slots[slot].sectors = sectors;
  return true;
}

void printDLayout(std::ostream& out, const DLayout& layout) {
  for (const FSCandidate& node : layout) {
    // Printed in 64 bits: a node of 0 sectors ends one before its start.
    out << "-> [[" << node.lba << ":" << int64_t(node.lba) + node.dl.sectors - 1 << "] ";
    // The mark negates the fixed text after it, so an invalid node reads "!dl.valid".
    if (!node.dl.valid) out << "!";
    out << "dl.valid " << "Sects:" << node.dl.sectors << " pLBA:" << node.dl.parentLba << " ";
    if (node.dl.isPartitionTable) {
      out << "(Partition Table):\n   ";
      for (const PartitionEntry& entry : node.dl.entries) {
        if (entry.type == 0) {
          out << "[[Unused]";
        } else {
          out << "[[" << partitionTypeName(entry.type) << " " << entry.startLba << ":"
              << int64_t(entry.startLba) + entry.sectors - 1 << "]";
        }
      }
    } else {
      out << "(" << partitionTypeName(expectedPartitionType(node)) << " File System)";
    }
    out << '\n';
  }
}

// A linear search, since the list is in order of discovery, not of LBA.
std::vector<SectorChange>::const_iterator findSectorChange(uint32_t lba, const std::vector<SectorChange>& changes) {
  return std::find_if(changes.begin(), changes.end(), [lba](const SectorChange& change) { return change.lba == lba; });
}

// The pointer leads into the list's own element, so it must not be used after the list grows or is
// emptied; the same holds for oldSectorOf.
const uint8_t* newSectorOf(uint32_t lba, const std::vector<SectorChange>& changes) {
  const auto change = findSectorChange(lba, changes);
  return change == changes.end() ? nullptr : change->newSector;
}

const uint8_t* oldSectorOf(uint32_t lba, const std::vector<SectorChange>& changes) {
  const auto change = findSectorChange(lba, changes);
  return change == changes.end() ? nullptr : change->oldSector;
}

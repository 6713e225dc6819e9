#include "tree/tree_parser.h"

#include <memory>
#include <utility>

#include "tree/progress_path.h"

namespace tree {

namespace {

// A directory level entered below the level a walk started on.
struct OpenLevel {
  MapPosition entry;            // the directory entry in the parent level
  ParserStatistics statistics;  // what its subtree counted so far
};

}  // namespace

Parser::~Parser() = default;

void Parser::setCallback(InterfaceCallback* callback) {
  map_->setCallback(callback);
  UsesInterfaceCallback::setCallback(callback);
}

void Parser::visitLevel(MapIterator&, const std::vector<std::string>&, ParserStatistics&) {}

void Parser::leaveDirectory(MapIterator&, ParserStatistics&) {}

bool Parser::shouldDescend(MapIterator&) { return true; }

void Parser::countFile(ParserCounts& counts, MapIterator& cursor) {
  counts.files += 1;
  counts.bytes += cursor.size();
}

void Parser::countFolder(ParserCounts& counts, MapIterator&) { counts.folders += 1; }

void Parser::countElement(ParserCounts& counts, MapIterator& cursor) {
  if (cursor.isDirectory()) {
    countFolder(counts, cursor);
  } else {
    countFile(counts, cursor);
  }
}

OwnedPointer<MapIterator> Parser::createIterator(const MapPosition& start, bool visibleOnly, bool directoriesOnly) {
  return map_->createIterator(start, visibleOnly, directoriesOnly);
}

void Parser::enterLevel(MapIterator& cursor, const std::vector<std::string>& path, ParserStatistics& statistics) {
  if (hasCallback()) {
    setText(InterfaceCallback::kMainText, progressPathText(path));
    check();
  }
  const MapPosition first = cursor.position();
  visitLevel(cursor, path, statistics);
  cursor.setPosition(first);
}

namespace {

// Back from a level onto the directory entry it was entered from.
void returnToEntry(MapIterator& cursor, const OpenLevel& level) {
  if (!cursor.up()) cursor.setPosition(level.entry);
}

}  // namespace

void Parser::walk(MapIterator& cursor, std::vector<std::string>& path, ParserStatistics& statistics) {
  const size_t startDepth = path.size();
  // Invariant at every point that may throw: the cursor stands in the level of the
  // last open level (the starting level when none is open) and path holds one
  // name per open level beyond startDepth.
  std::vector<OpenLevel> open;
  auto levelStatistics = [&]() -> ParserStatistics& { return open.empty() ? statistics : open.back().statistics; };

  try {
    enterLevel(cursor, path, statistics);
    bool onNewEntry = true;  // the entry under the cursor has not been looked at yet
    for (;;) {
      if (onNewEntry && cursor.isDirectory() && shouldDescend(cursor)) {
        const MapPosition entry = cursor.position();
        std::string name = cursor.name();
        if (cursor.down()) {
          open.push_back(OpenLevel{entry, ParserStatistics()});
          path.push_back(std::move(name));
          enterLevel(cursor, path, open.back().statistics);
          continue;  // onNewEntry stays true: the level's first entry is next
        }
        // Not enterable (link status TO, or nothing shown): its subtree counts nothing.
        ParserStatistics subtree;
        leaveDirectory(cursor, subtree);
        levelStatistics().add(subtree);
      }
      if (cursor.next()) {
        onNewEntry = true;
        continue;
      }
      if (open.empty()) break;
      // The level is done: back onto its directory entry in the parent level.
      OpenLevel done = std::move(open.back());
      open.pop_back();
      path.pop_back();
      returnToEntry(cursor, done);
      leaveDirectory(cursor, done.statistics);
      levelStatistics().add(done.statistics);
      onNewEntry = false;
    }
  } catch (const InterruptedException&) {
    // Leave every open level as a finished walk would, with the counts so far.
    while (!open.empty()) {
      OpenLevel done = std::move(open.back());
      open.pop_back();
      path.pop_back();
      returnToEntry(cursor, done);
      try {
        leaveDirectory(cursor, done.statistics);
      } catch (const InterruptedException&) {
        // Already cancelling.
      }
      levelStatistics().add(done.statistics);
    }
    path.resize(startDepth);
    throw InterruptedException();
  } catch (...) {
    path.resize(startDepth);
    throw;
  }
}

bool Parser::runWalk(MapIterator& cursor, ParserStatistics& statistics, FrTreeInterface* ui, const std::string& title) {
  if (!cursor.down()) return false;
  std::unique_ptr<InterfaceCallback> window;
  if (ui) window = ui->createProgress(title);
  const AttachedCallback attached(*this, window.get());
  std::vector<std::string> path;
  try {
    walk(cursor, path, statistics);
  } catch (const InterruptedException&) {
    // Cancel ends the walk quietly; what was done stays done.
  }
  return true;
}

}  // namespace tree

#include "tree/recover_walk.h"

#include "foundation/i18n.h"
#include "tree/report_lines.h"

#include <glib.h>

namespace tree {

namespace {

// Stands between the tree and the sink to learn whether the tree began the file:
// a tree may fail a file without beginFile, and the sink's part counter then still
// shows the parts of the file before.
class WatchedSink : public Recoverer {
 public:
  explicit WatchedSink(Recoverer* sink) : sink_(sink) {}

  void enterDirectory(const std::string& name, const std::vector<std::string>& parentPath) override {
    sink_->enterDirectory(name, parentPath);
  }
  void beginFile(const FileInfo& info, const std::vector<std::string>& directoryPath) override {
    began_ = true;
    sink_->beginFile(info, directoryPath);
  }
  void write(const void* data, uint32_t length) override { sink_->write(data, length); }
  void writeZeros(uint64_t length) override { sink_->writeZeros(length); }
  void endFile() override { sink_->endFile(); }

  bool wasSplit() const { return began_ && sink_->partCount() != 0; }

 private:
  Recoverer* sink_;
  bool began_ = false;
};

// The question box takes markup; a path may hold '<' or '&'.
std::string escapeMarkup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), gssize(text.size()));
  std::string result(escaped);
  g_free(escaped);
  return result;
}

}  // namespace

ParserRecover::ParserRecover(Map* map, std::ostream* report, Recoverer* recoverer, FrTreeInterface* ui)
    : ParserReport(map, report, false, ui), recoverer_(recoverer), untagger_(map, std::string()) {}

ParserRecover::~ParserRecover() = default;

void ParserRecover::run() {
  errorFiles_ = 0;
  splitFiles_ = 0;
  notWrittenFiles_ = 0;
  firstFailure_.clear();
  recovered_.zero();
  interrupted_ = false;
  held_.clear();
  pending_.str(std::string());
  lastFlush_ = std::chrono::steady_clock::now();
  // Only the folders made for this run's files.
  const uint64_t foldersBefore = recoverer_->madeFolderCount();
  struct FolderCount {
    ParserRecover& walk;
    uint64_t before;
    ~FolderCount() { walk.recovered_.folders = walk.recoverer_->madeFolderCount() - before; }
  } folderCount{*this, foldersBefore};
  // Hidden entries are never recovered, even when tagged.
  OwnedPointer<MapIterator> cursor = createIterator(topPosition, true, false);
  ParserStatistics statistics;
  std::vector<std::string> path;
  if (cursor->down()) {
    try {
      walk(*cursor, path, statistics);
      release(true, true);
    } catch (const InterruptedException&) {
      // The files written before the Cancel are settled all the same, so none is
      // reported whole before it reached the disk; nobody is asked any more.
      release(true, false);
      interrupted_ = true;
      writeInterrupted(*report());
    } catch (...) {
      // The report keeps what was done; the caller reports the failure.
      release(true, false);
      flushReport();
      throw;
    }
  }
  writeTotals(*report(), statistics.selected);
  // Read after the walk, which may have read folders for the first time.
  unreadDirectorySectors_ = map()->unreadDirectorySectors();
  if (unreadDirectorySectors_ != 0) *report() << '\n' << unreadDirectorySectorsText(unreadDirectorySectors_) << '\n';
  flushReport();
}

bool ParserRecover::shouldDescend(MapIterator& cursor) { return cursor.isSelected(); }

void ParserRecover::visitLevel(MapIterator& cursor, const std::vector<std::string>& path,
                               ParserStatistics& statistics) {
  ParserCounts level;  // the level's own tagged files and folders
  bool anyFile = false;
  do {
    if (!cursor.isSelected()) continue;
    if (cursor.isDirectory()) {
      // The walk enters it after the level; the sink only hears of it now.
      try {
        recoverer_->enterDirectory(cursor.name(), path);
      } catch (const Recoverer::Exception& failure) {
        if (firstFailure_.empty()) firstFailure_ = failure.what();
        writeOutAndAsk(failure);
      }
      countFolder(level, cursor);
      countFolder(statistics.selected, cursor);
      continue;
    }
    if (!anyFile) writeDirectoryHeader(pending_, path);
    anyFile = true;
    recoverFile(cursor, path, level);
    countFile(statistics.selected, cursor);
  } while (cursor.next());
  if (anyFile) writeLevelTotals(pending_, level);
}

void ParserRecover::recoverFile(MapIterator& cursor, const std::vector<std::string>& path, ParserCounts& level) {
  writeLine(pending_, cursor, false);
  WatchedSink sink(recoverer_);
  const size_t unsettledBefore = recoverer_->unsettledFiles();
  bool ok = false;
  HeldFile file{std::string(), cursor.position(), cursor.size(), false, false, false, false, std::string()};
  try {
    ok = cursor.recover(&sink, path);
  } catch (const Recoverer::Exception& failure) {
    noteFailure(file, failure);
    // No leaves the line without its newline, followed by the interruption block.
    writeOutAndAsk(failure);
    ok = false;
  }
  file.text = pending_.str();
  file.split = sink.wasSplit();
  file.ok = ok;
  file.unsettled = recoverer_->unsettledFiles() > unsettledBefore;
  held_.push_back(std::move(file));
  pending_.str(std::string());
  if (held_.back().split) ++splitFiles_;
  countFile(level, cursor);
  pending_.put('\n');
  release(false, true);
}

void ParserRecover::release(bool settleAll, bool ask) {
  while (!held_.empty()) {
    HeldFile& file = held_.front();
    bool failed = false;
    std::string message;
    int error = 0;
    if (file.unsettled) {
      if (!settleAll && !recoverer_->wantsSettling()) return;
      // Not known to be on disk until the sink says so, whatever leaves here.
      file.unsettled = false;
      const bool written = file.ok;
      file.ok = false;
      try {
        recoverer_->settleOldest();
        file.ok = written;
      } catch (const Recoverer::Exception& failure) {
        noteFailure(file, failure);
        failed = ask;
        message = failure.what();
        error = failure.error();
      }
    }
    writeHeld(file);
    held_.pop_front();
    // Asked once the file's line is written; No ends the walk with it reported.
    if (failed) writeOutAndAsk(Recoverer::Exception(message, error));
  }
  *report() << pending_.str();
  pending_.str(std::string());
  if (flushReport_ && std::chrono::steady_clock::now() - lastFlush_ >= kReportFlushInterval) flushReport();
}

void ParserRecover::noteFailure(HeldFile& file, const Recoverer::Exception& failure) {
  if (firstFailure_.empty()) firstFailure_ = failure.what();
  file.notWritten = !failure.fileLeft();
  file.cause = failure.error() != 0 ? g_strerror(failure.error()) : "";
}

bool ParserRecover::willAsk() const { return !dontAskAgain_ && ui(); }

void ParserRecover::writeOutAndAsk(const Recoverer::Exception& failure) {
  if (!willAsk()) return;
  // The user may leave the program at the question: the report holds every file
  // handled before it.
  release(true, true);
  flushReport();
  askToContinue(failure);
}

void ParserRecover::flushReport() {
  if (!flushReport_) return;
  lastFlush_ = std::chrono::steady_clock::now();
  flushReport_();
}

void ParserRecover::writeHeld(const HeldFile& file) {
  std::ostream& out = *report();
  out << file.text;
  if (file.split) out << _(" (split file)");
  if (file.ok) {
    recovered_.files += 1;
    recovered_.bytes += file.size;
    untagger_.run(file.position, false, ui());
  } else {
    out << _(" (recovered with errors)");
    ++errorFiles_;
  }
  if (file.notWritten) {
    out << " (" << _("not written");
    if (!file.cause.empty()) out << ": " << file.cause;
    out << ')';
    ++notWrittenFiles_;
  }
}

void ParserRecover::askToContinue(const Recoverer::Exception& failure) {
  if (dontAskAgain_ || !ui()) return;
  const std::string text = std::string(failure.what()) + "\n" + _("Do you want to continue?");
  const unsigned answer = ui()->message(true, escapeMarkup(text), true, _("_Don't ask me again"));
  if (!FrTreeInterface::answeredYes(answer)) throw InterruptedException();
  dontAskAgain_ = FrTreeInterface::checkBoxTicked(answer);
}

}  // namespace tree

#pragma once
// Where output goes. The record of the clone target chosen on the drives page, the
// services the dialogs that write output reach through it, and the test every
// output path passes: nothing is written onto the media being recovered unless the
// user says so, because every write there may destroy what is being saved.
#include <string>

class DescriptionList;
class DrivesVFS;
class FrTreeInterface;
class ScanState;

class Destination {
 public:
  // None of the pointers is owned; each may be null.
  Destination(FrTreeInterface* ui, ScanState* scanState, DescriptionList* descriptions, DrivesVFS* vfs);

  FrTreeInterface* ui() const { return ui_; }
  // The state whose source the output must keep off.
  ScanState* scanState() const { return scanState_; }
  DescriptionList* descriptions() const { return descriptions_; }
  DrivesVFS* drivesVFS() const { return vfs_; }

  // The chosen clone target: its description string, its label and the path of its
  // row in the drive selector; all empty when none is chosen.
  std::string& description() { return description_; }
  std::string& label() { return label_; }
  std::string& treePath() { return treePath_; }
  void set(const std::string& description, const std::string& label, const std::string& treePath);
  void clear();

  // The common reports of output and input failures.
  void reportCannotWrite(const std::string& path) const;
  void reportCannotRead(const std::string& path) const;

  // The test the folder and file chooser makes of every name the user accepts: true
  // when the path is off the source (or no source is chosen), or when the user
  // confirms writing onto it.
  bool validate(const std::string& path) const;

 private:
  FrTreeInterface* ui_;
  ScanState* scanState_;
  DescriptionList* descriptions_;
  DrivesVFS* vfs_;
  std::string description_;
  std::string label_;
  std::string treePath_;
};

// The warning asked before anything is written onto the source media; true only
// when the user answers Yes. Without a ui nobody can confirm: false.
bool confirmWriteToSource(FrTreeInterface* ui);

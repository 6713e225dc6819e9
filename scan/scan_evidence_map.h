#pragma once
// The evidence of one kind, ordered by the sector where it was found, with the part
// of a map's interface the program uses. A scan of a large disk finds tens of
// millions of directory runs, so the entries sit in blocks of a deque, each one
// its key and its record only: no tree node and no heap block per entry, and no
// reallocation that copies them all while a scan grows them. The scanners and the
// loader add them in ascending order, which appends; an entry added below the last
// one shifts those after it, as does an erase in the middle (both rare).
//
// Like a std::map, it holds one entry per sector: adding at a sector already taken
// keeps the old entry. Unlike one, adding or erasing invalidates iterators.
#include "scan/scan_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <utility>

class ScanEvidenceMap {
 public:
  using key_type = uint32_t;
  using mapped_type = ScanEvidence;
  using value_type = std::pair<uint32_t, ScanEvidence>;
  using size_type = size_t;

 private:
  using Storage = std::deque<value_type>;

 public:
  using iterator = Storage::iterator;
  using const_iterator = Storage::const_iterator;
  using reverse_iterator = Storage::reverse_iterator;
  using const_reverse_iterator = Storage::const_reverse_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const_iterator cbegin() const { return entries_.cbegin(); }
  const_iterator cend() const { return entries_.cend(); }
  reverse_iterator rbegin() { return entries_.rbegin(); }
  reverse_iterator rend() { return entries_.rend(); }
  const_reverse_iterator rbegin() const { return entries_.rbegin(); }
  const_reverse_iterator rend() const { return entries_.rend(); }

  size_type size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Gives the blocks back as well.
  void clear() { Storage().swap(entries_); }
  void swap(ScanEvidenceMap& other) noexcept { entries_.swap(other.entries_); }

  iterator lower_bound(uint32_t key) { return std::lower_bound(begin(), end(), key, keyBelow); }
  const_iterator lower_bound(uint32_t key) const { return std::lower_bound(begin(), end(), key, keyBelow); }
  iterator upper_bound(uint32_t key) { return std::upper_bound(begin(), end(), key, belowKey); }
  const_iterator upper_bound(uint32_t key) const { return std::upper_bound(begin(), end(), key, belowKey); }
  iterator find(uint32_t key) {
    const iterator at = lower_bound(key);
    return at != end() && at->first == key ? at : end();
  }
  const_iterator find(uint32_t key) const {
    const const_iterator at = lower_bound(key);
    return at != end() && at->first == key ? at : end();
  }
  size_type count(uint32_t key) const { return find(key) != end() ? 1 : 0; }
  ScanEvidence& at(uint32_t key) {
    const iterator found = find(key);
    if (found == end()) throw std::out_of_range("ScanEvidenceMap::at");
    return found->second;
  }
  const ScanEvidence& at(uint32_t key) const {
    const const_iterator found = find(key);
    if (found == end()) throw std::out_of_range("ScanEvidenceMap::at");
    return found->second;
  }
  ScanEvidence& operator[](uint32_t key) { return emplace(key, ScanEvidence()).first->second; }

  // The entry at the key: the one already there (false) or the new one (true).
  std::pair<iterator, bool> emplace(uint32_t key, const ScanEvidence& evidence) {
    if (entries_.empty() || entries_.back().first < key) {
      entries_.emplace_back(key, evidence);
      return {std::prev(end()), true};
    }
    const iterator at = lower_bound(key);
    if (at != end() && at->first == key) return {at, false};
    return {entries_.emplace(at, key, evidence), true};
  }
  std::pair<iterator, bool> insert(const value_type& entry) { return emplace(entry.first, entry.second); }
  // The hint is not needed: appending is what is cheap.
  iterator emplace_hint(const_iterator, uint32_t key, const ScanEvidence& evidence) {
    return emplace(key, evidence).first;
  }

  iterator erase(const_iterator at) { return entries_.erase(at); }
  iterator erase(const_iterator first, const_iterator last) { return entries_.erase(first, last); }
  size_type erase(uint32_t key) {
    const iterator at = find(key);
    if (at == end()) return 0;
    entries_.erase(at);
    return 1;
  }

 private:
  static bool keyBelow(const value_type& entry, uint32_t key) { return entry.first < key; }
  static bool belowKey(uint32_t key, const value_type& entry) { return key < entry.first; }

  Storage entries_;
};

inline void swap(ScanEvidenceMap& a, ScanEvidenceMap& b) noexcept { a.swap(b); }

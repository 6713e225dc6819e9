#pragma once
// The text written in place of data that could not be read, so a copy keeps its
// size and its readable data stays in place, and the recognition of that text.
#include <cstdint>

namespace tree {

// The fill text: 12 ASCII bytes, no terminator.
constexpr char kUnreadableText[] = "(unreadable)";
constexpr uint64_t kUnreadableTextLength = sizeof kUnreadableText - 1;

// Writes `length` bytes: the text repeated, the last copy cut.
void fillUnreadable(void* buffer, uint64_t length);

// True exactly when the `length` bytes are what fillUnreadable writes for that
// length (so an empty range is true).
bool isUnreadableFill(const void* buffer, uint64_t length);

}  // namespace tree

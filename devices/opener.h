#pragma once
// Turns a description string into an open source or destination. Every failure
// shows exactly one error box (through ui, when there is one; always in the debug
// log) and gives null; nothing is thrown. The box names the description's id and
// says why: the key and value refused, or the component that could not be opened
// with the system's words for it.
#include "devices/reader.h"

#include <memory>
#include <string>

class DescriptionList;
class FrTreeInterface;

// Opens a device, an image file or a software drive. Component ids are looked up
// among the list's "id" values first, otherwise taken as image file paths; the list
// may be null. Top-level callers pass depth 0. On failure, why (when not null)
// receives the reason the box shows, as plain text.
std::unique_ptr<dt::Reader> openReader(const DescriptionList* list, const char* description, FrTreeInterface* ui,
                                       int depth, std::string* why = nullptr);

// Opens a device for reading and writing, or an image file for writing (created
// when missing, never truncated). Software drives and folders cannot be written.
std::unique_ptr<dt::Writer> openWriter(const char* description, FrTreeInterface* ui);

// The error box "Cannot initialize <what>", with the reason in parentheses on a
// second line when there is one. Both texts are plain text, not markup.
void reportInitError(const char* what, const char* reason, FrTreeInterface* ui);

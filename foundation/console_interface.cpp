/*
 * Turns user-interface messages into plain text on a stream and answers questions from a queue
 * filled beforehand, so no window is needed. A message passes through stripMarkup, is recorded and
 * printed, and a question then takes the oldest queued answer. Progress sinks print to the same
 * stream, which they hold by reference, so it must outlive them.
 */
#include "foundation/console_interface.h"

#include <glib.h>

#include <cstdlib>
#include <iostream>

namespace {

// Appends the character an entity body ("amp", "#38", "#x26") stands for; false when
// it is not one we know.
bool decodeEntity(const std::string& body, std::string& out) {
  static const struct {
    const char* name;
    char character;
  } kNamed[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& entity : kNamed) {
    if (body == entity.name) {
      out += entity.character;
      return true;
    }
  }
  if (body.size() < 2 || body[0] != '#') return false;
  const bool hex = body[1] == 'x' || body[1] == 'X';
  const std::string digits = body.substr(hex ? 2 : 1);
  // Eight digits at most keep the value within 32 bits even in base 16, so the cast to gunichar
  // below loses nothing. For "#x26" the digits are "26", which in base 16 give 38, the "&".
  if (digits.empty() || digits.size() > 8) return false;
  char* stop = nullptr;
  const unsigned long code = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
  // Zero gets its own test because g_unichar_validate accepts it, and it would put a NUL into the
  // text.
  if (*stop != '\0' || !g_unichar_validate(gunichar(code)) || code == 0) return false;
  char utf8[6];
  out.append(utf8, size_t(g_unichar_to_utf8(gunichar(code), utf8)));
  return true;
}

std::string withoutAccessKeyMark(const char* label) {
  std::string text;
  for (const char* p = label; *p; ++p) {
    if (*p != '_') text += *p;
  }
  return text;
}

}  // namespace

std::string stripMarkup(const std::string& markup) {
  std::string text;
  size_t i = 0;
  while (i < markup.size()) {
    const char c = markup[i];
    if (c == '<') {
      const size_t close = markup.find('>', i);
      // A tag that is never closed swallows the rest of the text.
      i = close == std::string::npos ? markup.size() : close + 1;
    } else if (c == '&') {
      const size_t semicolon = markup.find(';', i);
      if (semicolon != std::string::npos && semicolon - i <= 10 &&
          decodeEntity(markup.substr(i + 1, semicolon - i - 1), text)) {
        // Scanning goes on after the semicolon, so a decoded character is not read again:
        // "&amp;lt;" gives "&lt;".
        i = semicolon + 1;
      } else {
        text += c;
        ++i;
      }
    } else {
      text += c;
      ++i;
    }
  }
  return text;
}

ConsoleProgress::ConsoleProgress(std::ostream& out, uint64_t checksBeforeCancel)
    : out_(out), checksBeforeCancel_(checksBeforeCancel) {}

void ConsoleProgress::check() {
  // With a limit of 2, two checks pass and the third throws; cancelled_ then stays set, so later
  // checks throw too.
  if (checks_ >= checksBeforeCancel_) cancelled_ = true;
  if (cancelled_) throw InterruptedException();
  ++checks_;
}

void ConsoleProgress::setText(uint64_t kind, const std::string& text) {
  if (kind == kTitle) {
    out_ << "== " << text << " ==\n";
  } else if (kind == kMainText || kind == kSecondText) {
    out_ << text << '\n';
  }
}

void ConsoleProgress::setValue(uint64_t kind, uint64_t value) {
  if (kind == kSetPosition) {
    position_ = value;
  } else if (kind == kAddToPosition) {
    position_ += value;
  }
}

ConsoleInterface::ConsoleInterface() : out_(std::cerr) {}

ConsoleInterface::ConsoleInterface(std::ostream& out) : out_(out) {}

void ConsoleInterface::addAnswer(bool yes, bool checkBoxTicked) {
  answers_.push_back(Answer{yes, checkBoxTicked});
}

unsigned ConsoleInterface::message(bool question, const std::string& markup, bool defaultNo,
                                   const char* checkLabel) {
  const std::string text = stripMarkup(markup);
  shown_.push_back(text);
  if (!question) {
    out_ << "Error: " << text << '\n';
    return 0;
  }
  Answer answer{true, false};
  if (!answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
  }
  out_ << text << (defaultNo ? " [y/N] " : " [Y/n] ") << (answer.yes ? "yes" : "no") << '\n';
  // Yes is 0 and No is 1; a ticked box is added as a flag on top.
  unsigned result = answer.yes ? 0 : 1;
  if (checkLabel) {
    out_ << (answer.checkBoxTicked ? "[x] " : "[ ] ") << withoutAccessKeyMark(checkLabel) << '\n';
    if (answer.checkBoxTicked) result |= kCheckBoxTicked;
  }
  return result;
}

std::unique_ptr<InterfaceCallback> ConsoleInterface::createProgress(const std::string& title) {
  // The limit is copied here, so a later setChecksBeforeCancel leaves this sink as it is.
  std::unique_ptr<InterfaceCallback> progress(new ConsoleProgress(out_, checksBeforeCancel_));
  progress->setText(InterfaceCallback::kTitle, title);
  return progress;
}

/*
 * Escapes control bytes in text meant for people and cuts long values for messages. The public
 * functions scan with HasControl first and return a plain copy when nothing needs escaping;
 * otherwise AppendShown builds the result.
 */
#include "host/core/shown_text.h"

namespace nuvhost {

namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7f;
constexpr char kHexDigits[] = "0123456789abcdef";

// Bytes from 0x80 up do not count as controls, so UTF-8 sequences pass through whole.
bool IsControl(unsigned char ch) { return ch < kFirstPrintable || ch == kDelete; }

void AppendShown(std::string& out, std::string_view text, bool keep_lines) {
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (!IsControl(byte) || (keep_lines && ch == '\n')) {
      out.push_back(ch);
      continue;
    }
    out += "\\x";
    // High half first: byte 0x1b gives 1, then b, shown as \x1b.
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0xf]);
  }
}

bool HasControl(std::string_view text, bool keep_lines) {
  for (char ch : text) {
    if (IsControl(static_cast<unsigned char>(ch)) && !(keep_lines && ch == '\n')) return true;
  }
  return false;
}

// Where to cut `text` at or before `length` bytes without splitting a UTF-8
// sequence (continuation bytes are 10xxxxxx).
std::size_t CutPoint(std::string_view text, std::size_t length) {
  // Reads text[length], so length must be below the text's size; Excerpt's size test ensures it.
  // With a two-byte character at 59 and 60, a cut at 60 moves back to 59.
  std::size_t cut = length;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::string ShowControls(std::string_view text) {
  if (!HasControl(text, false)) return std::string(text);
  std::string out;
  AppendShown(out, text, false);
  return out;
}

std::string ShowControlsKeepingLines(std::string_view text) {
  if (!HasControl(text, true)) return std::string(text);
  std::string out;
  AppendShown(out, text, true);
  return out;
}

std::string Excerpt(std::string_view value) {
  if (value.size() <= kExcerptLength) return ShowControls(value);
  std::string out;
  AppendShown(out, value.substr(0, CutPoint(value, kExcerptLength)), false);
  out += "... (" + std::to_string(value.size()) + " bytes)";
  return out;
}

}  // namespace nuvhost

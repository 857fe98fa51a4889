/*
 * Checks, cuts, repairs and escapes UTF-8 byte strings, all built on Utf8CharLength, which
 * measures one well-formed character at a byte offset or returns 0. IsUtf8, ValidUtf8 and
 * ConsoleText walk a string character by character with it. Utf8Prefix looks only at
 * continuation-byte bits to find a boundary.
 */
#include "record/utf8.h"

#include <cstdio>

namespace record {

size_t Utf8CharLength(std::string_view text, size_t at) {
  // Reads past the end yield 0, which is never a continuation byte, so a character cut short by
  // the end of the text fails the tail checks instead of reading out of bounds.
  const auto byte = [&](size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const unsigned lead = byte(0);
  if (at >= text.size()) return 0;
  if (lead < 0x80) return 1;
  const auto tail = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  const unsigned second = byte(1);
  if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const bool ok = lead == 0xE0   ? second >= 0xA0 && second <= 0xBF
                    : lead == 0xED ? second >= 0x80 && second <= 0x9F
                                   : tail(1);
    return ok && tail(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const bool ok = lead == 0xF0   ? second >= 0x90 && second <= 0xBF
                    : lead == 0xF4 ? second >= 0x80 && second <= 0x8F
                                   : tail(1);
    return ok && tail(2) && tail(3) ? 4 : 0;
  }
  // Reached for leads 0x80 to 0xC1 and 0xF5 to 0xFF: stray continuation bytes, overlong two-byte
  // leads and leads past U+10FFFF.
  return 0;
}

bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    // ASCII runs are the common case: skip them without decoding.
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const size_t length = Utf8CharLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string_view Utf8Prefix(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // Never cuts inside a character, but does not check validity. For C3 A9 with bytes 1, text[1] is
  // a continuation byte, so end backs to 0 and the prefix is empty.
  size_t end = bytes;
  // Back over continuation bytes to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

std::string ValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8CharLength(text, at);
    if (length == 0) {
      // One U+FFFD per bad byte, then a fresh start at the next byte, so a cut-short E2 82 becomes
      // two replacements.
      valid += "\xEF\xBF\xBD";
      ++at;
    } else {
      valid.append(text, at, length);
      at += length;
    }
  }
  return valid;
}

std::string ConsoleText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  char escaped[16];
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8CharLength(text, at);
    const auto lead = static_cast<unsigned char>(text[at]);
    // Bytes that are not UTF-8 advance by one, so each is escaped on its own.
    if (length == 0 || (length == 1 && (lead < 0x20 || lead == 0x7F))) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", lead);
      shown += escaped;
      at += length == 0 ? 1 : length;
      continue;
    }
    unsigned code = lead;
    if (length > 1) {
      // Keeps the lead's payload bits with a mask of 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 80
      // AE gives 0x02, then 0x80, then 0x202E.
      code = lead & (0xFF >> (length + 1));
      for (size_t i = 1; i < length; ++i)
        code = code << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    const bool hidden = (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E ||
                        code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
                        (code >= 0x2066 && code <= 0x2069);
    if (hidden) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
      shown += escaped;
    } else {
      shown.append(text, at, length);
    }
    at += length;
  }
  return shown;
}

}  // namespace record

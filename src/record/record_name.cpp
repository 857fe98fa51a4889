/*
 * Builds the tool's record file names and recognises them. RecordFileName joins the prefix, the
 * host made into plain characters, the stamp, an optional "-N" and the extension. IsRecordFileName
 * strips the prefix and extension, then accepts the middle either as host and stamp or as host,
 * stamp and a "-N" suffix. The host may itself hold '-', since Plain allows it.
 */
#include "record/record_name.h"

#include <algorithm>

namespace record {

namespace {

constexpr std::string_view kPrefix = "tapcal-";
constexpr std::string_view kExtension = ".jsonl";
constexpr std::string_view kStampShape = "-DDDDDDDD-DDDDDD";

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

bool Plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || Digit(c) || c == '-' || c == '_';
}

// "<host>-YYYYMMDD-HHMMSS" with a host of plain characters.
bool HostAndStamp(std::string_view text) {
  // At least one host character is required. In "pc-20261212-151413" the last 16 characters are
  // the stamp and "pc" is the host.
  if (text.size() <= kStampShape.size()) return false;
  const std::string_view host = text.substr(0, text.size() - kStampShape.size());
  const std::string_view stamp = text.substr(host.size());
  for (size_t i = 0; i < stamp.size(); ++i)
    if (kStampShape[i] == 'D' ? !Digit(stamp[i]) : stamp[i] != kStampShape[i]) return false;
  return std::all_of(host.begin(), host.end(), Plain);
}

}  // namespace

std::string FileNamePart(std::string_view host) {
  std::string part;
  for (char c : host)
    part += Plain(c) ? c : '_';
  // Only an empty host gives "unknown"; every other byte maps to one character.
  return part.empty() ? "unknown" : part;
}

std::string RecordFileName(std::string_view host, std::string_view stamp, int n) {
  std::string name = std::string(kPrefix) + FileNamePart(host) + "-" + std::string(stamp);
  // Piece by piece: GCC 12 misreads a C string put before a std::string (-Wrestrict).
  if (n > 1) {
    name += '-';
    name += std::to_string(n);
  }
  name += kExtension;
  return name;
}

bool IsRecordFileName(std::string_view name) {
  if (name.size() <= kPrefix.size() + kExtension.size() ||
      name.substr(0, kPrefix.size()) != kPrefix ||
      name.substr(name.size() - kExtension.size()) != kExtension)
    return false;
  const std::string_view middle =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kExtension.size());
  if (HostAndStamp(middle)) return true;
  // "-N", N from 2, after the stamp.
  const size_t dash = middle.rfind('-');
  // A middle with no dash, or one ending in a dash, cannot carry "-N".
  if (dash == std::string_view::npos || dash + 1 >= middle.size()) return false;
  const std::string_view n = middle.substr(dash + 1);
  // Leading zeros and "1" are refused, since RecordFileName writes only n from 2 with no padding.
  if (!std::all_of(n.begin(), n.end(), Digit) || n[0] == '0' || n == "1") return false;
  return HostAndStamp(middle.substr(0, dash));
}

}  // namespace record

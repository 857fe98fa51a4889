/*
 * Converts text to UTF-8 in two passes: each Windows call is first asked for the size it needs,
 * then fills a buffer of that size. ANSI text goes through UTF-16 on its way.
 */
#include <windows.h>

#include <vector>

#include "platform/system_text.h"

namespace platform {

std::string WideToUtf8(const wchar_t* wide, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return "";
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
  return text;
}

// Returns early because a zero-length input makes the size query fail, which would otherwise give
// "" only by accident.
std::string SystemTextToUtf8(const std::string& text) {
  if (text.empty()) return text;
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return "";
  std::vector<wchar_t> wide(static_cast<size_t>(length));
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return WideToUtf8(wide.data(), length);
}

}  // namespace platform

/*
 * Narrow system text passes through unchanged, already taken as UTF-8.
 */
#include "platform/system_text.h"

namespace platform {

std::string SystemTextToUtf8(const std::string& text) {
  return text;
}

}  // namespace platform

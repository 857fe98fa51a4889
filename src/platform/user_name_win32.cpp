#include <windows.h>

#include "platform/system_text.h"
#include "platform/user_name.h"

namespace platform {

std::string CurrentUserName() {
  // The wide call: the narrow one gives the name in the ANSI code page, which is not UTF-8 and
  // loses the letters that code page lacks.
  wchar_t name[257];  // UNLEN + 1
  DWORD size = sizeof name / sizeof name[0];
  if (!GetUserNameW(name, &size) || size == 0) return "";
  return WideToUtf8(name, static_cast<int>(size) - 1);  // without the terminating zero
}

}  // namespace platform

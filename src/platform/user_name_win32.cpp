#include <windows.h>

#include "platform/user_name.h"

namespace platform {

std::string CurrentUserName() {
  char name[257];  // UNLEN + 1
  DWORD size = sizeof name;
  if (!GetUserNameA(name, &size)) return "";
  return name;
}

}  // namespace platform

#include <windows.h>

#include "platform/registry.h"

namespace {

enum class ValueRead { Missing, Read, Unusable };

ValueRead ReadValue(REGSAM view, const char* keyPath, const char* valueName, char* buffer,
                    DWORD size) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
    return ValueRead::Missing;
  DWORD length = size;
  // The value's type is not looked at. A value that does not fit is ERROR_MORE_DATA.
  LONG result =
      RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &length);
  RegCloseKey(key);
  if (result == ERROR_FILE_NOT_FOUND) return ValueRead::Missing;
  if (result != ERROR_SUCCESS) return ValueRead::Unusable;
  // A value stored without its terminating NUL comes back without one; it must still fit.
  if (length > 0 && buffer[length - 1] == '\0') return ValueRead::Read;
  if (length >= size) return ValueRead::Unusable;
  buffer[length] = '\0';
  return ValueRead::Read;
}

}  // namespace

namespace platform {

bool ReadMachineRegistryString(const char* keyPath, const char* valueName, char* buffer,
                               size_t size) {
  if (size == 0 || size > MAXDWORD) return false;
  DWORD bufferSize = static_cast<DWORD>(size);
#ifdef _WIN64
  // The instrument's installers are 32-bit, as its vendor libraries are: their values live in the
  // 32-bit view, which is also the one the 32-bit build reads. A value found there, even one that
  // cannot be used, is the installation's; only a missing one sends us to the 64-bit view.
  ValueRead read = ReadValue(KEY_WOW64_32KEY, keyPath, valueName, buffer, bufferSize);
  if (read == ValueRead::Missing)
    read = ReadValue(KEY_WOW64_64KEY, keyPath, valueName, buffer, bufferSize);
#else
  ValueRead read = ReadValue(0, keyPath, valueName, buffer, bufferSize);
#endif
  return read == ValueRead::Read;
}

}  // namespace platform

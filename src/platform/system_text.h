// Text the system hands over in its narrow character set, as UTF-8 for the record: on Windows the
// host name and the paths the narrow calls give are in the ANSI code page; elsewhere they are
// bytes already meant as UTF-8.
#pragma once

#include <string>

namespace platform {

std::string SystemTextToUtf8(const std::string& text);

#ifdef _WIN32
// `length` wide characters (UTF-16) as UTF-8; "" when they cannot be converted.
std::string WideToUtf8(const wchar_t* text, int length);
#endif

}  // namespace platform

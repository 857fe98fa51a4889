// The small text helpers both verdicts (a calibration's and a check's) write their sentences with.
#pragma once

#include <cstdio>
#include <string>

namespace record::words {

// printf into a string: the verdicts' sentences are short.
std::string Format(const char* format, auto... values) {
  char text[300];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// "calibration_failed" as "calibration failed".
inline std::string Words(std::string name) {
  for (char& c : name)
    if (c == '_') c = ' ';
  return name;
}

}  // namespace record::words

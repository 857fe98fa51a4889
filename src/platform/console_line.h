// The tool's console: its messages on standard output, printf-style, and the side lines it writes
// on standard error (a record or report that cannot be written). A side line never breaks a line
// that the console has begun, such as "Stabilizing CCD...."; it waits for the line to end.
// Safe to call from any thread.
#pragma once

#include <cstdio>  // on MinGW, which printf the format attribute means
#include <string>

#if defined(__MINGW_PRINTF_FORMAT)
#define TAPCAL_PRINTF_FORMAT __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#elif defined(__GNUC__)
#define TAPCAL_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define TAPCAL_PRINTF_FORMAT
#endif

namespace platform {

// As printf to standard output; remembers whether the text ended its line.
void Print(const char* format, ...) TAPCAL_PRINTF_FORMAT;

// `line` and a line end on standard error, at the start of a console line: at once when the
// console is at one, else as soon as its line ends.
void PrintAside(const std::string& line);

// At the end of the run: side lines still waiting for a line that will not end are written on a
// line of their own.
void EndAsides();

}  // namespace platform

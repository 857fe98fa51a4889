/*
 * Print writes printf-style text to standard output and records in lineOpen whether it stopped
 * mid-line. PrintAside queues a line for standard error and writes the queue at once only when the
 * console line is closed. Otherwise the queue is written by Print after its next text that ends
 * with a newline, or by EndAsides after it breaks the open line. The queue is shared between
 * threads under asidesMutex.
 */
#include "platform/console_line.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// The console's last text did not end its line.
std::atomic<bool> lineOpen{false};

std::mutex asidesMutex;
std::vector<std::string> asides;  // waiting for the console line to end
std::atomic<bool> asidesWaiting{false};

void WriteAsides(bool breakLine) {
  std::lock_guard lock(asidesMutex);
  if (asides.empty()) return;
  std::fflush(stdout);  // what the console shows comes first
  if (breakLine) std::fputc('\n', stderr);
  for (const std::string& line : asides)
    std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  asides.clear();
  asidesWaiting = false;
}

}  // namespace

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char text[256];
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  std::string longer;
  const char* out = text;
  // vsnprintf returns the full length without the terminator: 300 characters overflow the 256
  // bytes, so the copied argument list formats them again into 301 bytes.
  if (static_cast<size_t>(length) >= sizeof text) {
    longer.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(longer.data(), longer.size(), format, again);
    out = longer.data();
  }
  va_end(again);
  std::fwrite(out, 1, static_cast<size_t>(length), stdout);
  if (length > 0) lineOpen = out[length - 1] != '\n';
  if (!lineOpen && asidesWaiting) WriteAsides(false);
}

void PrintAside(const std::string& line) {
  {
    std::lock_guard lock(asidesMutex);
    asides.push_back(line);
    asidesWaiting = true;
  }
  if (!lineOpen) WriteAsides(false);
}

void EndAsides() {
  if (asidesWaiting) WriteAsides(lineOpen);
}

}  // namespace platform

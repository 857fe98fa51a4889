// Keys on Win32: _kbhit and _getch on a console. When standard input is not a console (a pipe or
// a file) its bytes are the keys: _kbhit never sees them, and a pipe cannot be tested without
// blocking everywhere (Wine does not support PeekNamedPipe on an anonymous pipe), so a reader
// thread takes them as they come. At end of input a key is always waiting and reads as Escape.
//
// The reader is a thread of the system's own, its handle closed at once, not a detached
// std::thread: this toolchain's threads library, detaching a thread that has just ended, frees its
// record while the thread's last steps on the way out still use it, and two threads can end up
// with one identity (the display worker's join then threw). At end of input the reader ends at
// once, so that race was there to be lost.
#include <conio.h>
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/console.h"

namespace {

struct InputBytes {
  HANDLE source = nullptr;
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<unsigned char> keys;
  bool ended = false;
};

bool initialised = false;
bool console = false;
InputBytes* input = nullptr;  // never freed: the reader may still wait in ReadFile at exit

DWORD WINAPI ReadInput(LPVOID parameter) {
  auto* bytes = static_cast<InputBytes*>(parameter);
  for (;;) {
    unsigned char key;
    DWORD got = 0;
    // A closed pipe ends with ERROR_BROKEN_PIPE on Windows and with 0 bytes under Wine; a file
    // ends with 0 bytes on both.
    bool read = ReadFile(bytes->source, &key, 1, &got, nullptr) && got == 1;
    std::lock_guard lock(bytes->mutex);
    if (read)
      bytes->keys.push_back(key);
    else
      bytes->ended = true;
    bytes->arrived.notify_all();
    if (!read) return 0;
  }
}

void Initialise() {
  if (initialised) return;
  initialised = true;
  HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  console = handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
  if (console) return;
  input = new InputBytes;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    input->ended = true;
    return;
  }
  input->source = handle;
  if (HANDLE reader = CreateThread(nullptr, 0, ReadInput, input, 0, nullptr))
    CloseHandle(reader);
  else
    input->ended = true;
}

}  // namespace

namespace platform {

void OpenKeyboard() {
  Initialise();
}

bool KeyWaiting() {
  Initialise();
  if (console) return _kbhit() != 0;
  std::lock_guard lock(input->mutex);
  return input->ended || !input->keys.empty();
}

int ReadKey() {
  Initialise();
  if (console) return _getch() & 0xFF;
  std::unique_lock lock(input->mutex);
  input->arrived.wait(lock, [] { return input->ended || !input->keys.empty(); });
  if (input->keys.empty()) return kEscapeKey;
  int key = input->keys.front();
  input->keys.pop_front();
  return key;
}

bool InputIsTerminal() {
  HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace platform

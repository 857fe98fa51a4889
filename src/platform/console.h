// Console keys: a non-blocking test and an unbuffered read without echo.
//
// On a terminal the first call puts it in non-canonical mode without echo; the mode is restored at
// exit and on SIGINT, SIGTERM, SIGHUP and SIGQUIT. When standard input is a pipe or a file its
// bytes are the keys, and at end of input a key is always waiting and reads as Escape (27), so a
// run without input ends.
#pragma once

namespace platform {

inline constexpr int kEscapeKey = 27;

// Takes the keyboard at start-up, so that keys pressed before the first key test are not echoed
// either. The key calls take it themselves when this was not called.
void OpenKeyboard();

// True when a key can be read without waiting.
bool KeyWaiting();

// Reads one key code (0..255); waits for one when none is waiting.
int ReadKey();

// True when standard input is a console or terminal, where a person can answer a question; false
// for a pipe, a file or none. Changes nothing of the keyboard's mode.
bool InputIsTerminal();

}  // namespace platform

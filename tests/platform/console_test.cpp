// The console is process-wide state on standard input, so each case runs in a child process.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "platform/console.h"

namespace {

// Runs `body` in a child whose standard input is `inputFd`; returns its exit code.
template <typename Body>
int InChild(int inputFd, Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inputFd, STDIN_FILENO);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConsoleTest, PipeBytesAreKeysAndEndOfInputIsEscape) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "/*1", 3), 3);
  close(fds[1]);
  int code = InChild(fds[0], [] {
    if (!platform::KeyWaiting() || platform::ReadKey() != '/') return 1;
    if (platform::ReadKey() != '*' || platform::ReadKey() != '1') return 2;
    // At end of input a key is always waiting, and every read gives Escape.
    for (int i = 0; i < 3; ++i)
      if (!platform::KeyWaiting() || platform::ReadKey() != platform::kEscapeKey) return 3;
    return 0;
  });
  close(fds[0]);
  EXPECT_EQ(code, 0);
}

TEST(ConsoleTest, NoKeyWaitingOnAnOpenEmptyPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int code = InChild(fds[0], [] { return platform::KeyWaiting() ? 1 : 0; });
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(code, 0);
}

TEST(ConsoleTest, TerminalReadsWithoutEchoAndIsRestoredAtExit) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  ASSERT_EQ(write(master, "q", 1), 1);
  int code = InChild(slave, [] {
    if (platform::ReadKey() != 'q') return 1;  // no line end needed: not canonical
    termios during;
    tcgetattr(STDIN_FILENO, &during);
    if (during.c_lflag & (ECHO | ICANON)) return 2;
    std::exit(0);  // the mode is restored by the exit handler
  });
  EXPECT_EQ(code, 0);
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO);
  EXPECT_TRUE(after.c_lflag & ICANON);
  close(master);
  close(slave);
}

// Taken at start-up, the terminal echoes nothing typed before the first key test either.
TEST(ConsoleTest, KeysTypedBeforeTheFirstKeyTestAreNotEchoed) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, STDIN_FILENO);
    platform::OpenKeyboard();
    if (write(ready[1], "r", 1) != 1) _exit(2);
    usleep(300 * 1000);  // the typing happens meanwhile, as during the lookup or the homing
    _exit(platform::ReadKey() == 'a' ? 0 : 1);
  }
  char signal;
  ASSERT_EQ(read(ready[0], &signal, 1), 1);
  ASSERT_EQ(write(master, "ab", 2), 2);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The terminal sent back nothing: no echo of the two keys.
  pollfd echo{master, POLLIN, 0};
  EXPECT_EQ(poll(&echo, 1, 100), 0);
  close(ready[0]);
  close(ready[1]);
  close(master);
  close(slave);
}

// A run ended by a signal from the terminal or the session leaves the terminal as it found it.
TEST(ConsoleTest, TerminalIsRestoredOnEverySignalThatEndsTheRun) {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signalNumber));
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(slave, STDIN_FILENO);
      struct rlimit noCore {
        0, 0
      };
      setrlimit(RLIMIT_CORE, &noCore);
      platform::OpenKeyboard();
      termios during;
      tcgetattr(STDIN_FILENO, &during);
      if (during.c_lflag & (ECHO | ICANON)) _exit(2);
      raise(signalNumber);
      _exit(3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
    termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_TRUE(after.c_lflag & ICANON);
    close(master);
    close(slave);
  }
}

}  // namespace

/*
 * Starts Xvfb as a child that writes its display number to an inherited pipe and waits up to 20
 * seconds for it. The pid is kept so the server can be paused, resumed and stopped. A server that
 * never reports is stopped at once and leaves the name empty.
 */
#include "support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/bench_process.h"

namespace testing_support {

XvfbServer::XvfbServer(const std::string& screen) {
  constexpr int kReadyFd = 100;  // where the child puts the pipe for Xvfb
  // Looked up before fork, so a missing Xvfb throws in the test itself and the child already has
  // its path.
  const std::string xvfb = ProgramPath("Xvfb");
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec: the test process has threads.
    dup2(ready[1], kReadyFd);  // the copy is inherited across exec
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(xvfb.c_str(), "Xvfb", "-displayfd", "100", "-screen", "0", screen.c_str(), "-br",
          "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, Xvfb's exit or a failed exec ends the pipe, and read then
  // returns 0.
  close(ready[1]);
  // Xvfb writes its display number once it accepts connections.
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{ready[0], POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) continue;
    char c;
    if (read(ready[0], &c, 1) != 1) break;
    if (c == '\n') {
      // An output of "1\n" gives the name ":1".
      name_ = ":" + number;
      break;
    }
    number += c;
  }
  close(ready[0]);
  if (name_.empty()) Stop();
}

XvfbServer::~XvfbServer() {
  Stop();
}

void XvfbServer::Pause() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void XvfbServer::Resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void XvfbServer::Stop() {
  if (pid_ <= 0) return;
  // A paused server is continued first so that it can act on SIGTERM; after 5 seconds it is
  // killed.
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  int status;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

}  // namespace testing_support

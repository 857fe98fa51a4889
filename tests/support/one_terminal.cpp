#include "support/one_terminal.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

namespace testing_support {

std::string OneTerminal(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "(no pipe)";
  const int savedOut = dup(1), savedErr = dup(2);
  dup2(pipeFds[1], 1);
  dup2(pipeFds[1], 2);
  close(pipeFds[1]);
  // Read as it comes, so that a long output never fills the pipe and stops the body.
  std::string seen;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
      seen.append(buffer, static_cast<size_t>(got));
  });
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  reader.join();
  close(pipeFds[0]);
  return seen;
}

}  // namespace testing_support

#include <cstdio>
#include <cstring>

#include "run/tapcal_run.h"
#include "version.h"

// The run takes no arguments; --version only names the build, and any other argument is ignored.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tapcal %s\n", TapcalVersion());
      return 0;
    }
  }
  return RunTapcal();
}

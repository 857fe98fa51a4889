#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "run/restore.h"
#include "run/tapcal_run.h"
#include "version.h"

namespace {

void PrintHelp() {
  std::printf(
      "tapcal %s: calibrates the two-tap CCD camera of the measuring instrument.\n"
      "\n"
      "  tapcal             calibrates the camera in its four modes and saves each in its\n"
      "                     page: the light set-up of mode 0 at the keys, then one key at the end\n"
      "  tapcal --version   prints the version\n"
      "  tapcal --restore RECORD [--mode M]... [--yes] [--force]\n"
      "                     writes the pages an earlier run saved, from its record in records/,\n"
      "                     back into the camera (every saved mode, or those given by --mode); it\n"
      "                     shows them and asks first (--yes: without asking), and refuses a\n"
      "                     page judged other than \"within tolerance\" or a record of another\n"
      "                     host unless --force\n",
      TapcalVersion());
}

}  // namespace

// Without arguments the calibration runs; --version and --help only tell, --restore is the way back
// to an earlier calibration. Any other argument is ignored.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tapcal %s\n", TapcalVersion());
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintHelp();
      return 0;
    }
    if (std::strcmp(argv[i], "--restore") == 0)
      return RunRestore(std::vector<std::string>(argv + i + 1, argv + argc));
  }
  return RunTapcal();
}

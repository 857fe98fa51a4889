// The instrument host as Windows, for the Windows package's runs: tapcal.exe and the cross-built
// DLLs under Wine, on an X server of their own (Xvfb), against the Linux tapcal-sim on loopback.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_process.h"
#include "support/installation.h"
#include "support/xvfb_server.h"

namespace testing_support {

// The two halves of a 64-bit Windows registry under HKLM\SOFTWARE: 32-bit programs see the
// 32-bit view (WOW6432Node), 64-bit programs the 64-bit one.
enum class RegistryView { Bits32, Bits64 };

// The view a Windows program reads by default, from the machine in its PE header; nullopt for a
// file that is no i386 or x86-64 program.
std::optional<RegistryView> ProgramRegistryView(const std::string& path);

// Wine's 32-bit loader run under qemu-i386, for a kernel that runs no i386 programs: the build's
// loader directory (tests/wine/i386_emulation/) names it in $TAPCAL_WINE32_QEMU_LOADER, which
// CTest sets for the 32-bit package's tests where the kernel refuses the system's loader. ""
// when it is not set: the system's loader runs.
std::string Wine32QemuLoader();

// Why Wine cannot run the tool under test on this machine, "" when it can: the 32-bit package
// cannot run on a kernel without 32-bit support, unless under qemu-i386, whose loader must start.
std::string WhyTheToolCannotRunHere();

// Debian's qemu-user is installed: the 32-bit package is expected to run, emulated if need be.
bool QemuUserInstalled();
// TAPCAL_WINE32_MAY_SKIP=1: the run accepts that the 32-bit package's tests are skipped where
// its loader cannot start, qemu-user or not.
bool ThirtyTwoBitPackageMaySkip();

// A Wine prefix of its own in a temporary directory, initialised once: its Wine server kept alive
// for all the runs (wineserver -p), and a program too, so that its services and desktop start
// once; windows unmanaged (Managed=N: without a window manager every window close would otherwise
// cost two seconds) and no COM3. The registry view of the tool under
// test (tapcal.exe of the cross build) is read from its PE header, and with it the loader: for the
// 32-bit package the one of Wine32QemuLoader() when set. Everything it started is ended, by
// process id and through its own Wine server, when the object ends.
//
// Every time limit given to the host and its processes is the one a native loader needs: under
// emulation, where each program start alone costs about a second, the host stretches it.
class WineHost {
 public:
  WineHost();
  ~WineHost();
  WineHost(const WineHost&) = delete;
  WineHost& operator=(const WineHost&) = delete;

  // False (with the reason in Failure()) when the X server, the prefix or the Wine server did not
  // come up.
  bool Ready() const { return failure_.empty(); }
  const std::string& Failure() const { return failure_; }
  // Why the package cannot run here after all, "" when it can: the emulated loader could not set
  // up the prefix (it relies on internals of qemu, Wine and glibc that a new version may change).
  const std::string& WhyItCannotRun() const { return cannotRun_; }
  // Which loader runs the tool: "32-bit package under qemu-i386 (PATH)", "32-bit package, native
  // (PATH)" or "64-bit package, native (PATH)".
  std::string LoaderDescription() const;
  // A time limit of `seconds` on a native loader, as this host's loader needs it.
  double Deadline(double seconds) const;
  const std::string& DisplayName() const { return xvfb_.Name(); }

  // The host of `installation` against `bench`: COM3 is the bench's camera, the installation
  // record, in the tool's view only, names the installation's directory.
  bool Prepare(const Installation& installation, const BenchProcess& bench);
  // COM3 as `device` (a symbolic link in the prefix's dosdevices); "" leaves the host without it.
  void SetCom3(const std::string& device);
  // The installation record: TargetDir under HKEY_LOCAL_MACHINE, written with `wine reg add` in
  // the registry view of the tool under test, or in `view`. (With Wine's 32-bit half present a
  // plain `reg add` writes the 32-bit view.)
  bool SetTargetDir(const std::string& windowsPath);
  bool SetTargetDir(const std::string& windowsPath, RegistryView view);
  // Deletes the record from both views; false when one is still there.
  bool DeleteInstallationRecord();
  RegistryView ToolView() const { return toolView_; }

  // The environment of every Wine program of this host.
  std::map<std::string, std::string> Environment() const;
  // Runs one of the prefix's own programs (e.g. {"reg", "add", ...}) to its end, its output thrown
  // away. Under emulation the native 64-bit loader runs it, as each emulated start costs about a
  // second: a registry write names its view (/reg:32 or /reg:64).
  ToolRun Wine(const std::vector<std::string>& args, double timeoutSeconds) const;
  // Runs a Windows program to its end and keeps its output (with POSIX line ends).
  ToolRun Run(const std::vector<std::string>& args, double timeoutSeconds) const;
  // The wine program that runs the tool and the Windows programs under test: `wine`, the 64-bit
  // loader for the 64-bit package on a machine that cannot run `wine`'s 32-bit one, or the 32-bit
  // loader under qemu-i386.
  const std::string& WineProgram() const { return wine_; }

 private:
  ToolRun WineWith(const std::string& loader, const std::vector<std::string>& args,
                   double timeoutSeconds) const;

  // Found before anything starts, so that a host without Wine fails at once, naming it.
  std::string wine_ = ProgramPath("wine");
  std::string helperWine_;  // runs the prefix's own programs
  std::string wineserverProgram_ = ProgramPath("wineserver");
  bool emulated_ = false;
  TempDir dir_;
  std::string prefix_;
  XvfbServer xvfb_;
  pid_t wineserver_ = -1;
  pid_t keepAlive_ = -1;
  int keepAliveInput_ = -1;
  RegistryView toolView_ = RegistryView::Bits64;
  std::string failure_;
  std::string cannotRun_;
};

// Polls `done` every 100 ms until it holds (true) or the host's deadline of `seconds` has passed.
bool Eventually(const WineHost& host, double seconds, const std::function<bool()>& done);

// A program of the cross build under test (tapcal.exe, the test programs), by its file name: in
// $TAPCAL_WINDOWS_DIR, else in the 32-bit package's build.
std::string WindowsProgram(const std::string& name);
// The Windows path of a Linux path (drive Z: is the root).
std::string WindowsPath(const std::string& linuxPath);
// Console output as a POSIX program writes it: Windows text mode ends lines with CR LF.
std::string PosixLineEnds(const std::string& text);

// A Windows program running under Wine on `host`, its standard input open until CloseInput.
class WineProcess {
 public:
  // `args`: the program and its arguments; `env` over the host's environment.
  WineProcess(const WineHost& host, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}, const std::string& workDir = "");
  // tapcal.exe against `bench` from `installation` (its working directory, the bench's
  // endpoints), `env` added over that, with `toolArgs` on its command line.
  WineProcess(const WineHost& host, const Installation& installation, const BenchProcess& bench,
              const std::map<std::string, std::string>& env = {},
              const std::vector<std::string>& toolArgs = {});
  ~WineProcess();
  WineProcess(const WineProcess&) = delete;
  WineProcess& operator=(const WineProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  void SendKeys(const std::string& keys);
  // Ends standard input (for tapcal.exe: every further key reads as Escape).
  void CloseInput();
  // Standard output so far, with POSIX line ends.
  std::string Output() const;
  // Waits for the end (killing the program after the host's deadline of `timeoutSeconds`); output
  // with POSIX line ends.
  ToolRun Wait(double timeoutSeconds);

 private:
  void Collect(int out, int err);

  const WineHost& host_;
  pid_t pid_ = -1;
  int input_ = -1;
  mutable std::mutex mutex_;
  std::string out_, err_;
  bool outputEnded_ = false;
  std::thread collector_;
};

// A whole run: `keys` on standard input, then its end.
ToolRun RunWineTool(WineHost& host, const Installation& installation, const BenchProcess& bench,
                    const std::string& keys, double timeoutSeconds,
                    const std::map<std::string, std::string>& env = {});

}  // namespace testing_support

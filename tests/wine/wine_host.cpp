#include "wine_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kInstallationKey[] = "HKLM\\SOFTWARE\\Kestan Corporation\\Install Data\\Norvale";
// Wine's .NET and HTML engines would ask to be downloaded; nothing here needs them.
constexpr char kNoDownloads[] = "mscoree,mshtml=";

// Forks `argv` with `env` over the environment, standard input from `in` and output to `out` and
// `err` (-1: /dev/null). The child dies with the test.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& workDir, int in, int out, int err) {
  // Everything the child needs is made before the fork: the test process has threads.
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& arg : args)
    cargv.push_back(arg.data());
  cargv.push_back(nullptr);
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    std::string assignment = *entry;
    size_t eq = assignment.find('=');
    if (eq != std::string::npos) merged[assignment.substr(0, eq)] = assignment.substr(eq + 1);
  }
  for (const auto& [key, value] : env)
    merged[key] = value;
  std::vector<std::string> assignments;
  for (const auto& [key, value] : merged)
    assignments.push_back(key + "=" + value);
  std::vector<char*> cenv;
  for (auto& assignment : assignments)
    cenv.push_back(assignment.data());
  cenv.push_back(nullptr);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) {
    close(null);
    return pid;
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  dup2(in >= 0 ? in : null, STDIN_FILENO);
  dup2(out >= 0 ? out : null, STDOUT_FILENO);
  dup2(err >= 0 ? err : null, STDERR_FILENO);
  if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
  execve(cargv[0], cargv.data(), cenv.data());
  _exit(127);
}

// The time `seconds` from now.
Clock::time_point In(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Waits for `pid` until `deadline`, then kills it; its exit code, or -1.
int Reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Debian's Wine loaders, one per bit count; `wine` runs the 32-bit one whenever it is installed.
constexpr char kWine32Loader[] = "/usr/lib/wine/wine";
constexpr char kWine64Loader[] = "/usr/lib/wine/wine64";
// Under emulation every deadline is this many times the native one: each emulated program start
// alone costs about a second, and a 10-second window deadline was missed beside other work.
constexpr double kEmulationMargin = 3;

// Why this machine cannot run Wine's 32-bit loader, "" when it can (or when it is not there, which
// the runs themselves report). A kernel built or booted without 32-bit support refuses every i386
// program with "Exec format error", whatever is installed.
std::string Why32BitProgramsCannotRun() {
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>(kWine32Loader), const_cast<char*>("--version"), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  const int error = posix_spawn(&pid, kWine32Loader, &quiet, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (error == 0) waitpid(pid, nullptr, 0);
  if (error != ENOEXEC) return "";
  return std::string("this machine's kernel does not run 32-bit programs (") + kWine32Loader +
         ": " + std::strerror(error) + ")";
}

// Why the 32-bit loader under qemu-i386 does not start, "" when it does.
std::string WhyTheQemuLoaderCannotStart(const std::string& loader) {
  ToolRun run;
  try {
    run = RunProgram(loader, {"--version"}, {}, "", "", 60);
  } catch (const std::exception& e) {
    return e.what();
  }
  if (run.exitCode == 0) return "";
  std::string said = run.err.substr(0, run.err.find('\n'));
  if (said.empty()) said = "exit status " + std::to_string(run.exitCode);
  return "Wine's 32-bit loader under qemu-i386 did not start (" + loader + " --version: " + said +
         ")";
}

// `reg`'s switch for a view.
const char* ViewSwitch(RegistryView view) {
  return view == RegistryView::Bits32 ? "/reg:32" : "/reg:64";
}

}  // namespace

std::optional<RegistryView> ProgramRegistryView(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char dos[64] = {};
  if (!file.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
    return std::nullopt;
  uint32_t peOffset = dos[0x3C] | dos[0x3D] << 8 | dos[0x3E] << 16 | uint32_t{dos[0x3F]} << 24;
  unsigned char pe[6] = {};
  if (!file.seekg(peOffset) || !file.read(reinterpret_cast<char*>(pe), sizeof pe) ||
      std::memcmp(pe, "PE\0\0", 4) != 0)
    return std::nullopt;
  switch (pe[4] | pe[5] << 8) {
    case 0x014C:
      return RegistryView::Bits32;
    case 0x8664:
      return RegistryView::Bits64;
    default:
      return std::nullopt;
  }
}

std::string Wine32QemuLoader() {
  const char* loader = std::getenv("TAPCAL_WINE32_QEMU_LOADER");
  return loader ? loader : "";
}

std::string WhyTheToolCannotRunHere() {
  std::optional<RegistryView> view = ProgramRegistryView(WindowsProgram("tapcal.exe"));
  if (view != RegistryView::Bits32) return "";
  const std::string qemu = Wine32QemuLoader();
  std::string why = qemu.empty() ? Why32BitProgramsCannotRun() : WhyTheQemuLoaderCannotStart(qemu);
  return why;
}

bool QemuUserInstalled() {
  for (const char* qemu : {"/usr/bin/qemu-i386", "/usr/bin/qemu-i386-static"})
    if (access(qemu, X_OK) == 0) return true;
  return false;
}

bool ThirtyTwoBitPackageMaySkip() {
  const char* optOut = std::getenv("TAPCAL_WINE32_MAY_SKIP");
  return optOut && std::string(optOut) == "1";
}

std::string WindowsProgram(const std::string& name) {
  const char* dir = std::getenv("TAPCAL_WINDOWS_DIR");
  return (dir && *dir ? std::string(dir) : BuildPath("win32/bin")) + "/" + name;
}

std::string WindowsPath(const std::string& linuxPath) {
  std::string path = "Z:" + linuxPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string PosixLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

WineHost::WineHost() : prefix_(dir_.File("prefix")), xvfb_("1280x1024x24") {
  std::string tool = WindowsProgram("tapcal.exe");
  std::optional<RegistryView> view = ProgramRegistryView(tool);
  if (!view) {
    failure_ = tool + " is no 32-bit or 64-bit Windows program";
    return;
  }
  toolView_ = *view;
  if (toolView_ == RegistryView::Bits32 && !Wine32QemuLoader().empty()) {
    wine_ = Wine32QemuLoader();
    emulated_ = true;
    // The native 64-bit loader of the same directory: its 32-bit children come back emulated.
    helperWine_ = (fs::path(wine_).parent_path() / "wine64").string();
  } else if (toolView_ == RegistryView::Bits64 && !Why32BitProgramsCannotRun().empty() &&
             access(kWine64Loader, X_OK) == 0) {
    // Where `wine` cannot start its 32-bit loader, the 64-bit package still runs under the 64-bit
    // one, as `wine` itself does when Wine's 32-bit half is missing.
    wine_ = kWine64Loader;
  }
  if (helperWine_.empty()) helperWine_ = wine_;
  if (!xvfb_.Ready()) {
    failure_ = "Xvfb did not start";
    return;
  }
  fs::create_directories(prefix_);
  // The server first and kept alive: the prefix's start-up (services, devices, desktop) is paid
  // once, not by every run.
  wineserver_ =
      Spawn({wineserverProgram_, "--foreground", "--persistent"}, Environment(), "", -1, -1, -1);
  ToolRun boot = Wine({"wineboot", "--init"}, 300);
  if (boot.exitCode != 0) {
    failure_ = "wineboot failed (exit status " + std::to_string(boot.exitCode) + ")";
  } else {
    // A program that lasts as long as the host, a command prompt waiting for its input: when the
    // last program of a prefix ends, Wine ends the prefix's services and desktop, and each run then
    // started them again. A desktop started beside the services waited ten seconds for them (their
    // RPC service queues behind the device services' start), as long as the tool waits for its
    // window.
    int in[2];
    if (pipe2(in, O_CLOEXEC) == 0) {
      keepAlive_ = Spawn({helperWine_, "cmd"}, Environment(), "", in[0], -1, -1);
      close(in[0]);
      keepAliveInput_ = in[1];
    }
    // Through the tool's own loader: the first program it runs in the prefix.
    ToolRun unmanaged = WineWith(wine_,
                                 {"reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed",
                                  "/t", "REG_SZ", "/d", "N", "/f"},
                                 60);
    if (unmanaged.exitCode != 0)
      failure_ =
          "cannot set Managed=N (reg exit status " + std::to_string(unmanaged.exitCode) + ")";
  }
  if (!failure_.empty() && emulated_)
    cannotRun_ = "Wine's 32-bit loader under qemu-i386 could not set up a prefix: " + failure_;
  SetCom3("");
}

WineHost::~WineHost() {
  if (keepAliveInput_ >= 0) close(keepAliveInput_);
  // Every Wine process of this prefix ends with its server.
  if (!prefix_.empty()) {
    pid_t kill = Spawn({wineserverProgram_, "--kill"}, Environment(), "", -1, -1, -1);
    Reap(kill, In(20));
  }
  if (keepAlive_ > 0) Reap(keepAlive_, In(10));
  if (wineserver_ > 0) {
    ::kill(wineserver_, SIGTERM);
    Reap(wineserver_, In(10));
  }
}

std::string WineHost::LoaderDescription() const {
  if (emulated_) return "32-bit package under qemu-i386 (" + wine_ + ")";
  return std::string(toolView_ == RegistryView::Bits32 ? "32-bit" : "64-bit") +
         " package, native (" + wine_ + ")";
}

double WineHost::Deadline(double seconds) const {
  return emulated_ ? seconds * kEmulationMargin : seconds;
}

std::map<std::string, std::string> WineHost::Environment() const {
  std::map<std::string, std::string> env{{"WINEPREFIX", prefix_},
                                         {"WINEDEBUG", "-all"},
                                         {"WINEDLLOVERRIDES", kNoDownloads},
                                         {"DISPLAY", xvfb_.Name()}};
  // The loader run directly is the one Wine must start its own programs with, as `wine` sets it.
  if (wine_ == kWine64Loader) env["WINELOADER"] = wine_;
  return env;
}

ToolRun WineHost::Wine(const std::vector<std::string>& args, double timeoutSeconds) const {
  return WineWith(helperWine_, args, timeoutSeconds);
}

ToolRun WineHost::WineWith(const std::string& loader, const std::vector<std::string>& args,
                           double timeoutSeconds) const {
  std::vector<std::string> argv{loader};
  argv.insert(argv.end(), args.begin(), args.end());
  ToolRun run;
  auto start = Clock::now();
  // Output to /dev/null: a program that starts the prefix's services must not hand them our pipes.
  pid_t pid = Spawn(argv, Environment(), "", -1, -1, -1);
  run.exitCode = Reap(pid, In(Deadline(timeoutSeconds)));
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.timedOut = run.exitCode == -1;
  return run;
}

ToolRun WineHost::Run(const std::vector<std::string>& args, double timeoutSeconds) const {
  ToolRun run = RunProgram(wine_, args, Environment(), "", "", Deadline(timeoutSeconds));
  run.out = PosixLineEnds(run.out);
  return run;
}

void WineHost::SetCom3(const std::string& device) {
  fs::path link = fs::path(prefix_) / "dosdevices" / "com3";
  std::error_code ignored;
  fs::remove(link, ignored);
  if (!device.empty()) fs::create_symlink(device, link, ignored);
}

bool WineHost::SetTargetDir(const std::string& windowsPath) {
  return SetTargetDir(windowsPath, toolView_);
}

bool WineHost::SetTargetDir(const std::string& windowsPath, RegistryView view) {
  return Wine({"reg", "add", kInstallationKey, "/v", "TargetDir", "/t", "REG_SZ", "/d", windowsPath,
               "/f", ViewSwitch(view)},
              60)
             .exitCode == 0;
}

bool WineHost::DeleteInstallationRecord() {
  bool gone = true;
  for (RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) {
    Wine({"reg", "delete", kInstallationKey, "/f", ViewSwitch(view)}, 60);
    gone = gone && Wine({"reg", "query", kInstallationKey, ViewSwitch(view)}, 60).exitCode != 0;
  }
  return gone;
}

bool WineHost::Prepare(const Installation& installation, const BenchProcess& bench) {
  SetCom3(bench.ReadyValue("COM3"));
  // The record in the tool's view only: one left in the other view by an earlier test could be
  // the one a 64-bit tool finds first.
  RegistryView other =
      toolView_ == RegistryView::Bits32 ? RegistryView::Bits64 : RegistryView::Bits32;
  Wine({"reg", "delete", kInstallationKey, "/f", ViewSwitch(other)}, 60);
  return SetTargetDir(WindowsPath(installation.InstallDir()));
}

WineProcess::WineProcess(const WineHost& host, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& workDir)
    : host_(host) {
  auto environment = host.Environment();
  for (const auto& [key, value] : env)
    environment[key] = value;
  std::vector<std::string> argv{host.WineProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
  signal(SIGPIPE, SIG_IGN);
  pid_ = Spawn(argv, environment, workDir, in[0], out[1], err[1]);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  input_ = in[1];
  collector_ = std::thread(&WineProcess::Collect, this, out[0], err[0]);
}

namespace {

std::map<std::string, std::string> ToolEnvironment(const WineHost& host,
                                                   const Installation& installation,
                                                   const BenchProcess& bench,
                                                   const std::map<std::string, std::string>& env) {
  auto environment = installation.Environment(bench);
  for (const auto& [key, value] : host.Environment())
    environment[key] = value;
  for (const auto& [key, value] : env)
    environment[key] = value;
  return environment;
}

std::vector<std::string> ToolCommand(const std::vector<std::string>& toolArgs) {
  std::vector<std::string> command{WindowsProgram("tapcal.exe")};
  command.insert(command.end(), toolArgs.begin(), toolArgs.end());
  return command;
}

}  // namespace

WineProcess::WineProcess(const WineHost& host, const Installation& installation,
                         const BenchProcess& bench, const std::map<std::string, std::string>& env,
                         const std::vector<std::string>& toolArgs)
    : WineProcess(host, ToolCommand(toolArgs), ToolEnvironment(host, installation, bench, env),
                  installation.WorkDir()) {}

WineProcess::~WineProcess() {
  if (pid_ > 0) Wait(0);
  CloseInput();
  if (collector_.joinable()) collector_.join();
}

void WineProcess::Collect(int out, int err) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (auto& pfd : fds) {
      if (pfd.fd < 0 || !pfd.revents) continue;
      char chunk[65536];
      ssize_t got = read(pfd.fd, chunk, sizeof chunk);
      if (got <= 0) {
        close(pfd.fd);
        pfd.fd = -1;
        --open;
        continue;
      }
      std::lock_guard lock(mutex_);
      (&pfd == &fds[0] ? out_ : err_).append(chunk, static_cast<size_t>(got));
    }
  }
  for (auto& pfd : fds)
    if (pfd.fd >= 0) close(pfd.fd);
  std::lock_guard lock(mutex_);
  outputEnded_ = true;
}

void WineProcess::SendKeys(const std::string& keys) {
  if (input_ < 0) return;
  ssize_t written = write(input_, keys.data(), keys.size());
  (void)written;  // a tool that has ended reads no keys; the test judges its output
}

void WineProcess::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

std::string WineProcess::Output() const {
  std::lock_guard lock(mutex_);
  return PosixLineEnds(out_);
}

ToolRun WineProcess::Wait(double timeoutSeconds) {
  ToolRun run;
  if (pid_ <= 0) return run;
  auto start = Clock::now();
  run.exitCode = Reap(pid_, In(host_.Deadline(timeoutSeconds)));
  run.timedOut = run.exitCode == -1;
  pid_ = -1;
  // The output ends with the process; a killed one may leave nothing more to read.
  if (collector_.joinable()) collector_.join();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::lock_guard lock(mutex_);
  run.out = PosixLineEnds(out_);
  run.err = err_;
  return run;
}

bool Eventually(const WineHost& host, double seconds, const std::function<bool()>& done) {
  auto deadline = In(host.Deadline(seconds));
  for (;;) {
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

ToolRun RunWineTool(WineHost& host, const Installation& installation, const BenchProcess& bench,
                    const std::string& keys, double timeoutSeconds,
                    const std::map<std::string, std::string>& env) {
  WineProcess tool(host, installation, bench, env);
  tool.SendKeys(keys);
  tool.CloseInput();
  return tool.Wait(timeoutSeconds);
}

}  // namespace testing_support

/*
 * Lays out a host installation in one TempDir and runs the built tool there with an environment
 * pointing at a running bench. The TempDir holds a work directory with copies of the source tree's
 * camera files, an installation directory whose cfg holds the host's CAL file, and a registry file
 * naming that directory.
 */
#include "support/installation.h"

#include <unistd.h>

#include <filesystem>

namespace testing_support {

namespace fs = std::filesystem;

std::string HostName() {
  char name[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even when
  // gethostname cuts it short.
  gethostname(name, sizeof name - 1);
  return name;
}

Installation::Installation(const std::string& macLine, const std::string& installName) {
  workDir_ = dir_.File("work");
  installDir_ = dir_.File(installName);
  fs::create_directories(workDir_);
  fs::create_directories(installDir_ + "/cfg");
  std::error_code noCameraFiles;  // none yet: the run ends before they are read
  // With the error_code, a missing camfiles directory just copies nothing.
  for (const auto& entry : fs::directory_iterator(SourcePath("camfiles"), noCameraFiles))
    fs::copy_file(entry.path(), fs::path(workDir_) / entry.path().filename());
  if (!macLine.empty())
    dir_.Write(installName + "/cfg/" + HostName() + ".1", "[Instrument]\r\n" + macLine + "\r\n");
  std::string escaped;
  // Each backslash is doubled, as the registry file's quoted strings need.
  for (char c : installDir_)
    escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  registryFile_ =
      dir_.Write("registry.reg",
                 "Windows Registry Editor Version 5.00\r\n\r\n"
                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestan Corporation\\Install Data\\Norvale]\r\n"
                 "\"TargetDir\"=\"" +
                     escaped + "\"\r\n");
}

std::map<std::string, std::string> Installation::Environment(const BenchProcess& bench) const {
  return {{"TAPCAL_REGISTRY", registryFile_},
          {"TAPCAL_COM3", bench.ReadyValue("COM3")},
          {"TAPCAL_BRIDGES", bench.ReadyValue("BRIDGES")},
          {"TAPCAL_GRABBER", bench.ReadyValue("GRABBER")},
          {"DISPLAY", ""}};
}

ToolRun RunTool(const Installation& installation, const BenchProcess& bench,
                const std::string& keys, double timeoutSeconds) {
  // The tool gets no arguments, only the keys on standard input, and runs in the work directory.
  return RunProgram(BuildPath("src/tapcal"), {}, installation.Environment(bench), keys,
                    installation.WorkDir(), timeoutSeconds);
}

}  // namespace testing_support

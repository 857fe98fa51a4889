// The real tool given command lines, with no bench running: a line it does not take is refused
// with one line naming the word and the usage, exit 2, before the registry file or the camera's
// port is opened, a bridge probed or a record written. The lines it takes reach those traps, which
// shows that they catch.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "saved_pages_record.h"
#include "support/installation.h"

namespace {

using testing_support::Installation;
using testing_support::ToolRun;

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "usage: tapcal\n"
    "       tapcal --version\n"
    "       tapcal --help\n"
    "       tapcal --restore RECORD [--mode M]... [--yes] [--force]\n"
    "       tapcal --check [RECORD] [--mode M]...\n";

// An installation whose registry file, camera port and bridge tell whether the tool reached them:
// the two files are watched for opens, the bridge is a UDP socket on loopback that never answers.
class Traps {
 public:
  Traps() : installation_("MACADDRESS 02:1A:2B:3C:4D:5E") {
    port_ = port_dir_.Write("com3", "");
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    registryWatch_ = inotify_add_watch(watch_, installation_.RegistryFile().c_str(), IN_OPEN);
    portWatch_ = inotify_add_watch(watch_, port_.c_str(), IN_OPEN);
    bridge_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(bridge_, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(bridge_, reinterpret_cast<sockaddr*>(&address), &size);
    bridgePort_ = ntohs(address.sin_port);
    fs::create_directories(installation_.WorkDir() + "/records");
    record_ = "records/tapcal-x-20261201-090000.jsonl";
    std::ofstream(installation_.WorkDir() + "/" + record_)
        << saved_pages::Record(saved_pages::kFourModes, testing_support::HostName());
    // Another host's calibration, every page write refused: no page a check could send.
    std::vector<saved_pages::SavedMode> refused = saved_pages::kFourModes;
    for (saved_pages::SavedMode& mode : refused)
      mode.pageWrite = "refused";
    refused_ = "records/tapcal-y-20261201-080000.jsonl";
    std::ofstream(installation_.WorkDir() + "/" + refused_)
        << saved_pages::Record(refused, "elsewhere");
  }
  Traps(const Traps&) = delete;
  Traps& operator=(const Traps&) = delete;
  ~Traps() {
    close(watch_);
    close(bridge_);
  }

  bool Set() const {
    return watch_ >= 0 && registryWatch_ >= 0 && portWatch_ >= 0 && bridge_ >= 0 &&
           bridgePort_ != 0;
  }
  const std::string& Record() const { return record_; }
  const std::string& Refused() const { return refused_; }

  ToolRun Run(const std::vector<std::string>& args) const {
    return testing_support::RunProgram(
        testing_support::BuildPath("src/tapcal"), args,
        {{"TAPCAL_REGISTRY", installation_.RegistryFile()},
         {"TAPCAL_COM3", port_},
         {"TAPCAL_BRIDGES", "127.0.0.1:" + std::to_string(bridgePort_)},
         {"TAPCAL_GRABBER", "127.0.0.1:1"},
         {"DISPLAY", ""}},
        "", installation_.WorkDir(), 60);
  }

  // What the run reached: "registry", "camera port", "bridge", and "records" for a record written
  // beside the one the traps put there.
  std::set<std::string> Reached() const {
    std::set<std::string> reached;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(watch_, events, sizeof events)) > 0;)
      for (char* at = events; at < events + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        reached.insert(event->wd == registryWatch_ ? "registry" : "camera port");
        at += sizeof(inotify_event) + event->len;
      }
    char datagram[512];
    if (recv(bridge_, datagram, sizeof datagram, 0) >= 0) reached.insert("bridge");
    for (const auto& entry : fs::directory_iterator(installation_.WorkDir() + "/records"))
      if (entry.path().filename() != fs::path(record_).filename() &&
          entry.path().filename() != fs::path(refused_).filename())
        reached.insert("records");
    return reached;
  }

 private:
  Installation installation_;
  testing_support::TempDir port_dir_;
  std::string port_, record_, refused_;
  int watch_ = -1, registryWatch_ = -1, portWatch_ = -1;
  int bridge_ = -1;
  int bridgePort_ = 0;
};

const char kRecord[] = "RECORD";    // stands for the traps' record in a row
const char kRefused[] = "REFUSED";  // and for the one whose page writes were all refused

struct Row {
  std::vector<std::string> args;
  std::string refusal;  // "" for a line the tool takes
  std::set<std::string> reached;
  std::string said;   // for a line the tool takes: in its output
  int exitCode = -1;  // for a line the tool takes: -1 for any
};

TEST(ToolCommandLine, RefusedLinesTouchNothingAndTakenOnesRunWithTheirOptions) {
  const std::set<std::string> nothing;
  const Row rows[] = {
      // Once a full calibration that wrote all four pages.
      {{"--restor", kRecord, "--yes"}, "unknown option --restor", nothing, ""},
      {{"/restore", kRecord, "--yes"}, "unknown argument /restore", nothing, ""},
      {{kRecord}, "unknown argument RECORD", nothing, ""},
      {{"--yes"}, "--yes is an option of --restore", nothing, ""},
      {{"--mode", "2"}, "--mode is an option of --restore and --check", nothing, ""},
      {{"--chek"}, "unknown option --chek", nothing, ""},
      {{"--check", "--yes"}, "--yes is an option of --restore", nothing, ""},
      {{"--version", "--restore", kRecord}, "--restore cannot go with --version", nothing, ""},
      {{"--restore", kRecord, "--yes", "--all"}, "unknown option --all", nothing, ""},
      // The calibration: the registry, then the bridge scan, which finds none, and its record.
      {{}, "", {"registry", "bridge", "records"}, "No bridges found on the local network"},
      // A check, its options before it: the registry, the bridge scan, and its own record.
      {{"--mode", "1", kRecord, "--check"},
       "",
       {"registry", "bridge", "records"},
       "No bridges found on the local network"},
      // A check with no page to send in any mode chosen says so and touches nothing.
      {{"--check", kRefused, "--mode", "2", "--mode", "0"},
       "",
       nothing,
       "Cannot check against REFUSED: it holds no confirmed page of modes 0 and 2. Nothing was "
       "measured.\n",
       4},
      // A restore given its options before --restore keeps them: page 3 only, without asking; the
      // port is a plain file, so the camera never answers.
      {{"--mode", "2", "--restore", kRecord, "--yes"},
       "",
       {"camera port", "records"},
       "  page 3 (mode 2): reference setting 0x005 (5), gain A 0x04A (74), gain B 0x042 (66); "
       "within tolerance\n    the record's own verdict: within tolerance\n    record format 3 "
       "did not have to hold the evidence a verdict rests on, and this one has no answers to the "
       "mode's preset on record for mode 2, no dark reading on record for mode 2, no later look "
       "at the dark picture (the coarse search's first probe) on record for mode 2, no end of the "
       "stabilisation on record for mode 2, no reading of the stabilisation on record for mode 2 "
       "and 4 of the balance's 4 readings are not on record for mode 2\nPage 3 (mode 2): the "
       "camera did not answer :SMDA; stopped.\n"},
  };
  for (const Row& row : rows) {
    Traps traps;
    ASSERT_TRUE(traps.Set());
    std::vector<std::string> args = row.args;
    std::string line = "tapcal";
    for (std::string& arg : args) {
      if (arg == kRecord) arg = traps.Record();
      if (arg == kRefused) arg = traps.Refused();
      line += " " + arg;
    }
    SCOPED_TRACE(line);
    const ToolRun run = traps.Run(args);
    ASSERT_FALSE(run.timedOut) << run.out;
    EXPECT_EQ(traps.Reached(), row.reached);
    if (!row.refusal.empty()) {
      std::string refusal = row.refusal;
      if (const size_t at = refusal.find(kRecord); at != std::string::npos)
        refusal.replace(at, sizeof kRecord - 1, traps.Record());
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(run.out, refusal + "\n" + kUsage);
      EXPECT_EQ(run.err, "");
    } else {
      std::string said = row.said;
      if (const size_t at = said.find(kRefused); at != std::string::npos)
        said.replace(at, sizeof kRefused - 1, traps.Refused());
      EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
      if (row.exitCode >= 0) {
        EXPECT_EQ(run.exitCode, row.exitCode);
      }
      EXPECT_EQ(run.out.find("usage:"), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("page 1 (mode 0)"), std::string::npos) << run.out;
    }
  }
}

}  // namespace

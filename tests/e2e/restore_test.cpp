// `tapcal --restore` against the bench's camera on its pty: the pages an earlier run saved are
// written back with the commands a calibration leaves the camera with, each acknowledged; what it
// refuses it refuses before writing a byte.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "full_run_checks.h"
#include "record/record_reader.h"
#include "saved_pages_record.h"
#include "support/installation.h"

namespace {

using nlohmann::json;
using testing_support::BenchProcess;
using testing_support::Installation;
using testing_support::ToolRun;

namespace fs = std::filesystem;

using saved_pages::kFourModes;
using saved_pages::Record;
using saved_pages::SavedMode;

// `text`, a record, with each event passed through `edit`.
std::string Edited(const std::string& text, const std::function<void(json&)>& edit) {
  // Splits the record at each newline, parses every line as one JSON event (json::parse throws on
  // a line that is not JSON), lets `edit` change it and dumps it back, one event per line. The
  // line count therefore stays the same, so a refusal that names a line still points at the same
  // event. Text after the last newline is not read and is dropped from the result.
  std::string out;
  size_t from = 0;
  for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    json event = json::parse(text.substr(from, end - from));
    edit(event);
    out += event.dump() + "\n";
  }
  return out;
}

// True only for the `mode_end` event of the given `mode`; `Edited` callers use it to doctor a
// single mode's end.
bool IsModeEnd(const json& event, int mode) {
  return event["event"] == "mode_end" && event["mode"] == mode;
}

// The result of one run on a pseudo-terminal; `status` is the raw `waitpid` status, so callers
// read it through WEXITSTATUS.
struct TerminalRun {
  // Everything the tool wrote to the terminal, including the terminal's echo of the typed answer.
  std::string out;  // what the terminal received
  // Set once the "[y/N] " question was seen and the answer was typed.
  bool answered = false;
  int status = 0;
};

// The tool with `args` on a new pseudo-terminal in the installation's working directory, against
// `bench`, `answer` typed at its question.
TerminalRun OnTerminal(const Installation& installation, const BenchProcess& bench,
                       const std::vector<std::string>& args, const std::string& answer) {
  // forkpty gives the child a new pseudo-terminal as its controlling terminal, standard input and
  // output, so the tool sees a terminal and asks its question instead of requiring --yes.
  TerminalRun run;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  EXPECT_GE(pid, 0);
  if (pid < 0) return run;
  // In the child: the installation's environment, its working directory and then the tool. Exit
  // codes 126 (chdir failed) and 127 (exec failed) follow the shell's convention and stand apart
  // from the tool's own 0, 1 and 2.
  if (pid == 0) {
    for (const auto& [name, value] : installation.Environment(bench))
      setenv(name.c_str(), value.c_str(), 1);
    if (chdir(installation.WorkDir().c_str()) != 0) _exit(126);
    const std::string tool = testing_support::BuildPath("src/tapcal");
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  // Reads until read returns 0 or fails. On Linux the master end fails with EIO once the child and
  // every other holder of the terminal have closed it, and that is what ends the loop.
  char chunk[512];
  for (ssize_t got; (got = read(master, chunk, sizeof chunk)) > 0;) {
    run.out.append(chunk, static_cast<size_t>(got));
    // Searches all output so far, not only the last chunk, because the question can arrive split
    // across two reads; `answered` makes sure the answer is typed once. An empty `answer` writes
    // zero bytes, which the check accepts.
    if (!run.answered && run.out.find("[y/N] ") != std::string::npos) {
      EXPECT_EQ(write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
      run.answered = true;
    }
  }
  // The child is reaped only after its output has run dry, so `status` holds its final exit.
  waitpid(pid, &run.status, 0);
  close(master);
  return run;
}

// Each test gets a new bench and a new installation. A test that loops over cases calls SetUp
// again to replace both, so every case starts from empty camera pages and an empty records folder.
class RestoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // The bench must be ready before anything else here queries its state or starts the tool
    // against it.
    bench_ = std::make_unique<BenchProcess>(full_run::BenchArgs(0));
    ASSERT_TRUE(bench_->Ready());
    // Unlike the other tests, which pass a MACADDRESS line, this installation is built from an
    // empty string.
    installation_ = std::make_unique<Installation>("");
    // std::ofstream does not create directories, so WriteRecord needs this folder to exist
    // already.
    fs::create_directories(Records());
  }

  std::string Records() const { return installation_->WorkDir() + "/records"; }

  // Writes `text` into the records folder and returns the path relative to the working directory,
  // which is the form the tool is given on its command line. The temporary stream is closed at the
  // end of the statement, so the file is complete before any run reads it.
  std::string WriteRecord(const std::string& name, const std::string& text) const {
    const std::string path = Records() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return "records/" + name;
  }

  // Runs `tapcal --restore` followed by `args`, with `input` on standard input. Standard input is
  // not a terminal here, so a run without --yes is refused. Each run gets a 60-second limit.
  ToolRun Restore(const std::vector<std::string>& args, const std::string& input = "") const {
    std::vector<std::string> all{"--restore"};
    all.insert(all.end(), args.begin(), args.end());
    return testing_support::RunProgram(testing_support::BuildPath("src/tapcal"), all,
                                       installation_->Environment(*bench_), input,
                                       installation_->WorkDir(), 60);
  }

  // Files named like a record that are none to read, at `folder`/NAME.jsonl: a pipe, a link to
  // the zero device, a sparse file larger than any record and a link to the process's memory
  // file, whose read fails. Each path, as given on the command line, with what a refusal says.
  std::vector<std::pair<std::string, std::string>> NotRecords(const std::string& folder) const {
    // `at` is the absolute folder, which the caller must already have created; the returned paths
    // are relative to the working directory.
    const std::string at = installation_->WorkDir() + "/" + folder;
    const std::string large = at + "/large.jsonl";
    EXPECT_EQ(mkfifo((at + "/pipe.jsonl").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", at + "/zero.jsonl");
    // The file is created empty and then extended by resize_file without writing its contents: one
    // byte over kRecordLimit, so a tool that trusts the file's size can refuse it without reading
    // it.
    std::ofstream(large).close();
    fs::resize_file(large, record::kRecordLimit + 1);
    // The link resolves in whatever process opens it, so when the tool opens it, it reads the
    // tool's own memory. A read at offset 0 falls on an unmapped address and fails with EIO, whose
    // strerror text is the expected reason.
    fs::create_symlink("/proc/self/mem", at + "/mem.jsonl");
    return {{folder + "/pipe.jsonl", "it is a pipe"},
            {folder + "/zero.jsonl", "it links to a device"},
            {folder + "/large.jsonl", "it is " + std::to_string(record::kRecordLimit + 1) +
                                          " bytes, more than a record may hold (" +
                                          std::to_string(record::kRecordLimit) + ")"},
            {folder + "/mem.jsonl", "Input/output error"}};
  }

  // The commands the camera received since the bench started.
  std::vector<std::string> Received() const {
    // The bench's state lists every command the camera received, in order. Callers compare its
    // length before and after a run to show that nothing was sent.
    std::vector<std::string> commands;
    const json state = bench_->State();
    for (const json& entry : state["camera"]["received"])
      commands.push_back(entry["command"]);
    return commands;
  }

  // The restores' records in the folder, each as its events.
  std::vector<std::vector<json>> RestoreRecords() const {
    // Collects only the `.jsonl` files whose first line is a JSON object with kind "restore".
    // Parsing with exceptions off turns an unreadable line into a discarded value that fails
    // is_object, instead of aborting the scan. This lets the folder also hold calibrations'
    // records and files such as "shopping list".
    std::vector<std::vector<json>> records;
    for (const auto& entry : fs::directory_iterator(Records())) {
      if (entry.path().extension() != ".jsonl") continue;
      std::ifstream in(entry.path());
      std::vector<json> events;
      for (std::string line; std::getline(in, line);)
        events.push_back(json::parse(line, nullptr, false));
      // `value` returns "" when "kind" is missing, and the emptiness check covers an empty file.
      if (!events.empty() && events[0].is_object() && events[0].value("kind", "") == "restore")
        records.push_back(events);
    }
    return records;
  }

  // The restores' records that --force wrote, each with what it overrode, joined, and its report.
  std::vector<std::pair<std::string, std::string>> Forced() const {
    // Reads only the first line of each record. A forced restore is one of kind "restore" whose
    // "force" is true. Its "overridden" strings are joined, each followed by "; ", and paired with
    // the text of the `.html` report beside it.
    std::vector<std::pair<std::string, std::string>> forced;
    for (const auto& entry : fs::directory_iterator(Records())) {
      if (entry.path().extension() != ".jsonl") continue;
      std::ifstream in(entry.path());
      std::string line;
      std::getline(in, line);
      const json start = json::parse(line, nullptr, false);
      if (!start.is_object() || start.value("kind", "") != "restore" ||
          !start.value("force", false))
        continue;
      std::string overrode;
      for (const json& what : start["overridden"])
        overrode += what.get<std::string>() + "; ";
      // replace_extension changes `report` in place, turning NAME.jsonl into NAME.html.
      fs::path report = entry.path();
      forced.emplace_back(overrode, testing_support::FileText(report.replace_extension(".html")));
    }
    return forced;
  }

  // The fixture's bench and installation, passed to the free function; the `::` is needed because
  // this member hides it.
  TerminalRun OnTerminal(const std::vector<std::string>& args, const std::string& answer) const {
    return ::OnTerminal(*installation_, *bench_, args, answer);
  }

  // Held by unique_ptr so that SetUp can replace them; assigning the new one destroys the previous
  // bench and installation.
  std::unique_ptr<BenchProcess> bench_;
  std::unique_ptr<Installation> installation_;
};

// The pages of the bench's camera hold what the record says, and the mode's preset.
void ExpectPagesHold(const json& pages, const std::vector<SavedMode>& modes) {
  // Pages are keyed by page number as a string, the page being the mode plus 1. For example, mode
  // 1 maps to "2" with SMB 4, DDP 0 and ADS 0xF0, the same values its preset commands send. Mode 2
  // maps to "3" with SMB 0, DDP 1 and ADS 0x1E0. VRB is always 0.
  for (const SavedMode& m : modes) {
    SCOPED_TRACE("mode " + std::to_string(m.mode));
    const json& page = pages[std::to_string(m.mode + 1)];
    // A missing page fails and returns from this function only, so the caller's later checks still
    // run.
    ASSERT_TRUE(page.is_object()) << pages;
    EXPECT_EQ(page["VRA"], m.reference);
    EXPECT_EQ(page["MGA"], m.gainA);
    EXPECT_EQ(page["MGB"], m.gainB);
    EXPECT_EQ(page["VRB"], 0);
    EXPECT_EQ(page["SMB"], m.mode % 2 ? 4 : 0);
    EXPECT_EQ(page["DDP"], m.mode < 2 ? 0 : 1);
    EXPECT_EQ(page["ADS"], m.mode % 2 ? 0xF0 : 0x1E0);
  }
}

// The record written here comes from saved_pages::Record with all four modes, on this host, so
// nothing in it needs --force.
TEST_F(RestoreTest, WritesEveryConfirmedPageWithTheCalibrationsCommandsAndRecordsIt) {
  const std::string source = WriteRecord("tapcal-x-20261201-090000.jsonl",
                                         Record(kFourModes, testing_support::HostName()));
  const ToolRun run = Restore({source, "--yes"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // Mode 1's saved values as the plan shows them, in hex and in decimal: 7, 0x042 and 0x047.
  EXPECT_NE(run.out.find("page 2 (mode 1): reference setting 0x007 (7), gain A 0x042 (66), gain B "
                         "0x047 (71); within tolerance"),
            std::string::npos)
      << run.out;
  // A record of format 3 did not have to hold every piece of evidence: the plan says what it lacks.
  EXPECT_NE(run.out.find("0x047 (71); within tolerance\n    the record's own verdict: within "
                         "tolerance\n    record format 3 did not have to hold the evidence a "
                         "verdict rests on, and this one has no answers to the mode's preset on "
                         "record for mode 1, no dark reading on record for mode 1"),
            std::string::npos)
      << run.out;
  // The plan names the source run by its time, host and operator, as read from the record.
  EXPECT_NE(run.out.find("the run of 2026-12-01 10:00:00 +01:00 on " + testing_support::HostName() +
                         " by jkeller"),
            std::string::npos)
      << run.out;
  // "Restored pages" comes first, then the restore's record and then its report, each path
  // relative to the working directory.
  EXPECT_NE(run.out.find("Restored pages 1, 2, 3, 4.\nThe restore's record: records/tapcal-"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(".jsonl; its report: records/tapcal-"), std::string::npos) << run.out;
  const json state = bench_->State();
  ExpectPagesHold(state["camera"]["pages"], kFourModes);

  // Per page: the preset, then the reference setting, both gains and the page write.
  const std::vector<std::string> received = Received();
  // Four pages of 12 commands each makes 48, and pages go out in order, so commands 12 to 23
  // belong to page 2 (mode 1).
  ASSERT_EQ(received.size(), 4u * 12);
  // The first eight are the preset and its zeroed settings; the next three write mode 1's saved
  // values, and WRPG2 saves page 2.
  EXPECT_EQ(std::vector<std::string>(received.begin() + 12, received.begin() + 24),
            (std::vector<std::string>{":SMDA\r", ":SMB=4\r", ":DDP=0\r", ":ADS=0F0\r", ":MGA=042\r",
                                      ":MGB=042\r", ":VRA=000\r", ":VRB=000\r", ":VRA=007\r",
                                      ":MGA=042\r", ":MGB=047\r", ":WRPG2\r"}));

  // Its own record: the kind, the source, each page with its commands and answers.
  const auto records = RestoreRecords();
  // Only one record in the folder is of kind "restore"; the source is a calibration's record and
  // is skipped.
  ASSERT_EQ(records.size(), 1u);
  const std::vector<json>& events = records[0];
  EXPECT_EQ(events.front()["source"], "tapcal-x-20261201-090000.jsonl");
  // The restore writes its own record in format 4, while the plan above shows the source to be
  // format 3.
  EXPECT_EQ(events.front()["record"], 4);
  EXPECT_EQ(events.front()["force"], false);
  EXPECT_EQ(events.front()["overridden"], json::array());
  // The run's start, one restore_page per page and the run's end make 6 events, so index 2 is page
  // 2.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[2]["event"], "restore_page");
  EXPECT_EQ(events[2]["page"], 2);
  EXPECT_EQ(events[2]["result"], "written");
  EXPECT_EQ(events[2]["commands"].size(), 12u);
  EXPECT_EQ(events[2]["commands"][11], json({{"command", ":WRPG2"}, {"reply", "acknowledged"}}));
  EXPECT_EQ(events.back()["outcome"], "restored");
  EXPECT_EQ(events.back()["saved_pages"], json({1, 2, 3, 4}));
  // With the error_code overload a failed directory scan does not throw; `report` stays false and
  // the check below fails.
  std::error_code error;
  bool report = false;
  for (const auto& entry : fs::directory_iterator(Records(), error))
    report |= entry.path().extension() == ".html";
  EXPECT_TRUE(report) << "the restore's report";
}

// Refused before a single byte goes to the camera: one line naming the reason, exit 1 (2 for
// arguments it does not take); --force takes only another host's record, a flagged page and a
// record that predates the camera's confirmation.
TEST_F(RestoreTest, RefusesBeforeWritingAnything) {
  // Each variant breaks one mode of an otherwise good record: mode 2's verdict is flagged, mode
  // 1's page write is refused, or mode 1 has no measurements.
  const std::string host = testing_support::HostName();
  std::vector<SavedMode> flagged = kFourModes;
  flagged[2].verdict = "needs_attention";
  std::vector<SavedMode> refusedPage = kFourModes;
  refusedPage[1].pageWrite = "refused";
  std::vector<SavedMode> unmeasured = kFourModes;
  unmeasured[1].measured = false;
  const std::string good = WriteRecord("good.jsonl", Record(kFourModes, host));
  // Mode 1's end keeps its saved page beside the refused write; the run's end still lists it.
  const std::string savedAndRefused = Edited(Record(kFourModes, host), [](json& event) {
    if (IsModeEnd(event, 1)) event["page_write"] = "refused";
  });
  const std::string listsTooFew = Edited(Record(kFourModes, host), [](json& event) {
    if (event["event"] == "run_end") event["saved_pages"] = {1, 2};
  });
  const std::string notSaidAcknowledged = Edited(Record(kFourModes, host), [](json& event) {
    if (IsModeEnd(event, 0)) event.erase("page_write");
  });
  // A single run_start line of kind "restore", enough for the tool to tell it from a calibration's
  // record.
  const std::string restoreRecord = WriteRecord("restore.jsonl", json({{"event", "run_start"},
                                                                       {"record", 3},
                                                                       {"kind", "restore"},
                                                                       {"source", "good.jsonl"},
                                                                       {"host", host}})
                                                                         .dump() +
                                                                     "\n");
  // One command line to refuse: the record path, its options, the exit code, text the refusal must
  // hold, and whether adding --force makes it write.
  struct Case {
    const char* name;
    std::string record;  // as given on the command line
    std::vector<std::string> options;
    int exitCode;
    std::string said;           // in the line it prints
    bool forceWrites;           // --force takes it
    // With the default "", find always matches at 0, so only the report's wording would be
    // checked.
    std::string overrode = "";  // in what the forced restore's record says it overrode
  };
  const Case cases[] = {
      {"not a record",
       WriteRecord("notes.jsonl", "shopping list\n"),
       {"--yes"},
       1,
       "its first line is not a JSON event",
       false},
      {"no such file", "records/none.jsonl", {"--yes"}, 1, "cannot open records/none.jsonl", false},
      {"another host's record",
       WriteRecord("other.jsonl", Record(kFourModes, "MEAS-99")),
       {"--yes"},
       1,
       "it is a record of host MEAS-99, this is " + host,
       true,
       "it is a record of host MEAS-99, this is " + host},
      {"a page whose written verdict is not what its measurements say",
       WriteRecord("flagged.jsonl", Record(flagged, host)),
       {"--yes"},
       1,
       "page 3 (mode 2): the record's own verdict for mode 2, \"needs attention: the centre reads "
       "249.600 counts\", is not what its measurements say",
       true,
       "page 3 (mode 2): the record's own verdict for mode 2"},
      {"a flagged page, with the good pages' modes",
       "records/flagged.jsonl",
       {"--yes"},
       1,
       "; tapcal --restore records/flagged.jsonl --mode 0 --mode 1 --mode 3 writes only the pages "
       "not flagged; --force writes it anyway. Nothing was written.",
       true,
       "page 3 (mode 2)"},
      // Never the end's copies: without its balance the record holds no gains to write.
      {"a page without the balance that kept its gains, even forced",
       WriteRecord("unmeasured.jsonl", Record(unmeasured, host)),
       {"--yes", "--force"},
       1,
       "the record does not hold a reference setting (0 to 19) and both gains (0 to 0xFFF) for "
       "mode 1",
       false},
      {"a saved page beside a refused write, named with its line",
       WriteRecord("saved-and-refused.jsonl", savedAndRefused),
       {"--mode", "1", "--yes"},
       1,
       "mode 1 saved no page in this record; the record contradicts itself, line 11: mode 1's end "
       "holds saved page 2 beside a page write the camera refused; the record contradicts itself, "
       "line 22: the run's end lists saved pages 1, 2, 3, 4, the modes' ends saved 1, 3, 4",
       false},
      {"a run's end whose saved pages are not the modes'",
       WriteRecord("too-few.jsonl", listsTooFew),
       {"--mode", "0", "--yes"},
       1,
       "page 1 (mode 0): the record contradicts itself, line 22: the run's end lists saved pages "
       "1, 2, the modes' ends saved 1, 2, 3, 4; --force writes it anyway",
       true,
       "line 22: the run's end lists saved pages 1, 2"},
      {"a page whose write the record does not say was acknowledged",
       WriteRecord("not-acknowledged.jsonl", notSaidAcknowledged),
       {"--yes"},
       1,
       "page 1 (mode 0): the record does not say the camera acknowledged mode 0's page write; "
       "tapcal --restore records/not-acknowledged.jsonl --mode 1 --mode 2 --mode 3 writes only",
       true,
       "the record does not say the camera acknowledged mode 0's page write"},
      {"a mode outside 0..3",
       good,
       {"--mode", "7"},
       2,
       "--mode 7: a camera mode is 0, 1, 2 or 3",
       false},
      {"a mode whose page the camera refused",
       WriteRecord("refused.jsonl", Record(refusedPage, host)),
       {"--mode", "1", "--yes"},
       1,
       "mode 1 saved no page in this record",
       false},
      {"a record older than the camera's confirmation",
       WriteRecord("format2.jsonl", Record(kFourModes, host, 2)),
       {"--yes"},
       1,
       "predates the camera's confirmation of page writes",
       true,
       "page 4 (mode 3): the record's format 2 predates the camera's confirmation"},
      {"a restore's record", restoreRecord, {"--yes"}, 1, "it is the record of a restore", false},
      {"no terminal to ask on, and no --yes",
       good,
       {},
       1,
       "standard input is not a terminal to ask on; --yes writes without asking",
       false},
      {"an option it does not know", good, {"--all"}, 2, "unknown option --all", false},
  };
  // Beside the records folder, whose records this test reads itself.
  fs::create_directories(installation_->WorkDir() + "/other");
  // The four unreadable files are added as cases in their own right, each expecting "cannot read
  // PATH: REASON".
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const auto& [path, reason] : NotRecords("other"))
    all.push_back({"a file named like a record that is none to read",
                   path,
                   {"--yes"},
                   1,
                   "cannot read " + path + ": " + reason,
                   false});
  // Each case runs on the same bench and folder, so its checks compare counts taken just before it
  // rather than absolute numbers.
  for (const Case& c : all) {
    SCOPED_TRACE(c.name + (": " + c.record));
    std::vector<std::string> args{c.record};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Camera commands and restore records counted before the run; a refusal must leave both
    // unchanged, which shows it happened before any byte reached the camera and before any record
    // was made.
    const size_t sent = Received().size(), restores = RestoreRecords().size();
    const ToolRun run = Restore(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    // Exit 2 covers usage errors such as --mode 7 and --all, which are not expected to print
    // "Nothing was written."
    if (c.exitCode == 1) {
      EXPECT_NE(run.out.find("Nothing was written.\n"), std::string::npos) << run.out;
    }
    EXPECT_EQ(Received().size(), sent);
    EXPECT_EQ(RestoreRecords().size(), restores);
    // The cases --force accepts are then run again with --force added; they must write and must
    // record what they overrode.
    if (!c.forceWrites) continue;
    args.push_back("--force");
    // A case is either the record with --yes or the record with --mode N and --yes. Adding --force
    // makes 3 arguments with no --mode (four pages, 48 commands) or 5 with one --mode (one page,
    // 12 commands).
    const size_t pages = args.size() > 3 ? 1 : 4;  // a --mode given, or every page
    const size_t forced = Forced().size();
    EXPECT_EQ(Restore(args).exitCode, 0);
    EXPECT_EQ(Received().size(), sent + pages * 12);
    EXPECT_EQ(RestoreRecords().size(), restores + 1);
    // The forced restore's record and its report say what --force overrode.
    const auto now = Forced();
    ASSERT_EQ(now.size(), forced + 1);
    bool said = false;
    for (const auto& [overrode, report] : now)
      said |= overrode.find(c.overrode) != std::string::npos &&
              report.find("given; it overrode: ") != std::string::npos;
    EXPECT_TRUE(said) << c.overrode;
  }
}

// A stop names the pages written, the page and command it stopped at, whether that page may hold
// the new values, the pages not attempted and the command for the rest.
TEST_F(RestoreTest, StopsAtTheFirstCommandTheCameraDoesNotAcknowledge) {
  // A bench told to mishandle one command, the text the stop must print, and the reply the
  // restore's record must keep for page 2.
  struct Case {
    const char* fault;
    std::string said;
    std::string reply;
  };
  // Modes 0, 1 and 3 are chosen: page 1 is written, the stop happens on page 2 and page 4 is never
  // tried. The next command therefore names modes 1 and 3, that is pages 2 and 4.
  const std::string next =
      "Pages not attempted: 4.\nNext: once the camera answers again, tapcal --restore "
      "records/tapcal-x-20261201-090000.jsonl --mode 1 --mode 3 writes pages 2, 4; or calibrate "
      "the camera (tapcal).\n";
  // A refused MGB=047 comes before the page write, so page 2 keeps its old values; a silent WRPG2
  // leaves page 2 uncertain because the write may have been saved.
  const Case cases[] = {
      {"fault refuse-command MGB=047",
       "Page 2 (mode 1): the camera refused :MGB=047; stopped.\nPages written before it: 1.\nPage "
       "2 "
       "keeps what it held before: its page write was not sent.\n" +
           next,
       "refused"},
      {"fault silent-command WRPG2",
       "Page 2 (mode 1): the camera did not answer :WRPG2; stopped.\nPages written before it: "
       "1.\nPage 2 may hold the new values: the camera did not answer its page write, and may "
       "have saved it.\n" +
           next,
       "not_answered"},
  };
  const std::string source = "records/tapcal-x-20261201-090000.jsonl";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Compares against the first element, so every case except the first gets a new bench and
    // folder; the first already has them from the fixture.
    if (&c != cases) SetUp();  // a fresh camera and records folder
    ASSERT_EQ(bench_->Control(c.fault), "ok");
    // Written after SetUp, because a new installation starts with an empty records folder.
    WriteRecord("tapcal-x-20261201-090000.jsonl", Record(kFourModes, testing_support::HostName()));
    const ToolRun run = Restore({source, "--mode", "0", "--mode", "1", "--mode", "3", "--yes"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("The restore's record: records/"), std::string::npos) << run.out;
    const json pages = bench_->State()["camera"]["pages"];
    ExpectPagesHold(pages, {kFourModes[0]});
    // The bench starts with empty pages, so a null page 4 shows that nothing was attempted after
    // the stop.
    EXPECT_TRUE(pages["4"].is_null());
    const auto records = RestoreRecords();
    ASSERT_EQ(records.size(), 1u);
    // Index 2 is page 2's event: the run's start, page 1, then the page it stopped at.
    EXPECT_EQ(records[0][2]["result"], c.reply);
    EXPECT_EQ(records[0][2]["commands"].back()["reply"], c.reply);
    EXPECT_EQ(records[0].back()["outcome"], "restore_failed");
    EXPECT_EQ(records[0].back()["saved_pages"], json({1}));
  }
}

// Neighbours that are no records to read do not stop a restore: its pages, its record and its
// report are written as beside good records.
TEST_F(RestoreTest, WritesItsRecordAndReportWhateverItsNeighboursHold) {
  // The unreadable files are placed in the records folder itself, among the records the tool may
  // scan for its report.
  const std::string source = WriteRecord("tapcal-x-20261201-090000.jsonl",
                                         Record(kFourModes, testing_support::HostName()));
  NotRecords("records");
  // A tool that opened the pipe for reading would block until the time limit, which the timedOut
  // check reports. A read that crashed would show up as a signal.
  const ToolRun run = Restore({source, "--yes"});
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Restored pages 1, 2, 3, 4.\n"), std::string::npos) << run.out;
  ExpectPagesHold(bench_->State()["camera"]["pages"], kFourModes);
  std::vector<std::string> reports;
  for (const auto& entry : fs::directory_iterator(Records()))
    if (entry.path().extension() == ".html") reports.push_back(entry.path().string());
  ASSERT_EQ(reports.size(), 1u) << "the restore's report";
  const std::string report = testing_support::FileText(reports[0]);
  EXPECT_NE(report.find("</html>"), std::string::npos);
  // Strips ".html" (5 characters) and adds ".jsonl", so NAME.html leads to NAME.jsonl, the
  // restore's own record.
  const std::string record = reports[0].substr(0, reports[0].size() - 5) + ".jsonl";
  EXPECT_NE(testing_support::FileText(record).find("\"outcome\":\"restored\""), std::string::npos);
}

// On a terminal the restore asks first, and writes only on a yes.
TEST_F(RestoreTest, AsksOnATerminalAndWritesOnlyOnYes) {
  const std::string source = WriteRecord("tapcal-x-20261201-090000.jsonl",
                                         Record(kFourModes, testing_support::HostName()));
  // No SetUp happens between the two answers. "n" must come first, so that page 3 is still empty
  // and the "yes" is what writes it.
  for (const auto& [answer, written] : {std::pair{"n\n", false}, std::pair{"yes\n", true}}) {
    SCOPED_TRACE(answer);
    const TerminalRun run = OnTerminal({"--restore", source, "--mode", "2"}, answer);
    EXPECT_TRUE(run.answered) << run.out;
    // Declining exits 1 with nothing written; "yes" exits 0.
    EXPECT_EQ(WEXITSTATUS(run.status), written ? 0 : 1) << run.out;
    EXPECT_EQ(bench_->State()["camera"]["pages"]["3"].is_object(), written) << run.out;
  }
}

// An operator's name that would draw a plan of its own (a new line, a false page, the real
// values hidden by the concealed-text attribute) reaches the terminal as escaped text.
TEST_F(RestoreTest, ShowsTheRecordsTextEscapedOnATerminal) {
  // The newline starts a line that looks like a page of the plan, and the trailing ESC [8m would
  // hide any text after it on a real terminal.
  const std::string hostile =
      "jk\n  page 2 (mode 1): reference setting 0x007 (7), gain A 0x042 (66), gain B 0x047 (71); "
      "within tolerance\x1b[8m";
  std::string text = Record(kFourModes, testing_support::HostName());
  // Replaces the 9 characters of the quoted operator name the record helper writes. json::dump
  // escapes the newline and the ESC, so the record keeps one event per line.
  text.replace(text.find("\"jkeller\""), 9, json(hostile).dump());
  const std::string source = WriteRecord("tapcal-x-20261201-090000.jsonl", text);
  const TerminalRun run = OnTerminal({"--restore", source, "--mode", "1"}, "n\n");
  EXPECT_TRUE(run.answered) << run.out;
  // No raw ESC byte may reach the terminal; the newline and the ESC must appear as the
  // four-character escapes \x0a and \x1b.
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("by jk\\x0a  page 2 (mode 1): reference setting 0x007 (7), gain A 0x042 "
                         "(66), gain B 0x047 (71); within tolerance\\x1b[8m, verdict: "),
            std::string::npos)
      << run.out;
  // Declined with "n", so the exit is 1 and page 2 (mode 1) stays empty.
  EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.out;
  EXPECT_FALSE(bench_->State()["camera"]["pages"]["2"].is_object()) << run.out;
}

// `text`, a record, with its start moved to `utc`.
std::string StartedAt(const std::string& text, const std::string& utc) {
  // Sets the run's start time, the value these cases use to order runs of one host.
  return Edited(text, [&utc](json& event) {
    if (event["event"] == "run_start") event["utc"] = utc;
  });
}

// A restore's record that wrote mode 1's page from `source` with `m`'s values.
std::string RestoreOf(const std::string& source, const SavedMode& m, const std::string& host,
                      const std::string& utc) {
  // A minimal format-3 restore record: its start naming `source`, one page written from `m`'s
  // values with no commands, and an end listing that page as saved.
  return json({{"event", "run_start"},
               {"record", 3},
               {"kind", "restore"},
               {"source", source},
               {"host", host},
               {"utc", utc}})
             .dump() +
         "\n" +
         json({{"event", "restore_page"},
               {"mode", m.mode},
               {"page", m.mode + 1},
               {"reference", m.reference},
               {"gain_a", m.gainA},
               {"gain_b", m.gainB},
               {"commands", json::array()},
               {"result", "written"}})
             .dump() +
         "\n" +
         json({{"event", "run_end"},
               {"outcome", "restored"},
               {"mode", nullptr},
               {"saved_pages", {m.mode + 1}}})
             .dump() +
         "\n";
}

// The report's "before" of mode 1: the reference setting and both gains before the arrow.
std::vector<int> BeforeOfMode1(const std::string& report) {
  // Finds the before table, then the cell reading 1 (mode 1) after it, then the next three numeric
  // cells.
  const size_t table = report.find("<table class=\"before\">");
  size_t at = report.find("<td class=\"num\">1</td>", table);
  std::vector<int> values;
  for (int cell = 0; cell < 3 && table != std::string::npos && at != std::string::npos; ++cell) {
    // Moves past the next opening numeric cell tag, so `at` points at the cell's text.
    at = report.find("<td class=\"num\">", at + 1) + std::strlen("<td class=\"num\">");
    // The reference setting is read in base 10 and the gains in base 16, where stol also accepts a
    // leading "0x". A cell reading 51 or 0x51 gives 81. If the table is missing, the loop never
    // runs and the result is empty.
    values.push_back(static_cast<int>(std::stol(report.substr(at, 8), nullptr, cell ? 16 : 10)));
  }
  return values;
}

// A run that leaves mode 1's page in doubt: its report suggests a restore, and that command, run
// at the bench, writes exactly the values the report shows as before.
TEST_F(RestoreTest, TheReportsSuggestedRestoreWritesWhatItShowsAsBefore) {
  const std::string host = testing_support::HostName();
  // Mode 1 differs between the runs: 4, 0x51, 0x52 in the older run and 8, 0x61, 0x62 in the newer
  // one, while the current run flags it needs_attention.
  std::vector<SavedMode> older = kFourModes, newer = kFourModes, now = kFourModes;
  older[1] = {1, 4, 0x51, 0x52};
  newer[1] = {1, 8, 0x61, 0x62};
  now[1] = {1, 3, 0x71, 0x72, "needs_attention", "acknowledged", false};
  const std::string base = "tapcal-" + host + "-20261201-";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> records;  // name, text; the run last
    std::string suggested;                                     // the record it names
  };
  // The current run's "before" must come from the restore, which wrote the older run's values, so
  // the suggestion names the older run even though a newer calibration exists.
  const Case cases[] = {
      {"before is what a restore wrote: its source record, not a newer calibration",
       {{base + "090000.jsonl", StartedAt(Record(older, host), "2026-12-01T09:00:00Z")},
        {base + "100000.jsonl", StartedAt(Record(newer, host), "2026-12-01T10:00:00Z")},
        {base + "110000.jsonl",
         RestoreOf(base + "090000.jsonl", older[1], host, "2026-12-01T11:00:00Z")},
        {base + "120000.jsonl", StartedAt(Record(now, host), "2026-12-01T12:00:00Z")}},
       base + "090000.jsonl"},
      {"two runs of one second: the one numbered -2 is the later",
       {{base + "090000.jsonl", StartedAt(Record(newer, host), "2026-12-01T09:00:00Z")},
        {base + "090000-2.jsonl", StartedAt(Record(older, host), "2026-12-01T09:00:00Z")},
        {base + "090000-10.jsonl", StartedAt(Record(now, host), "2026-12-01T09:00:00Z")}},
       base + "090000-2.jsonl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != cases) SetUp();  // a fresh camera and records folder
    for (const auto& [name, text] : c.records)
      WriteRecord(name, text);
    // The record under examination is always the last one written.
    const std::string run = "records/" + c.records.back().first;
    const ToolRun report = testing_support::RunProgram(
        testing_support::BuildPath("src/tapcal-report"), {run}, installation_->Environment(*bench_),
        "", installation_->WorkDir(), 60);
    ASSERT_EQ(report.exitCode, 0) << report.err;
    // The report sits beside the record: ".jsonl" (6 characters) is replaced with ".html".
    const std::string html = testing_support::FileText(installation_->WorkDir() + "/" +
                                                       run.substr(0, run.size() - 6) + ".html");
    const std::string command = "tapcal --restore records/" + c.suggested + " --mode 1";
    ASSERT_NE(html.find("as before this run, from the run of"), std::string::npos) << html;
    ASSERT_NE(html.find("<code>" + command + "</code>"), std::string::npos) << html;
    const std::vector<int> before = BeforeOfMode1(html);
    // The report's before must be exactly the older run's mode-1 values.
    ASSERT_EQ(before, (std::vector<int>{older[1].reference, older[1].gainA, older[1].gainB}));

    // Running the suggested command must put those same three values on page 2 of the camera.
    const ToolRun restore = Restore({"records/" + c.suggested, "--mode", "1", "--yes"});
    ASSERT_EQ(restore.exitCode, 0) << restore.out;
    const json page = bench_->State()["camera"]["pages"]["2"];
    EXPECT_EQ(
        std::vector<int>({page["VRA"].get<int>(), page["MGA"].get<int>(), page["MGB"].get<int>()}),
        before)
        << page;
  }
}

// Declared here because the test below calls it before its definition.
void ExpectDoctoredRecordsRefused(const Installation& installation, const BenchProcess& bench,
                                  const std::string& record);

// The way back after a real calibration: a quick camera calibrated, then a new camera (a fresh
// bench, its pages empty) given the earlier run's pages from its record; then that record
// doctored, case by case.
TEST(RestoreAfterACalibration, PutsThePagesOfTheRunsRecordBack) {
  std::vector<std::string> args = full_run::BenchArgs(0);
  args.push_back("--quick-camera");
  // --quick-camera is added to the bench arguments only for the calibrating bench; the second
  // bench uses plain BenchArgs(0).
  BenchProcess first(args);
  ASSERT_TRUE(first.Ready());
  // The first 17 characters of BRIDGE_MACS are one colon-separated MAC address, such as
  // 02:1A:2B:3C:4D:5E; they become the registry's MACADDRESS line.
  Installation installation("MACADDRESS " + first.ReadyValue("BRIDGE_MACS").substr(0, 17));
  // A full calibration is allowed 600 seconds; its camera's pages are kept to compare with the
  // restored ones.
  const ToolRun calibration = testing_support::RunTool(installation, first, "", 600);
  ASSERT_EQ(calibration.exitCode, 0);
  const json saved = first.State()["camera"]["pages"];

  std::string record;
  // If several records were present, the last one iterated would be used.
  for (const auto& entry : fs::directory_iterator(installation.WorkDir() + "/records"))
    if (entry.path().extension() == ".jsonl")
      record = "records/" + entry.path().filename().string();
  ASSERT_FALSE(record.empty());

  // A second bench with empty pages stands for a new camera. The same installation and its records
  // are restored against it.
  BenchProcess second(full_run::BenchArgs(0));
  ASSERT_TRUE(second.Ready());
  const ToolRun restore = testing_support::RunProgram(
      testing_support::BuildPath("src/tapcal"), {"--restore", record, "--yes"},
      installation.Environment(second), "", installation.WorkDir(), 60);
  EXPECT_EQ(restore.exitCode, 0) << restore.out;
  const json restored = second.State()["camera"]["pages"];
  // Every page must hold the first camera's value for each of the seven registers a calibration
  // leaves behind.
  for (const char* page : {"1", "2", "3", "4"}) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(restored[page].is_object());
    for (const char* reg : {"SMB", "DDP", "ADS", "MGA", "MGB", "VRA", "VRB"})
      EXPECT_EQ(restored[page][reg], saved[page][reg]) << reg;
  }

  ExpectDoctoredRecordsRefused(installation, second, record);
}

// The record's events, and the line (from 0) of the first event of `mode` that `is` takes.
std::vector<json> EventsOf(const std::string& text) {
  // Each line becomes one event, so an event's index is its line number minus 1. A line that is
  // not JSON throws.
  std::vector<json> events;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    events.push_back(json::parse(line));
  return events;
}

// The first event whose "mode" equals `mode` and which `is` accepts. Events with no "mode" compare
// as null and never match. With no match, a non-fatal failure is added and 0 is returned, so
// callers keep going with index 0.
size_t Find(const std::vector<json>& events, int mode, const std::function<bool(const json&)>& is) {
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].value("mode", json()) == mode && is(events[i])) return i;
  ADD_FAILURE() << "no such event of mode " << mode;
  return 0;
}

// Matches events by name and, when `phase` is given, also by phase; with no phase, any phase
// matches.
std::function<bool(const json&)> Named(const char* name, const char* phase = nullptr) {
  return [name, phase](const json& event) {
    return event["event"] == name && (!phase || event.value("phase", "") == phase);
  };
}

// The calibration's real record doctored as findings of missing evidence and of contradictions
// have it, each restored on a real terminal with --mode 0: refused without --force, named with
// its line; with --force page 1 gets the values its phases produced, never mode_end's.
void ExpectDoctoredRecordsRefused(const Installation& installation, const BenchProcess& bench,
                                  const std::string& record) {
  const std::vector<json> events =
      EventsOf(testing_support::FileText(installation.WorkDir() + "/" + record));
  // Indexes into the real record: mode 0's end, its balance and reference phase ends, and its
  // first reference measurement (the dark reading). Doctored cases edit these indexes.
  const size_t end = Find(events, 0, Named("mode_end"));
  const size_t balance = Find(events, 0, Named("phase_end", "balance"));
  const size_t reference = Find(events, 0, Named("phase_end", "reference"));
  const size_t dark = Find(events, 0, Named("measurement", "reference"));
  // The values the phases produced; a forced restore must write these and never the mode's end
  // copies.
  const int setting = events[reference]["setting"], gainA = events[balance]["gain_a"],
            gainB = events[balance]["gain_b"];
  const auto line = [](size_t index) { return "line " + std::to_string(index + 1); };
  // Formats a value as three upper-case hex digits followed by its decimal, so 128 becomes "0x080
  // (128)", the form the refusals use.
  const auto hex = [](int value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%03X (%d)", value, value);
    return std::string(text);
  };
  using Doctor = std::function<void(std::vector<json>&)>;
  // Makes a doctor that removes every mode-0 event `is` accepts. `is` is captured by value, so it
  // outlives this call.
  const auto without = [](const std::function<bool(const json&)>& is) -> Doctor {
    return [is](std::vector<json>& all) {
      all.erase(
          std::remove_if(all.begin(), all.end(),
                         [&is](const json& e) { return e.value("mode", json()) == 0 && is(e); }),
          all.end());
    };
  };
  // A doctored record, text its refusal must hold, and whether --force then writes page 1.
  struct Case {
    const char* name;
    Doctor doctor;
    std::string said;         // in the refusal
    bool forceWrites = true;  // else --force is refused too, with `said`
  };
  const Case cases[] = {
      {"mode_end's gain B changed", [end](std::vector<json>& all) { all[end]["gain_b"] = 128; },
       line(end) + ": mode 0's end holds gain B 0x080 (128), its balance produced gain B " +
           hex(gainB) + " (" + line(balance) + ")"},
      {"mode_end's reference changed",
       [end, setting](std::vector<json>& all) { all[end]["reference"] = (setting + 5) % 20; },
       line(end) + ": mode 0's end holds reference setting " + std::to_string((setting + 5) % 20) +
           ", its reference phase produced reference setting " + std::to_string(setting)},
      {"a second mode_end with other gains",
       [end](std::vector<json>& all) {
         json again = all[end];
         again["gain_b"] = 128;
         // The copy is inserted just after the first end, so it sits at line(end + 1), and the
         // refusal names both lines.
         all.insert(all.begin() + static_cast<long>(end) + 1, again);
       },
       line(end + 1) + ": a second mode_end of mode 0 (the first at " + line(end) +
           ", which is the one read)"},
      {"the reference phase removed", without(Named("phase_end", "reference")),
       "the record does not hold a reference setting (0 to 19) and both gains", false},
      {"the dark reading removed", without(Named("measurement", "reference")),
       "no dark reading on record for mode 0"},
      {"the stabilisation removed", without(Named("phase_end", "stabilisation")),
       "no end of the stabilisation on record for mode 0"},
      {"every measurement but the balance's removed", without([](const json& e) {
         return e["event"] == "measurement" && e["phase"] != "balance";
       }),
       "no dark reading on record for mode 0"},
      {"every measurement removed, the phases' ends kept", without(Named("measurement")),
       "of the balance's"},
      {"the preset's answers removed",
       [](std::vector<json>& all) {
         for (json& e : all)
           if (e["event"] == "mode_start" && e["mode"] == 0) e.erase("preset");
       },
       "no answers to the mode's preset on record for mode 0"},
      {"a line inside mode 0 that cannot be read",
       [dark](std::vector<json>& all) { all[dark] = "not an event"; },
       "the record holds lines that could not be read (" + line(dark) +
           ": not a JSON event (it is a string))"},
  };
  // A folder apart from records, so the doctored files are never read as this installation's runs.
  fs::create_directories(installation.WorkDir() + "/doctored");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<json> doctored = events;
    c.doctor(doctored);
    std::string text;
    for (const json& event : doctored)
      text += event.dump() + "\n";
    const std::string path = "doctored/" + std::to_string(++n) + ".jsonl";
    std::ofstream(installation.WorkDir() + "/" + path, std::ios::binary) << text;
    // The refusal is checked by comparing the camera's command count before and after.
    const size_t sent = bench.State()["camera"]["received"].size();
    const TerminalRun refused =
        OnTerminal(installation, bench, {"--restore", path, "--mode", "0", "--yes"}, "");
    EXPECT_EQ(WEXITSTATUS(refused.status), 1) << refused.out;
    EXPECT_NE(refused.out.find(c.said), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("Nothing was written."), std::string::npos) << refused.out;
    EXPECT_EQ(bench.State()["camera"]["received"].size(), sent);

    const TerminalRun forced =
        OnTerminal(installation, bench, {"--restore", path, "--mode", "0", "--yes", "--force"}, "");
    // Cases without the values to write must be refused even with --force, with the same reason
    // and nothing sent.
    if (!c.forceWrites) {
      EXPECT_EQ(WEXITSTATUS(forced.status), 1) << forced.out;
      EXPECT_NE(forced.out.find(c.said), std::string::npos) << forced.out;
      EXPECT_EQ(bench.State()["camera"]["received"].size(), sent);
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(forced.status), 0) << forced.out;
    // For the cases that changed mode 0's end, page 1 holding the phases' values shows that the
    // end's copies were never used.
    const json page = bench.State()["camera"]["pages"]["1"];
    EXPECT_EQ(page["VRA"], setting) << page;
    EXPECT_EQ(page["MGA"], gainA) << page;
    EXPECT_EQ(page["MGB"], gainB) << page;
  }
}

}  // namespace

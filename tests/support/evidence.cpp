/*
 * Gathers what a failed test leaves behind. KeepEvidence marks every live TempDir to be kept and
 * walks each one, printing the mode and run ends of its .jsonl records and the camera's pages from
 * any state file. It then prints the tail of each console that NoteConsole recorded. The consoles
 * are shared by the whole process and guarded by one mutex; ForgetConsoles empties them between
 * tests.
 */
#include "support/evidence.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "support/bench_process.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

struct Console {
  std::string program, out, err;
};

std::mutex consolesMutex;
std::vector<Console> consoles;

// The last `count` lines of `text`.
std::string LastLines(const std::string& text, int count) {
  // Walks back from the end, counting line ends, and stops just after the one before the last
  // `count` lines. For "a\nb\nc\n" with count 2 it stops at index 2 and returns "b\nc\n"; a text
  // with fewer lines comes back whole.
  size_t start = text.size();
  for (int lines = 0; start > 0 && lines <= count; --start)
    if (text[start - 1] == '\n' && ++lines > count) break;
  return text.substr(start);
}

// The fields of a mode's or run's end that say what became of its page.
void PrintEnds(std::ostream& out, const fs::path& record) {
  std::ifstream in(record);
  std::string line;
  out << "  " << record.string() << ":\n";
  while (std::getline(in, line)) {
    // Parsed without exceptions, so a line cut short by a kill becomes a discarded value and is
    // skipped.
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object()) continue;
    const std::string name = event.value("event", "");
    if (name != "mode_end" && name != "run_end") continue;
    // A json object keeps its keys sorted, so the fields print alphabetically rather than in the
    // listed order; null fields are left out.
    nlohmann::json shown = nlohmann::json::object();
    for (const char* field : {"event", "mode", "failure", "page_write", "saved_page", "outcome",
                              "saved_pages", "unconfirmed_pages"})
      if (event.contains(field) && !event[field].is_null()) shown[field] = event[field];
    if (event.contains("verdict") && event["verdict"].is_object())
      shown["verdict"] = event["verdict"].value("text", "");
    out << "    " << shown.dump() << "\n";
  }
}

void PrintPages(std::ostream& out, const fs::path& stateFile) {
  std::ifstream in(stateFile);
  const nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
  // Prints nothing for an unreadable or unparsable file, or one without a camera object; a camera
  // without pages prints null.
  if (!state.is_object() || !state.contains("camera") || !state["camera"].is_object()) return;
  out << "  the camera's pages in " << stateFile.string() << ": "
      << state["camera"].value("pages", nlohmann::json()).dump() << "\n";
}

}  // namespace

void KeepEvidence(std::ostream& out) {
  for (const std::string& path : TempDir::KeepAlive()) {
    out << "Kept for the evidence: " << path << "\n";
    std::error_code error;
    // With the error_code forms an unreadable entry throws nothing; the walk of that folder just
    // ends.
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      const fs::path& file = it->path();
      if (file.extension() == ".jsonl") PrintEnds(out, file);
      if (file.extension() == ".json" &&
          file.filename().string().find("state") != std::string::npos)
        PrintPages(out, file);
    }
  }
  std::lock_guard lock(consolesMutex);
  for (const Console& console : consoles) {
    out << "The last lines of " << console.program << ":\n"
        << LastLines(console.out, 25) << (console.err.empty() ? "" : "  and on standard error:\n")
        << LastLines(console.err, 10);
  }
}

void NoteConsole(const std::string& program, const std::string& out, const std::string& err) {
  std::lock_guard lock(consolesMutex);
  consoles.push_back({program, out, err});
  // The latest few are what a failure needs; a soak runs many.
  if (consoles.size() > 4) consoles.erase(consoles.begin());
}

void ForgetConsoles() {
  std::lock_guard lock(consolesMutex);
  consoles.clear();
}

}  // namespace testing_support

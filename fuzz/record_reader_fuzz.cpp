// A run's record as tapcal-report reads it: any bytes are refused or read, never more. A file that
// is read has a verdict for the run and for each of its modes, each in one of its four forms, its
// problems name lines of the file in order, at most the listed limit of them, and its page, and
// the history page and CSV of a folder holding it, are UTF-8 text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "record/judge_record.h"
#include "record/record_reader.h"
#include "record/utf8.h"
#include "record/verdict.h"
#include "report/history.h"
#include "report/report.h"

namespace {

bool Shown(const record::Verdict& verdict) {
  const std::string& text = verdict.text;
  return text == "within tolerance" || text == "not attempted" ||
         text.rfind("needs attention: ", 0) == 0 || text.rfind("failed: ", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream in(bytes);
  record::Record record = record::ParseRecord(in);
  record::JudgeRecord(record);
  if (record.refused) {
    if (record.refusal.empty() || record.events != 0 || !record.modes.empty()) std::abort();
    return 0;
  }
  if (!record.start || !record.verdict || !Shown(*record.verdict)) std::abort();
  for (const record::Mode& mode : record.modes)
    if (!mode.verdict || !Shown(*mode.verdict)) std::abort();
  for (int mode = 0; mode < record::kModeCount; ++mode)
    if (!Shown(record::ModeVerdict(record, mode))) std::abort();
  const long lines = 1 + static_cast<long>(std::count(bytes.begin(), bytes.end(), '\n'));
  if (record.problems.size() > record::kProblemLimit) std::abort();
  int64_t previous = 0;
  for (const record::Problem& problem : record.problems) {
    if (problem.line < previous || problem.line < 1 || problem.line > lines) std::abort();
    previous = problem.line;
  }
  if (!record::IsUtf8(report::ReportHtml(record, "fuzzed.jsonl", {}))) std::abort();
  const std::vector<report::RunFile> folder = {
      {"records/fuzzed.jsonl", record, report::UtcSeconds(record.start->utc)}};
  if (!record::IsUtf8(report::HistoryHtml(folder, {}, "records"))) std::abort();
  if (!record::IsUtf8(report::HistoryCsv(folder))) std::abort();
  return 0;
}

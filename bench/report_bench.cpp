// The report written at a run's end against a records folder of N earlier runs: what the folder
// costs as an instrument's history grows, beside reading the whole folder as the history page
// does. And one record read at 20 000 and 200 000 events, a plain one and one whose every event
// names another mode: reading is linear when the second takes ten times the first, which the
// program prints as a ratio at its end. Read the figures as ratios within one run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "record/judge_record.h"
#include "record/record_reader.h"
#include "report/records_folder.h"
#include "report/report.h"

namespace {

namespace fs = std::filesystem;

// A folder holding `earlier` copies of the example full run, a day apart, and the run itself.
class RecordsFolder {
 public:
  explicit RecordsFolder(int earlier) {
    path_ = fs::temp_directory_path() / ("tapcal-report-bench-" + std::to_string(earlier));
    fs::remove_all(path_);
    fs::create_directories(path_);
    for (int day = 0; day <= earlier; ++day) {
      const std::string name = "tapcal-MEAS-07-" + std::to_string(100000 + day) + ".jsonl";
      Write(name, day);
      now_ = (path_ / name).string();
    }
  }
  ~RecordsFolder() { fs::remove_all(path_); }
  const std::string& Now() const { return now_; }
  std::string Folder() const { return path_.string(); }

 private:
  void Write(const std::string& name, int day) {
    std::ifstream in(TAPCAL_FIXTURE_DIR "/full_run.jsonl");
    std::ofstream out(path_ / name);
    for (std::string line; std::getline(in, line);) {
      nlohmann::ordered_json event = nlohmann::ordered_json::parse(line);
      if (event["event"] == "run_start") {
        // Seconds since 1970 as a start date: days from 2020-01-01.
        const std::time_t start = 1577836800 + static_cast<std::time_t>(day) * 86400;
        char utc[32];
        std::strftime(utc, sizeof utc, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&start));
        event["utc"] = utc;
      }
      out << event.dump() << "\n";
    }
  }
  fs::path path_;
  std::string now_;
};

void BM_ReportAtRunEnd(benchmark::State& state) {
  RecordsFolder folder(static_cast<int>(state.range(0)));
  const std::string page = folder.Now() + ".html";
  std::string error;
  for (auto _ : state)
    if (!report::WriteReport(folder.Now(), page, &error)) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_ReportAtRunEnd)->Arg(1)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_ReadWholeFolder(benchmark::State& state) {
  RecordsFolder folder(static_cast<int>(state.range(0)));
  std::vector<std::string> skipped;
  for (auto _ : state)
    benchmark::DoNotOptimize(report::ReadFolder(folder.Folder(), &skipped));
}
BENCHMARK(BM_ReadWholeFolder)->Arg(1)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);

// A record of `events` events after its start: four modes of plain measurements, or (`hostile`)
// every measurement in a mode of its own number.
std::string RecordOf(int64_t events, bool hostile) {
  std::string text =
      R"({"event":"run_start","t":0.4,"record":2,"host":"MEAS-07","utc":"2026-12-12T15:14:13Z"})"
      "\n";
  const int64_t perMode = events / 4;
  for (int64_t i = 0; i < events; ++i) {
    const int64_t mode = hostile ? i : i / perMode % 4;
    if (!hostile && i % perMode == 0)
      text += R"({"event":"mode_start","t":1.0,"mode":)" + std::to_string(mode) +
              R"(,"width":640,"height":480,"bits":8})" + "\n";
    text += R"({"event":"measurement","t":2.5,"mode":)" + std::to_string(mode) +
            R"(,"phase":"balance","step":)" + std::to_string(i % 4000) +
            R"(,"what":"taps","reference":3,"light":40000,"gain_a":66,"gain_b":)" +
            std::to_string(66 + i % 4000) +
            R"(,"a":238.125,"b":237.5,"frames_read":10,)"
            R"("frame_advance":4})" +
            "\n";
  }
  return text;
}

void ReadRecordOf(benchmark::State& state, bool hostile) {
  const std::string text = RecordOf(state.range(0), hostile);
  for (auto _ : state) {
    std::istringstream in(text);
    record::Record read = record::ParseRecord(in);
    record::JudgeRecord(read);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReadRecord(benchmark::State& state) {
  ReadRecordOf(state, false);
}
BENCHMARK(BM_ReadRecord)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_ReadRecordOfDistinctModes(benchmark::State& state) {
  ReadRecordOf(state, true);
}
BENCHMARK(BM_ReadRecordOfDistinctModes)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

// The console's table, then per benchmark of two sizes the ratio of their times.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* name : {"BM_ReadRecord", "BM_ReadRecordOfDistinctModes"}) {
      const auto small = times_.find(std::string(name) + "/20000");
      const auto large = times_.find(std::string(name) + "/200000");
      if (small != times_.end() && large != times_.end() && small->second > 0)
        std::printf("%s: 200000 events take %.2f times as long as 20000 (linear: 10)\n", name,
                    large->second / small->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// The report written at a run's end against a records folder of N earlier runs: what the folder
// costs as an instrument's history grows, beside reading the whole folder as the history page
// does. Read the figures as ratios within one run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace

BENCHMARK_MAIN();

// tapcal-report RECORD.jsonl [REPORT.html]: the report of any run's record, also of one whose
// run was killed.
#include <cstdio>
#include <string>

#include "report/report.h"

namespace {

constexpr const char* kUsage =
    "usage: tapcal-report RECORD.jsonl [REPORT.html]\n"
    "Writes the report of a run's record, by default beside it with .html for .jsonl, and\n"
    "prints its path.\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "-h" || first == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2 || argc > 3 || first.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string& recordPath = first;
  const std::string reportPath = argc == 3 ? argv[2] : report::ReportPathFor(recordPath);
  std::string error;
  if (!report::WriteReport(recordPath, reportPath, &error)) {
    std::fprintf(stderr, "tapcal-report: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", reportPath.c_str());
  return 0;
}

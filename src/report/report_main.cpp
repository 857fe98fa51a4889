// tapcal-report RECORD.jsonl [REPORT.html]: the report of any run's record, also of one whose
// run was killed. tapcal-report --history DIR [PAGE.html]: the history of a records folder, and
// its series as CSV beside the page.
#include <cstdio>
#include <string>

#include "record/utf8.h"
#include "report/history.h"
#include "report/report.h"

namespace {

constexpr const char* kUsage =
    "usage: tapcal-report RECORD.jsonl [REPORT.html]\n"
    "       tapcal-report --history DIR [PAGE.html]\n"
    "Writes the report of a run's record, by default beside it with .html for .jsonl, or the\n"
    "history of the records in DIR, by default DIR/history.html, with its series as CSV beside\n"
    "it (DIR/history.csv), and prints the page's path.\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "-h" || first == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool history = first == "--history";
  const int given = argc - 1 - (history ? 1 : 0);
  const std::string source = argc > (history ? 2 : 1) ? argv[history ? 2 : 1] : "";
  if (given < 1 || given > 2 || source.empty() || (!history && source.rfind("--", 0) == 0)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string page;
  if (given == 2)
    page = argv[argc - 1];
  else
    page = history ? source + "/history.html" : report::ReportPathFor(source);
  std::string error;
  const bool written = history ? report::WriteHistory(source, page, &error)
                               : report::WriteReport(source, page, &error);
  if (!written) {
    std::fprintf(stderr, "tapcal-report: %s\n", record::ConsoleText(error).c_str());
    return 1;
  }
  std::printf("%s\n", record::ConsoleText(page).c_str());
  return 0;
}

#include "record/judge_record.h"

#include "record/check_verdict.h"
#include "record/figures.h"
#include "record/verdict.h"

namespace record {

void JudgeRecord(Record& record) {
  // A refused file was not read as a record: there is nothing to judge.
  if (record.refused || record.IsRestore()) return;
  // A check's verdicts are always judged from its measurements: it writes its own words beside
  // them, for people, in check_verdict.
  if (record.IsCheck()) {
    for (Mode& mode : record.modes)
      mode.verdict = JudgeCheck(mode, record.end ? &*record.end : nullptr);
    record.verdict = JudgeCheckRun(record);
    return;
  }
  for (Mode& mode : record.modes)
    mode.balance = CompletedBalance(mode);
  const RunEnd* end = record.end ? &*record.end : nullptr;
  for (Mode& mode : record.modes)
    if (!mode.verdict) mode.verdict = JudgeMode(mode, end, record.Format());
  if (!record.verdict) record.verdict = JudgeRun(record);
}

}  // namespace record

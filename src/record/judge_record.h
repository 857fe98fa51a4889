// A record as read holds the verdicts the tool wrote; this judges the rest, by the same rules, so a
// record of a run killed before a mode's end or of an older format shows verdicts too. The reader
// only reads: every reader of a record that shows or uses its verdicts calls this after reading.
#pragma once

#include "record/record_model.h"

namespace record {

// Completes a record as read: each mode's balance end from its measurements (CompletedBalance),
// and the verdicts it does not hold (JudgeMode, JudgeRun). A check's verdicts are always judged
// from its measurements (JudgeCheck, JudgeCheckRun); a restore measures nothing and a refused
// file is no record: both are left as read.
void JudgeRecord(Record& record);

}  // namespace record

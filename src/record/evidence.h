// What a record must hold for a page to pass, and what it must not say against itself: the
// evidence a judged mode's verdict rests on, and the contradictions that stop a restore. The
// verdict, the restore, the report and the history take both from here, each defined once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record/record_model.h"

namespace record {

// The evidence a mode that saved its page must hold in a calibration's record, each missing item
// in words ("no dark reading on record for mode 1"): the preset's answers, the reference phase
// with its dark reading and the later look at the dark picture (the coarse search's first
// probe), the light search's end, the stabilisation's end and its readings, the balance's end
// with its kept gains and every reading it counts, and the page write's answer. Empty for a mode
// that saved no page: it is judged failed, from nothing it measured.
//
// From format 4 (kRecordFormat) each missing item flags the mode (the rule "no_evidence"): no
// evidence, no pass. An older format did not have to hold it; its verdict is made as before, and
// the restore's plan and the report name what it lacks (EvidenceNotRequired).
std::vector<std::string> MissingEvidence(const Mode& mode);

// True where the record's format holds its modes to MissingEvidence: a calibration's of format 4
// or later.
bool HoldsEvidence(const Record& record);

// For a calibration's record of an older format, what `mode` lacks of the evidence, in one
// sentence ("record format 3 did not have to hold the evidence a verdict rests on; this one has no
// dark reading on record for mode 1"); empty where it lacks nothing or the rule applies.
std::string EvidenceNotRequired(const Record& record, const Mode& mode);

// Where the record says one thing and another against it, each named with its line: a mode's end
// whose copies of the page's values (reference setting, light, gains) are not what its
// phases produced, a second mode_start, mode_end or phase_end of a mode, a line inside a mode that
// could not be read, a saved page beside a page write the camera refused or did not answer, a
// run_end whose saved_pages are not the pages the modes' ends saved. `mode` is the mode it
// concerns, or none for the whole record. None for a restore's record.
struct Contradiction {
  std::optional<int> mode;
  std::string text;  // "line 12: ..."
};
std::vector<Contradiction> Contradictions(const Record& record);

// The lines of the record that could not be read as events, each with its problem ("line 12: not
// a JSON event (it does not parse)"), and "and N more" past the first kProblemLimit. A record that
// holds any is restored only with --force.
std::vector<std::string> LinesNotRead(const Record& record);

}  // namespace record

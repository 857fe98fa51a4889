// Reads a run's record (docs/record.md) back into what the report shows. Records are copied,
// mailed and edited by hand, so they are read as untrusted input; this is the one place that reads
// them, and every limit and check is here.
//
// Tolerant where a record may honestly differ: the record of a killed run ends anywhere, possibly
// in the middle of a line, and a newer tool may write events and fields that this reader does not
// know, which it ignores. Strict where a file is not what it claims to be: a file whose first event
// is not a run_start of a format this reader knows is refused (Record::refused) and read no
// further. Anything else it cannot use, a line that does not parse, is not UTF-8, is too long or
// nests too deep, a field of the wrong type or outside what the field can hold, a key given twice,
// a known event without its mode, is skipped and named with its line number in Record::problems;
// the value is "not known". Reading is linear in the record's size, and what it keeps is bounded
// (the limits below).
//
// What the tool writes it also reads back, line by line, with ReadRecordLine: the verdicts it
// writes are made from exactly what a reader of the file sees.
//
// It reads what the record says and judges nothing: the verdicts a record does not hold are
// JudgeRecord's (record/judge_record.h), which every reader of a record that shows or uses them
// calls after reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "record/record_model.h"

namespace record {

// The limits of what the reader takes (docs/record.md says why each is far above what a record
// holds). A line longer than kLineLimit bytes or nested deeper than kDepthLimit is not read; a
// text longer than kTextLimit bytes is cut (on a character boundary); past kProblemLimit problems
// only their number is kept; a mode keeps at most kMeasurementLimit measurements and a record at
// most kModeLimit modes, and the rest are counted. A file larger than kRecordLimit bytes is not
// read at all: room for every measurement the reader keeps, a few hundred bytes each.
inline constexpr size_t kLineLimit = 65536;
inline constexpr int kDepthLimit = 16;
inline constexpr size_t kTextLimit = 1000;
inline constexpr size_t kProblemLimit = 100;
inline constexpr size_t kMeasurementLimit = 10000;
inline constexpr size_t kModeLimit = 16;
inline constexpr uintmax_t kRecordLimit = uintmax_t{64} << 20;

// A whole record; also its first line's check (refused, see above).
Record ParseRecord(std::istream& in);

// False, with the reason in `error`, when the file cannot be opened or read: what was opened is
// not a regular file (a pipe or a device opens without waiting and is closed unread, so it cannot
// hang the reader, also when swapped in after a look at its name), it is larger than
// kRecordLimit, or a read fails. A refused file reads (true) with Record::refused set.
bool ReadRecord(const std::string& path, Record* record, std::string* error);

// Only the first event: the run's start, or the reason the file is refused. Reads at most one line
// of kLineLimit bytes, however long the file.
Record ReadRecordStart(std::istream& in);
bool ReadRecordStart(const std::string& path, Record* record, std::string* error);

// True when the file at `path` starts with a run_start event, of any format, even one this reader
// does not know: a record, which nothing may be written over. False for a file ReadRecord would
// not read.
bool StartsWithRunStart(const std::string& path);

// One line, numbered from 1, into `record`, as ParseRecord reads each (without the first line's
// check).
void ReadRecordLine(Record& record, const std::string& line, int64_t number);

}  // namespace record

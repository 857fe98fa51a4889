// The names of the tool's records, "tapcal-<host>-<YYYYMMDD-HHMMSS>[-N].jsonl": made by the writer,
// and recognised where a page links a record's report, which only the tool's own names may be.
#pragma once

#include <string>
#include <string_view>

namespace record {

// The host name as part of a file name: letters, digits, '-' and '_' kept, any other byte '_';
// "unknown" when empty.
std::string FileNamePart(std::string_view host);

// The record's name for a run on `host` started at `stamp` ("20261212-151413", UTC); the n-th run
// of that second, from 2, gets "-n" added.
std::string RecordFileName(std::string_view host, std::string_view stamp, int n = 1);

// A name (without folder) that RecordFileName can make.
bool IsRecordFileName(std::string_view name);

}  // namespace record

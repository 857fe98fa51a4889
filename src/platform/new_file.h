// A file created only where nothing stands yet: the run's record, and the temporary file a report
// is written to before it takes its name.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Creates `path` and opens it for writing in binary mode, only when no file, directory or link (a
// dangling one too) stands at that name. Null otherwise, with errno set: EEXIST when something
// stands there.
std::FILE* CreateNewFile(const std::string& path);

}  // namespace platform

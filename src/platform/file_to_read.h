// A file opened for reading that is judged by what was opened, not by its name: records are read
// from folders anyone may write to, and a name checked first and opened after can be swapped for a
// pipe or a device in between.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

enum class FileKind { kRegular, kDirectory, kPipe, kDevice, kSocket, kOther };

struct FileToRead {
  // Open for reading in binary mode, at the start, only when `kind` is kRegular; null otherwise.
  // Close with fclose.
  std::FILE* file = nullptr;
  FileKind kind = FileKind::kOther;
  uint64_t size = 0;  // a regular file's, in bytes
  bool link = false;  // `path` names a symbolic link (to whatever `kind` says)
};

// Opens `path` for reading without waiting on what it is: a pipe without a writer or a device
// opens at once, and is closed again. What it is and its size come from the descriptor opened.
// False, with errno set, when it cannot be opened at all.
bool OpenFileToRead(const std::string& path, FileToRead* opened);

}  // namespace platform

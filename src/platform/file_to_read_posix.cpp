#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_to_read.h"

namespace platform {

namespace {

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kPipe;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::kDevice;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  return FileKind::kOther;
}

}  // namespace

bool OpenFileToRead(const std::string& path, FileToRead* opened) {
  *opened = {};
  // O_NONBLOCK: a pipe opens without a writer, a terminal without its carrier; O_NOCTTY: a
  // terminal never becomes the process's own.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  struct stat name;
  opened->link = lstat(path.c_str(), &name) == 0 && S_ISLNK(name.st_mode);
  opened->kind = KindOf(status.st_mode);
  if (opened->kind != FileKind::kRegular) {
    close(fd);
    return true;
  }
  opened->size = static_cast<uint64_t>(status.st_size);
  // A regular file reads as it always does: the flag only kept the open from waiting.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      !(opened->file = fdopen(fd, "rb"))) {
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  return true;
}

}  // namespace platform

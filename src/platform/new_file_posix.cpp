#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/new_file.h"

namespace platform {

std::FILE* CreateNewFile(const std::string& path) {
  // O_EXCL fails on any name that exists, a symbolic link included, and never follows one.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    const int error = errno;
    close(fd);
    unlink(path.c_str());
    errno = error;
  }
  return file;
}

}  // namespace platform

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/new_file.h"

namespace platform {

std::FILE* CreateNewFile(const std::string& path) {
  // _O_EXCL is CREATE_NEW: it fails on any name that exists.
  const int fd =
      _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (!file) {
    const int error = errno;
    _close(fd);
    _unlink(path.c_str());
    errno = error;
  }
  return file;
}

}  // namespace platform

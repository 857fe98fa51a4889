/*
 * Opens a path for reading on Windows and reports what the opened handle turned out to be.
 * GetFileType and the handle's attributes give the kind; the link flag comes from the name's
 * attributes instead. Only a regular file keeps its handle: the handle goes to a C runtime
 * descriptor and then to a FILE*, whose fclose later closes all three. Every other kind is closed
 * again and still counts as a success. Windows errors become errno values through SetErrno.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/file_to_read.h"

namespace platform {

namespace {

// Missing file or folder becomes ENOENT, denied or share-locked becomes EACCES, and every other
// error becomes EIO.
void SetErrno(DWORD error) {
  errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND     ? ENOENT
          : error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
                                                                             : EIO;
}

}  // namespace

bool OpenFileToRead(const std::string& path, FileToRead* opened) {
  *opened = {};
  // A named pipe's client open never waits (a busy pipe fails); the backup flag opens a folder
  // too, so that it can be named as one.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // No handle exists here, so nothing is closed, and GetLastError is read before any later call
  // can change it.
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrno(GetLastError());
    return false;
  }
  // Read by name, apart from the handle, so it says whether the name itself is a reparse point; a
  // failed read counts as not a link.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  opened->link =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  BY_HANDLE_FILE_INFORMATION information;
  // GetFileType says disk for files and folders alike, so the handle's directory attribute tells
  // them apart; if that query fails, the disk object counts as regular.
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      opened->kind = GetFileInformationByHandle(handle, &information) &&
                             (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                         ? FileKind::kDirectory
                         : FileKind::kRegular;
      break;
    case FILE_TYPE_PIPE:
      opened->kind = FileKind::kPipe;
      break;
    case FILE_TYPE_CHAR:
      opened->kind = FileKind::kDevice;
      break;
    default:
      opened->kind = FileKind::kOther;
  }
  LARGE_INTEGER size;
  // Any other kind is closed and returns true with no file; a regular file whose size cannot be
  // read returns false with errno set.
  if (opened->kind != FileKind::kRegular || !GetFileSizeEx(handle, &size)) {
    const bool regular = opened->kind == FileKind::kRegular;
    if (regular) SetErrno(GetLastError());
    CloseHandle(handle);
    return !regular;
  }
  opened->size = static_cast<uint64_t>(size.QuadPart);
  // The handle belongs to the descriptor only once this succeeds, which is why a failure here
  // still closes the handle itself.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EIO;
    return false;
  }
  if (!(opened->file = _fdopen(fd, "rb"))) {
    _close(fd);  // closes the handle too
    errno = EIO;
    return false;
  }
  return true;
}

}  // namespace platform

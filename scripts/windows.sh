# shellcheck shell=bash
# Sourced by scripts/build-windows and scripts/package: the two Windows packages' builds.

root=${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}

# The build directory of a package (win32 or win64).
windows_build_dir() {
  case "$1" in
    win32) echo "${TAPCAL_WIN32_BUILD_DIR:-$root/build-win32}" ;;
    win64) echo "${TAPCAL_WIN64_BUILD_DIR:-$root/build-win64}" ;;
    *) echo "unknown Windows package: $1 (win32 or win64)" >&2; return 2 ;;
  esac
}

# The toolchain file of a package, in cmake/.
windows_toolchain() {
  case "$1" in
    win32) echo mingw-w64-i686.cmake ;;
    win64) echo mingw-w64-x86_64.cmake ;;
  esac
}

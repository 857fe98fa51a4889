# Writes the version header (OUTPUT) from the project's version (VERSION, major.minor.patch, and
# DESCRIPTION) and, in a git checkout (SOURCE_DIR), the commit: "1.0.0+g1a2b3c4", with ".dirty"
# when tracked files differ from it; without git, the project's version alone. Run at every build,
# it rewrites the header only when the text changes, so an unchanged version costs no compile.
set(text ${VERSION})
find_package(Git QUIET)
if(GIT_FOUND)
  # Only our own checkout counts, not one that a copy of the sources happens to lie in.
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${SOURCE_DIR}" source)
  if(top)
    file(REAL_PATH "${top}" top)
  endif()
endif()
if(top STREQUAL source)
  # Tags are left out, so the description is always the abbreviated commit.
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --always --abbrev=7 --dirty=.dirty --exclude=*
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND commit)
    set(text "${VERSION}+g${commit}")
  endif()
endif()
string(REPLACE "." "," numbers "${VERSION}.0")

set(content "// Made by cmake/version_text.cmake at build time.
#define TAPCAL_VERSION_TEXT \"${text}\"
#define TAPCAL_VERSION_NUMBERS ${numbers}
#define TAPCAL_DESCRIPTION \"${DESCRIPTION}\"
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT content STREQUAL old)
  file(WRITE ${OUTPUT} "${content}")
endif()

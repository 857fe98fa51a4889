# Runs the Wine tests' program against the 32-bit package with a loader that cannot start, and
# checks how the run ends: FAILED (non-zero, and nothing CTest would take for a skip) where
# qemu-user is installed and nothing opted out, SKIPPED (zero, and the skip's words) with
# TAPCAL_WINE32_MAY_SKIP=1.
#   cmake -DPROGRAM=... -DEXPECT=FAILED|SKIPPED -P loader_outcome.cmake
execute_process(COMMAND "${PROGRAM}" --gtest_filter=WineStartUp.*
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(said "${out}${err}")
if(EXPECT STREQUAL FAILED)
  if(status EQUAL 0 OR said MATCHES "package cannot run here"
     OR NOT said MATCHES "did not run although qemu-user is installed")
    message(FATAL_ERROR "expected a failure naming qemu-user; exit status ${status}:\n${said}")
  endif()
elseif(EXPECT STREQUAL SKIPPED)
  if(NOT status EQUAL 0 OR NOT said MATCHES "package cannot run here")
    message(FATAL_ERROR "expected a skip; exit status ${status}:\n${said}")
  endif()
else()
  message(FATAL_ERROR "EXPECT must be FAILED or SKIPPED")
endif()

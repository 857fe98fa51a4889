# Runs the calibration campaign and fails on a non-zero exit or when a line of EXPECTED (a file of
# the lines the campaign's output must hold, each exactly) is missing from its output. The
# campaign is deterministic for its seeds, so the lines hold the verdict's figures themselves: a
# change in the procedure, the sensor model or the verdict that moves them shows here.
#
#   cmake -DCAMPAIGN=<calibration_campaign> -DARGUMENTS="--cameras 12 ..." -DEXPECTED=<file>
#         -P check_campaign.cmake
separate_arguments(arguments UNIX_COMMAND "${ARGUMENTS}")
execute_process(COMMAND "${CAMPAIGN}" ${arguments}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the campaign ended with ${status}:\n${errors}\n${output}")
endif()
file(STRINGS "${EXPECTED}" lines)
set(missing "")
foreach(line IN LISTS lines)
  string(FIND "${output}" "${line}\n" at)
  if(at EQUAL -1)
    string(APPEND missing "  ${line}\n")
  endif()
endforeach()
if(NOT missing STREQUAL "")
  message(FATAL_ERROR "the campaign's output lacks these lines:\n${missing}\nIt was:\n${output}")
endif()

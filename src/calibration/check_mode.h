// The check's procedure in one mode (`tapcal --check`): the camera measured as its page leaves it,
// without writing the page. The page's values are sent as the camera's registers, as a calibration
// leaves them before its page write; then the dark picture, the centre's light level and both taps
// there and down the range are measured with the calibration's own steps, on working values of the
// check's own.
#pragma once

#include <string>

#include "record/run_record.h"

// Sends `page`'s values, notes them with the camera's answers (check_page), and measures. "" when
// every command was acknowledged and everything was measured, else why not, in a check's words.
std::string CheckMode(record::CheckPageNote page);

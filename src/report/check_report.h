// A check's report (`tapcal --check`): per mode the page's values it sent, the verdict as found,
// and both taps and their difference against the light level.
#pragma once

#include <string>

#include "record/record_reader.h"

namespace report {

// The page of the check `record`; `recordName` is named at its foot.
std::string CheckHtml(const record::Record& record, const std::string& recordName);

}  // namespace report

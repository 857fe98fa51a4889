// The name of the user the tool runs as: the operator, for the run's record.
#pragma once

#include <string>

namespace platform {

// "" when the system cannot tell.
std::string CurrentUserName();

}  // namespace platform

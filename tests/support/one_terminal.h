// What a piece of the tool writes on standard output and standard error, interleaved as an operator
// sees them on one terminal.
#pragma once

#include <functional>
#include <string>

namespace testing_support {

std::string OneTerminal(const std::function<void()>& body);

}  // namespace testing_support

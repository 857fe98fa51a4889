#include "wine_run.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

namespace wine_run {

namespace {

std::unique_ptr<testing_support::WineHost> host;

// A package this machine cannot run skips every test, saying why, rather than failing them all.
// The output names the loader that runs it.
class HostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::string why = testing_support::WhyTheToolCannotRunHere(); !why.empty())
      GTEST_SKIP() << why;
    std::cout << "Wine: " << Host().LoaderDescription() << std::endl;
    if (const std::string& why = Host().WhyItCannotRun(); !why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override { host.reset(); }
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new HostEnvironment);

}  // namespace

testing_support::WineHost& Host() {
  if (!host) host = std::make_unique<testing_support::WineHost>();
  return *host;
}

}  // namespace wine_run

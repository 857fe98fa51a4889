#include "wine_run.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

namespace wine_run {

namespace {

std::unique_ptr<testing_support::WineHost> host;

// A package this machine cannot run skips every test, saying why, rather than failing them all;
// but where qemu-user is installed the 32-bit package must run, so that a green run means the
// instrument host's own exe ran: there it fails, unless the run opted out. The output names the
// loader that runs it.
class HostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::string why = testing_support::WhyTheToolCannotRunHere(); !why.empty())
      return SkipOrFail(why);
    std::cout << "Wine: " << Host().LoaderDescription() << std::endl;
    if (const std::string& why = Host().WhyItCannotRun(); !why.empty()) return SkipOrFail(why);
  }
  void TearDown() override { host.reset(); }

 private:
  static void SkipOrFail(const std::string& why) {
    if (testing_support::QemuUserInstalled() && !testing_support::ThirtyTwoBitPackageMaySkip())
      FAIL() << "the 32-bit package did not run although qemu-user is installed: " << why
             << " (TAPCAL_WINE32_MAY_SKIP=1 lets it be skipped)";
    GTEST_SKIP() << "the 32-bit package cannot run here: " << why;
  }
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new HostEnvironment);

}  // namespace

testing_support::WineHost& Host() {
  if (!host) host = std::make_unique<testing_support::WineHost>();
  return *host;
}

}  // namespace wine_run

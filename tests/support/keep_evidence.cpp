// Linked into every test program that runs real processes: a test's first failure keeps its
// temporary folders and prints what its runs left, so that a failure under load can be explained.
#include <gtest/gtest.h>

#include <iostream>

#include "support/evidence.h"

namespace {

class EvidenceListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    kept_ = false;
    testing_support::ForgetConsoles();
  }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed() || kept_) return;
    kept_ = true;
    testing_support::KeepEvidence(std::cerr);
  }
  bool kept_ = false;
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EvidenceListener);
  return true;
}();

}  // namespace

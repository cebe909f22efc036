#pragma once
// Stages a commit that fails, for tests of code that must honour a
// transaction's result.
#include "platform/registry/RegistryTestSeam.h"

namespace halvo::testing {

// While it lives, every commit to this process's registry store of the
// current $HALVO_ROOT fails (SQLite's commit hook refuses it and the
// transaction is rolled back), as a commit that the disk makes fail would.
class FailingCommits {
 public:
  FailingCommits() { registry::testing::SetCommitHook([](void*) { return 1; }, nullptr); }
  ~FailingCommits() { registry::testing::SetCommitHook(nullptr, nullptr); }
  FailingCommits(const FailingCommits&) = delete;
  FailingCommits& operator=(const FailingCommits&) = delete;
};

}  // namespace halvo::testing

#pragma once
// Stages a commit that fails, for tests of code that must honour a
// transaction's result.
#include <memory>

#include "platform/registry/RegistryStore.h"

namespace halvo::testing {

// While it lives, every commit to this process's registry store of the
// current $HALVO_ROOT fails (SQLite's commit hook refuses it and the
// transaction is rolled back), as a commit that the disk makes fail would.
class FailingCommits {
 public:
  FailingCommits() {
    LONG error = 0;
    store_ = registry::Store::Current(&error);
    if (store_) store_->SetCommitHook([](void*) { return 1; }, nullptr);
  }
  ~FailingCommits() {
    if (store_) store_->SetCommitHook(nullptr, nullptr);
  }
  FailingCommits(const FailingCommits&) = delete;
  FailingCommits& operator=(const FailingCommits&) = delete;
  bool Armed() const { return store_ != nullptr; }

 private:
  std::shared_ptr<registry::Store> store_;
};

}  // namespace halvo::testing

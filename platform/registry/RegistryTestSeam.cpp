/*
 * Keeps the staged commit hook, its context and the statement callback in one process-wide record,
 * and passes the whole record to the current store whenever a setter changes part of it, so
 * setting one hook keeps the other.
 */
#include "platform/registry/RegistryTestSeam.h"

#include "platform/registry/RegistryStore.h"

namespace halvo::registry::testing {

namespace {

struct Hooks {
  int (*commit)(void*) = nullptr;
  void* context = nullptr;
  std::function<int(const char*)> statement;
};

Hooks& Staged() {
  static Hooks hooks;
  return hooks;
}

void Apply() {
  LONG error = 0;
  if (std::shared_ptr<Store> store = Store::Current(&error)) {
    store->SetTestHooks(Staged().commit, Staged().context, Staged().statement);
  }
}

}  // namespace

void SetCommitHook(int (*hook)(void* context), void* context) {
  Staged().commit = hook;
  Staged().context = context;
  Apply();
}

void SetStatementFailure(std::function<int(const char* sql)> fail) {
  Staged().statement = std::move(fail);
  Apply();
}

}  // namespace halvo::registry::testing

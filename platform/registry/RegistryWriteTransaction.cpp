/*
 * Runs one store write transaction per object: the constructor begins it, and open_ lets
 * EndWriteTransaction be reached once at most, from Commit, Rollback or the destructor.
 */
#include "platform/registry/RegistryWriteTransaction.h"

#include "platform/base/WinError.h"
#include "platform/registry/RegistryStore.h"

namespace halvo::registry {

WriteTransaction::WriteTransaction() : status_(ERROR_SUCCESS) {
  store_ = Store::Current(&status_);
  if (!store_) return;
  status_ = store_->BeginWriteTransaction();
  open_ = status_ == ERROR_SUCCESS;
}

WriteTransaction::~WriteTransaction() { Rollback(); }

LONG WriteTransaction::Commit() {
  // A transaction that has already ended gives ERROR_INVALID_PARAMETER.
  if (!open_) return status_ == ERROR_SUCCESS ? static_cast<LONG>(ERROR_INVALID_PARAMETER) : status_;
  open_ = false;
  return store_->EndWriteTransaction(true);
}

void WriteTransaction::Rollback() {
  if (!open_) return;
  open_ = false;
  store_->EndWriteTransaction(false);
}

}  // namespace halvo::registry

#include "platform/registry/RegistryReadBatch.h"

#include "platform/registry/RegistryStore.h"

namespace halvo::registry {

ReadBatch::ReadBatch() {
  LONG error = 0;
  store_ = Store::Current(&error);
  if (store_) store_->BeginReadBatch();
}

ReadBatch::~ReadBatch() {
  if (store_) store_->EndReadBatch();
}

}  // namespace halvo::registry

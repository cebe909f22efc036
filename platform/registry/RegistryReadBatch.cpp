#include "platform/registry/RegistryReadBatch.h"

#include "platform/registry/RegistryStore.h"

namespace halvo::registry {

ReadBatch::ReadBatch() { store_ = Store::BeginReadBatchOfCurrent(&waitingPath_); }

ReadBatch::~ReadBatch() { Store::EndReadBatchOf(store_, waitingPath_); }

}  // namespace halvo::registry

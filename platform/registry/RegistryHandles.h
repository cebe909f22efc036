#pragma once
// The open key handles of this process. A handle is a number, never an
// address: a closed or foreign handle is found missing, never dereferenced.
#include <memory>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryStore.h"

namespace halvo::registry {

struct KeyHandle {
  std::shared_ptr<Store> store;
  KeyId key = 0;
  REGSAM granted = 0;
};

bool IsPredefined(HKEY key);
// The key behind a handle; a predefined root resolves to the store of the
// current $HALVO_ROOT, with all rights when the process may write it.
LONG ResolveHandle(HKEY key, KeyHandle* out);
HKEY AddHandle(KeyHandle handle);
// False when the handle is not open.
bool RemoveHandle(HKEY key);
// Frees this process's handle table; every handle still open becomes invalid.
void ReleaseHandles();

}  // namespace halvo::registry

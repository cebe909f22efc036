#pragma once
// Handles to process-local kernel-style objects (events, threads, ...).
//
// A HANDLE is the address of a KernelObject, but no handle is used before it
// is found in the table of live handles; CloseHandle removes it from the
// table, and the object lives on while a wait or a running thread still
// holds it.
#include <memory>

#include "platform/base/Types.h"

namespace halvo::sync {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// Enters the object in the handle table and returns its handle.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
// Frees this process's handle table (made afresh on next use), and with it
// every handle still open. For a module about to be unloaded, once none of
// its threads runs.
void ReleaseHandleTable();
// The live object behind a handle, or null for an unknown or closed handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace halvo::sync

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Removes the handle from the table; FALSE with ERROR_INVALID_HANDLE when it is unknown.
BOOL CloseHandle(HANDLE handle);

#include "platform/registry/RegistryHandles.h"
#include "platform/registry/ProcessId.h"

#include <unistd.h>

#include <map>
#include <mutex>

namespace halvo::registry {
namespace {

struct Table {
  pid_t pid;
  ULONG_PTR next = 0x1000;
  std::map<ULONG_PTR, KeyHandle> handles;
};

std::mutex g_mutex;
Table* g_table = nullptr;

// Handles belong to the process that opened them; a child after fork starts
// with none (the parent's table is left untouched).
Table& TableLocked() {
  if (!g_table || g_table->pid != ProcessId()) g_table = new Table{ProcessId(), 0x1000, {}};
  return *g_table;
}

}  // namespace

void ReleaseHandles() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_table && g_table->pid == ProcessId()) delete g_table;
  g_table = nullptr;
}

bool IsPredefined(HKEY key) { return key == HKEY_LOCAL_MACHINE || key == HKEY_USERS; }

LONG ResolveHandle(HKEY key, KeyHandle* out) {
  if (IsPredefined(key)) {
    LONG error = ERROR_SUCCESS;
    auto store = Store::Current(&error);
    if (!store) return error;
    out->store = store;
    out->key = key == HKEY_LOCAL_MACHINE ? kLocalMachineId : kUsersId;
    out->granted = store->Writable() ? KEY_ALL_ACCESS : KEY_READ;
    return ERROR_SUCCESS;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  Table& t = TableLocked();
  auto it = t.handles.find(reinterpret_cast<ULONG_PTR>(key));
  if (it == t.handles.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

HKEY AddHandle(KeyHandle handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Table& t = TableLocked();
  ULONG_PTR id = t.next;
  t.next += 4;
  if (t.next >= 0x80000000u && t.next < 0x80000100u) t.next = 0x80000100u;  // the predefined roots' range
  t.handles.emplace(id, std::move(handle));
  return reinterpret_cast<HKEY>(id);
}

bool RemoveHandle(HKEY key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return TableLocked().handles.erase(reinterpret_cast<ULONG_PTR>(key)) != 0;
}

}  // namespace halvo::registry

#include "platform/sync/KernelObject.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"

namespace halvo::sync {
namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> objects;
};

// Never destroyed at exit: handles may be closed from static destructors.
std::atomic<HandleTable*> g_Table{nullptr};

HandleTable& Table() {
  HandleTable* table = g_Table.load(std::memory_order_acquire);
  if (table) return *table;
  auto* made = new HandleTable;
  if (g_Table.compare_exchange_strong(table, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *table;
}

}  // namespace

void ReleaseHandleTable() {
  HandleTable* table = g_Table.exchange(nullptr, std::memory_order_acq_rel);
  if (!table) return;
  // Taking the lock once orders the release after every earlier use.
  { std::lock_guard<std::mutex> guard(table->lock); }
  delete table;
}

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  HANDLE handle = object.get();
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  table.objects[handle] = std::move(object);
  return handle;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(handle);
  return it == table.objects.end() ? nullptr : it->second;
}

}  // namespace halvo::sync

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<halvo::sync::KernelObject> object;
  {
    auto& table = halvo::sync::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(handle);
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    table.objects.erase(it);
  }
  // The object may be destroyed here, outside the table lock.
  object.reset();
  return TRUE;
}

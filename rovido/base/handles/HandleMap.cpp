#include "rovido/base/handles/HandleMap.h"

#include <cstdint>

#include "rovido/base/LibraryState.h"
#include "platform/base/ModuleSingleton.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/handles/ObjMap.h"

namespace {
struct HandleTable {
  _clRtpObjMap map;
  uintptr_t counter = 0;  // guarded by the map's lock
};

// Pool threads may still look up at exit.
ModuleSingleton<HandleTable> gTable;

HandleTable& Table() { return gTable.Get(); }
}  // namespace

void RtpHandleTableRelease() { gTable.Release(); }

clThreadSync& RtpGlobalLock() { return Table().map.Lock(); }

void* RtpHandleNew() {
  HandleTable& t = Table();
  clBlocker hold(&t.map.Lock());
  do {
    ++t.counter;
    if (t.counter == 0) t.counter = 1;
  } while (t.map.Get(reinterpret_cast<void*>(t.counter)));
  return reinterpret_cast<void*>(t.counter);
}

void* RtpHandleRegister(void* handle, clRtpHandleObject* object) {
  HandleTable& t = Table();
  clBlocker hold(&t.map.Lock());
  if (!RovIdoLibraryIsOpen()) return nullptr;
  return t.map.Set(handle, object);
}

clRtpHandleObject* RtpHandleGet(void* handle) {
  HandleTable& t = Table();
  clBlocker hold(&t.map.Lock());
  if (!RovIdoLibraryIsOpen() || !handle) return nullptr;
  return static_cast<clRtpHandleObject*>(t.map.Get(handle));
}

clRtpHandleObject* RtpHandleRemove(void* handle) {
  return static_cast<clRtpHandleObject*>(Table().map.Remove(handle));
}

void RtpHandleClearAll() {
  HandleTable& t = Table();
  clBlocker hold(&t.map.Lock());
  t.map.Clear();
}

clRtpHandleObject* RtpHandleCheck(void* handle, int kind, int error) {
  clRtpHandleObject* object = RtpHandleGet(handle);
  if (object && object->GetHandleKind() == kind) return object;
  if (error == 0)
    error = kind == RTP_HANDLE_SESSION      ? RTP_ERR_SESSION_HANDLE
            : kind == RTP_HANDLE_CONNECTION ? RTP_ERR_CONNECTION_HANDLE
                                            : RTP_ERR_STREAM_HANDLE;
  RtpErrorSet(error);
  return nullptr;
}

#pragma once
// The library can be unloaded on a thread of its own: the last reference may
// be the one a session thread gives back as it ends, after the telephony
// service has called its last export and let go of the library. The loader's
// lock orders that unload after everything the exports did, but the race
// detector does not see that lock; these two calls state the same order to
// it (they do nothing in other builds).
#include "platform/base/Sanitizers.h"
#if defined(HALVO_SANITIZE_THREAD)
#include <sanitizer/tsan_interface.h>
#endif

inline char g_UnloadOrderToken = 0;

// Declared first in every export, so that it ends after everything else the export does.
struct ExportDoneBeforeUnload {
  ExportDoneBeforeUnload() = default;
  ExportDoneBeforeUnload(const ExportDoneBeforeUnload&) = delete;
  ExportDoneBeforeUnload& operator=(const ExportDoneBeforeUnload&) = delete;
  ~ExportDoneBeforeUnload() {
#if defined(HALVO_SANITIZE_THREAD)
    __tsan_release(&g_UnloadOrderToken);
#endif
  }
};

// At the start of the unload.
inline void UnloadAfterExports() {
#if defined(HALVO_SANITIZE_THREAD)
  __tsan_acquire(&g_UnloadOrderToken);
#endif
}

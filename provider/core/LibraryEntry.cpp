// The library's load and unload, the provider slot, and the entry by which
// code outside the provider's threads queues an item for the event thread.
#include <memory>
#include <string>

#include "platform/memory/VirtualMemory.h"
#include "platform/module/Module.h"
#include "platform/registry/Registry.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Waitable.h"
#include "platform/timers/TestClock.h"
#include "platform/base/Utf.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/core/ExportFrame.h"
#include "provider/core/LibraryEntry.h"
#include "provider/core/TspGlobals.h"
#include "provider/core/UnloadOrder.h"
#include "provider/foundation/CTspTrace.h"
#include "provider/trace/OVQScope.h"

namespace {

ProviderSlot g_ProviderSlot;
std::unique_ptr<CTspTrace> g_Trace;

BOOL DllMain(HMODULE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    const std::string path = halvo::ModulePathFromAddress(reinterpret_cast<const void*>(&DllMain));
    InitTspGlobals(path.c_str());
    // Under a test program that offers its clock, the provider's waits and
    // timers run on it; anywhere else this finds nothing to adopt.
    halvo::timers::AdoptProcessTestClock();
    if (!g_Trace) {
      try {
        g_Trace = std::make_unique<CTspTrace>(TspModuleFileName, TspInstanceNumber);
        g_Trace->Init();
      } catch (...) {
        // The load never fails: tracing stays unconfigured.
      }
    }
  } else if (reason == DLL_PROCESS_DETACH) {
    try {
      GlobalProviderSlot().Retire().reset();
    } catch (...) {
    }
    g_Trace.reset();
    // The library's copy of the registry keeps its connections for the
    // process's lifetime; this copy is going away.
    halvo::ReleaseRegistryConnections();
    // Likewise its tables of handles and its wait lock: none of its threads
    // runs any more (each held the library until it ended).
    halvo::sync::ReleaseHandleTable();
    halvo::sync::ReleaseWaitLock();
    halvo::timers::ReleaseTimersForUnload();
    // And the record of its locked pages' sizes (the SRTP key store's pages).
    ReleaseVirtualMemoryForUnload();
  }
  return TRUE;
}

}  // namespace

HALVO_MODULE_ENTRY(DllMain)

// Runs as the unload begins, before the library's static objects are destroyed.
__attribute__((destructor)) static void UnloadBegins() { UnloadAfterExports(); }

ProviderSlot& GlobalProviderSlot() { return g_ProviderSlot; }

std::unique_ptr<CQuenfelTSP> MakeProvider() {
  OVQScope scope("InitGlobalTSP()", halvo::trace::kCategoryGeneral);
  return std::make_unique<CQuenfelTSP>();
}

int InitGlobalTSP() {
  GlobalProviderSlot().AcquireOrCreate(&MakeProvider);
  return 1;
}

// -1 when there is no provider (the item stays the caller's), else 0.
int QueueEventToGlobalTSP(CTapiApiObject* item) {
  ProviderSlot::Use use = GlobalProviderSlot().Acquire();
  if (!use) return -1;
  use->EventQueue().AddTail(item);
  return 0;
}

void TraceExportArgs(OVQScope& scope, std::initializer_list<ExportArg> args, unsigned level) {
  // The texts are made only for a trace that wants them.
  if (args.size() == 0 || !scope.Wants(level)) return;
  std::string text;
  char value[64];
  for (const ExportArg& a : args) {
    if (a.kind == ExportArg::Text) {
      text += "\n        " + std::string(a.name) + " = " + ExportArgText(a.text);
      continue;
    }
    std::snprintf(value, sizeof value, a.kind == ExportArg::Count ? "%u" : "0x%08X", unsigned(a.value));
    text += "\n        " + std::string(a.name) + " = " + value;
  }
  scope.Trace(level, "%s", text.c_str());
}

std::string ExportArgText(const WCHAR* text, size_t bufferBytes) {
  if (!text) return {};
  std::string narrow = halvo::Utf16ToUtf8(std::u16string_view(text, halvo::Utf16Length(text, 4096)));
  if (narrow.size() > bufferBytes - 1) narrow.resize(bufferBytes - 1);
  return narrow;
}

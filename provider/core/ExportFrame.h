#pragma once
// The frame every TSPI export shares: a trace scope named after the export,
// the argument trace, the provider check, the call of the provider member
// (with a use of the provider held for the whole call), the result trace and
// a catch-all that answers the export family's failure code.
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <string>

#include "platform/sync/ReadSections.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/Tspi.h"
#include "provider/core/ProviderSlot.h"
#include "provider/core/UnloadOrder.h"
#include "provider/trace/OVQInstances.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

class CQuenfelTSP;

enum class ExportFamily { Line, Phone };

inline LONG FamilyFailure(ExportFamily family) {
  return family == ExportFamily::Phone ? PHONEERR_OPERATIONFAILED : LINEERR_OPERATIONFAILED;
}

// One argument of the argument trace: handles, ids, pointers and flags as
// 0x%08X, sizes and counts as %u, UTF-16 texts as they stand. Made on every
// call, traced or not: it only keeps what it is given, and a text is
// converted when the trace wants it.
struct ExportArg {
  enum Kind { Hex, Count, Text };
  ExportArg(const char* n, uint64_t v, Kind k = Hex) : name(n), value(v), kind(k) {}
  ExportArg(const char* n, const void* p) : name(n), value(reinterpret_cast<uintptr_t>(p)), kind(Hex) {}
  template <class R, class... A>
  ExportArg(const char* n, R (*f)(A...)) : name(n), value(reinterpret_cast<uintptr_t>(f)), kind(Hex) {}
  static ExportArg WideText(const char* n, const WCHAR* t) {
    ExportArg a(n, uint64_t(0), Text);
    a.text = t;
    return a;
  }
  const char* name;
  uint64_t value = 0;
  const WCHAR* text = nullptr;
  Kind kind;
};

// The provider slot of this library.
ProviderSlot& GlobalProviderSlot();
// Builds the provider object (the creating exports); throws what its constructor throws.
std::unique_ptr<CQuenfelTSP> MakeProvider();

void TraceExportArgs(OVQScope& scope, std::initializer_list<ExportArg> args, unsigned level);
// A UTF-16 argument text as the trace shows it: at most 199 characters, "" for null.
std::string ExportArgText(const WCHAR* text, size_t bufferBytes = 200);

// The export's scope name, "<name>()", made on the stack by a traced call.
struct ExportName {
  explicit ExportName(const char* n) : name(n) {
    const size_t length = strnlen(n, sizeof scopeName - 3);
    std::memcpy(scopeName, n, length);
    std::memcpy(scopeName + length, "()", 3);
  }
  const char* name;
  char scopeName[OVQScope::kMaxName + 3];
};

// Is the trace on? With it off an export takes the untraced frame: no scope,
// no argument or result lines, nothing formatted.
inline bool ExportTraceOn() {
  const OVQ* root = FindOVQRootInstance();
  return root != nullptr && root->IsEnabled();
}

// The frame of an export's lock-free way: with tracing off, fast(provider)
// runs inside a read section instead of holding a use of the provider
// (retiring the provider waits for the section). fast must neither block nor
// throw; false from it (or no provider, or tracing on) means the export takes
// its ordinary frame.
template <class Fast>
bool RunUnlockedExport(Fast&& fast) {
  if (ExportTraceOn()) return false;
  const ExportDoneBeforeUnload done;
  const halvo::sync::ReadSections::Section section(halvo::sync::ProviderReadSections());
  CQuenfelTSP* provider = GlobalProviderSlot().PeekInSection();
  return provider != nullptr && fast(provider);
}

// The frame of an export carried out by a member of an existing provider.
template <class Call>
LONG RunExport(const char* name, ExportFamily family, std::initializer_list<ExportArg> args, Call&& call) {
  if (!ExportTraceOn()) {
    const ExportDoneBeforeUnload done;
    try {
      ProviderSlot::Use use = GlobalProviderSlot().Acquire();
      return use ? call(use.get()) : FamilyFailure(family);
    } catch (...) {
      return FamilyFailure(family);
    }
  }
  const ExportDoneBeforeUnload done;
  const ExportName n(name);
  OVQScope scope(OVQScope::Copied{n.scopeName}, halvo::trace::kCategoryTspi);
  TraceExportArgs(scope, args, halvo::trace::kLevelSpecial);
  LONG result;
  try {
    ProviderSlot::Use use = GlobalProviderSlot().Acquire();
    if (!use) {
      scope.Error("Global TSP is not found");
      result = FamilyFailure(family);
    } else {
      result = call(use.get());
    }
    scope.Trace(halvo::trace::kLevelSpecial, "%s returns = 0x%08X", name, unsigned(result));
  } catch (...) {
    scope.Error("Caught an exception");
    result = FamilyFailure(family);
  }
  return result;
}

// The frame of a creating export: the provider is built first when there is
// none. Creation is serialised, and an exception from the constructor or the
// member is answered with LINEERR_OPERATIONFAILED rather than let out.
template <class Call>
LONG RunCreatingExport(const char* name, std::initializer_list<ExportArg> args, Call&& call) {
  const ExportDoneBeforeUnload done;
  const ExportName n(name);
  OVQScope scope(OVQScope::Copied{n.scopeName}, halvo::trace::kCategoryTspi);
  TraceExportArgs(scope, args, halvo::trace::kLevelSpecial);
  LONG result;
  try {
    ProviderSlot::Use use = GlobalProviderSlot().AcquireOrCreate(&MakeProvider);
    if (!use) {
      scope.Error("Global TSP is not found");
      result = LINEERR_OPERATIONFAILED;
    } else {
      result = call(use.get());
    }
    scope.Trace(halvo::trace::kLevelSpecial, "%s returns = 0x%08X", name, unsigned(result));
  } catch (const std::exception& e) {
    scope.Error("Caught an exception: %s", e.what());
    result = LINEERR_OPERATIONFAILED;
  } catch (...) {
    scope.Error("Caught an exception");
    result = LINEERR_OPERATIONFAILED;
  }
  return result;
}

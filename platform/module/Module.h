#pragma once
// Shared objects in the shape of the Windows module calls.
//
// An HMODULE is the dynamic loader's handle of a loaded object (the main
// program's when null is passed where the calls allow it). Loads are counted:
// each LoadLibraryA needs its FreeLibrary.
#include <string>

#include "platform/base/Types.h"

using HMODULE = void*;
using FARPROC = void (*)();

// Loads (or counts one more load of) the shared object at path, resolving all
// symbols now. Null on failure, last error ERROR_MOD_NOT_FOUND.
HMODULE LoadLibraryA(const char* path);
// Null, last error ERROR_PROC_NOT_FOUND, when the symbol is missing.
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);

// The full path of the module (null: the main program) into buffer, cut to
// size - 1 characters and terminated. Returns the characters written without
// the terminator; on a cut returns size with ERROR_INSUFFICIENT_BUFFER; 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);

// Reasons passed to a module's entry function.
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

using ModuleEntryFunction = BOOL (*)(HMODULE module, DWORD reason, void* reserved);

namespace halvo {

// The module that contains address (a function or object of it), without
// counting a load; null when the address belongs to no loaded object.
HMODULE ModuleFromAddress(const void* address);
// The full path of that module; empty when there is none.
std::string ModulePathFromAddress(const void* address);

// Loads the module that contains address once more, by its own path, so that
// it stays loaded while a thread of its own runs; null on failure. Release it
// with FreeLibrary, or, as the thread's last act, with FreeLibraryAtThreadExit.
HMODULE PinModuleOf(const void* address);
// The same for a module whose handle the caller already has (found once and
// kept, say): no search of the loader's tables by address.
HMODULE PinModule(HMODULE module);

// Releases module after the calling thread has left all of its code: the
// unload runs from the thread's exit path in the C library. Use it instead of
// FreeLibrary when the module being released may be the one the thread runs in.
void FreeLibraryAtThreadExit(HMODULE module);

// True while the shared object at path (as it was loaded) is mapped in the
// process; asks without loading it or counting a load.
bool IsModuleLoaded(const char* path);

// Runs entry(module, reason) for the module that contains entry. Used by
// HALVO_MODULE_ENTRY; a FALSE from the attach call is reported on stderr.
void RunModuleEntry(ModuleEntryFunction entry, DWORD reason);

}  // namespace halvo

// Declares the entry function of a shared object: it is called with
// DLL_PROCESS_ATTACH while the object is loaded (during its static
// initialisation) and with DLL_PROCESS_DETACH while it is unloaded (or at
// process exit). Use once per shared object, in the file that defines entry.
#define HALVO_MODULE_ENTRY(entry)                                                                  \
  namespace {                                                                                      \
  struct HalvoModuleEntryRunner {                                                                  \
    HalvoModuleEntryRunner() { ::halvo::RunModuleEntry(&entry, DLL_PROCESS_ATTACH); }              \
    ~HalvoModuleEntryRunner() { ::halvo::RunModuleEntry(&entry, DLL_PROCESS_DETACH); }             \
    HalvoModuleEntryRunner(const HalvoModuleEntryRunner&) = delete;                                \
    HalvoModuleEntryRunner& operator=(const HalvoModuleEntryRunner&) = delete;                     \
  };                                                                                               \
  HalvoModuleEntryRunner halvoModuleEntryRunner;                                                   \
  }

#include "platform/module/Module.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"

namespace {

std::string MainProgramPath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return path;
}

// The path of a loaded object from its link map; the main program's map has an empty name.
std::string PathOfLinkMap(const link_map* map) {
  if (map == nullptr) return "";
  if (map->l_name == nullptr || map->l_name[0] == '\0') return MainProgramPath();
  char resolved[PATH_MAX];
  if (realpath(map->l_name, resolved) != nullptr) return resolved;
  return map->l_name;
}

}  // namespace

HMODULE LoadLibraryA(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HMODULE module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (module == nullptr || name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  dlerror();
  void* symbol = dlsym(module, name);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

bool halvo::IsModuleLoaded(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  // RTLD_NOLOAD counts a load only when the object is there; give it back at once.
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (module == nullptr) return false;
  dlclose(module);
  return true;
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::string path;
  if (module == nullptr) {
    path = MainProgramPath();
  } else {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0) path = PathOfLinkMap(map);
  }
  if (path.empty()) {
    buffer[0] = '\0';
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (path.size() >= size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

namespace halvo {

HMODULE ModuleFromAddress(const void* address) {
  Dl_info info;
  link_map* map = nullptr;
  if (address == nullptr || dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
    return nullptr;
  // With the GNU loader a handle is the object's link map.
  return map;
}

std::string ModulePathFromAddress(const void* address) {
  Dl_info info;
  link_map* map = nullptr;
  if (address == nullptr || dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
    return "";
  return PathOfLinkMap(map);
}

HMODULE PinModuleOf(const void* address) { return PinModule(ModuleFromAddress(address)); }

HMODULE PinModule(HMODULE module) {
  // The loaded object is found again by the name it was loaded under, which
  // the loader matches without touching the file system; resolving the path
  // (a look-up per component) is left for an object not found that way.
  auto* map = static_cast<link_map*>(module);
  if (map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    if (void* pinned = dlopen(map->l_name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
      if (pinned == map) return pinned;
      dlclose(pinned);
    }
  }
  const std::string path = PathOfLinkMap(map);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return LoadLibraryA(path.c_str());
}

namespace {

// The key's destructor is the loader's own dlclose, so the unload runs from
// C library code after the thread has left the module.
pthread_key_t g_releaseKey;
pthread_once_t g_releaseKeyOnce = PTHREAD_ONCE_INIT;

void CreateReleaseKey() {
  using Destructor = void (*)(void*);
  pthread_key_create(&g_releaseKey, reinterpret_cast<Destructor>(reinterpret_cast<void*>(&dlclose)));
}

}  // namespace

void FreeLibraryAtThreadExit(HMODULE module) {
  if (module == nullptr) return;
  pthread_once(&g_releaseKeyOnce, &CreateReleaseKey);
  if (void* earlier = pthread_getspecific(g_releaseKey)) dlclose(earlier);  // one pending release per thread
  pthread_setspecific(g_releaseKey, module);
}

void RunModuleEntry(ModuleEntryFunction entry, DWORD reason) {
  HMODULE module = ModuleFromAddress(reinterpret_cast<const void*>(entry));
  BOOL ok = entry(module, reason, nullptr);
  if (!ok && reason == DLL_PROCESS_ATTACH)
    std::fprintf(stderr, "module entry of %s refused to attach\n", ModulePathFromAddress(reinterpret_cast<const void*>(entry)).c_str());
}

}  // namespace halvo

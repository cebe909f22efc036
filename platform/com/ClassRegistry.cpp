#include "platform/com/ClassRegistry.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/module/Module.h"
#include "platform/registry/Registry.h"

namespace halvo::com {
namespace {

struct LoadedServer {
  HMODULE module = nullptr;
  DllGetClassObjectFunction getClassObject = nullptr;
  DllCanUnloadNowFunction canUnloadNow = nullptr;
};

std::mutex& ServersLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, LoadedServer>& Servers() {
  static std::map<std::string, LoadedServer> servers;
  return servers;
}

LSTATUS SetText(HKEY root, const std::string& path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                   &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  if (name != nullptr)
    status = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
  return status;
}

// The REG_SZ value of path (empty name: the default value); false when missing.
bool GetText(const std::string& path, const char* name, std::string* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  char buffer[1024];
  DWORD size = sizeof buffer - 1, type = 0;
  const LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return false;
  buffer[size] = '\0';
  value->assign(buffer);  // up to the first terminator
  return true;
}

// Deletes a key and everything below it; a missing key is not an error.
void DeleteTree(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  std::vector<std::string> children;
  for (DWORD index = 0;; ++index) {
    char name[REG_MAX_KEY_NAME + 1];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, length);
  }
  RegCloseKey(key);
  for (const auto& child : children) DeleteTree(path + "\\" + child);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str());
}

std::string ClassKey(const CLSID& clsid) { return std::string(kClassesKey) + "\\CLSID\\" + GuidToString(clsid); }

// The loaded server of path, loading it first; null with the reason in *hr.
LoadedServer* FindOrLoad(const std::string& path, HRESULT* hr) {
  auto& servers = Servers();
  if (auto it = servers.find(path); it != servers.end()) return &it->second;
  LoadedServer server;
  server.module = LoadLibraryA(path.c_str());
  if (server.module == nullptr) {
    *hr = CO_E_DLLNOTFOUND;
    return nullptr;
  }
  server.getClassObject = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(server.module, "DllGetClassObject"));
  server.canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(GetProcAddress(server.module, "DllCanUnloadNow"));
  if (server.getClassObject == nullptr || server.canUnloadNow == nullptr) {
    FreeLibrary(server.module);
    *hr = CO_E_ERRORINDLL;
    return nullptr;
  }
  return &servers.emplace(path, server).first->second;
}

}  // namespace

HRESULT RegisterInprocServer(const InprocServerRegistration& r) {
  const std::string classes = kClassesKey;
  const std::string clsid = GuidToString(r.clsid);
  const std::string classKey = ClassKey(r.clsid);
  struct Write {
    std::string path;
    const char* name;
    std::string value;
  };
  const Write writes[] = {
      {classes + "\\" + r.progId, "", r.description},
      {classes + "\\" + r.progId + "\\CLSID", "", clsid},
      {classes + "\\" + r.versionIndependentProgId, "", r.description},
      {classes + "\\" + r.versionIndependentProgId + "\\CLSID", "", clsid},
      {classes + "\\" + r.versionIndependentProgId + "\\CurVer", "", r.progId},
      {classKey, "", r.description},
      {classKey + "\\ProgID", "", r.progId},
      {classKey + "\\VersionIndependentProgID", "", r.versionIndependentProgId},
      {classKey + "\\Programmable", nullptr, ""},
      {classKey + "\\InprocServer32", "", r.modulePath},
      {classKey + "\\InprocServer32", "ThreadingModel", r.threadingModel},
  };
  for (const auto& write : writes) {
    const LSTATUS status = SetText(HKEY_LOCAL_MACHINE, write.path, write.name, write.value);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  }
  return S_OK;
}

HRESULT UnregisterInprocServer(const CLSID& clsid, const std::string& progId,
                               const std::string& versionIndependentProgId) {
  const std::string classes = kClassesKey;
  if (!progId.empty()) DeleteTree(classes + "\\" + progId);
  if (!versionIndependentProgId.empty()) DeleteTree(classes + "\\" + versionIndependentProgId);
  DeleteTree(ClassKey(clsid));
  return S_OK;
}

HRESULT CLSIDFromProgID(const char* progId, CLSID* clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  std::string text;
  if (!GetText(std::string(kClassesKey) + "\\" + progId + "\\CLSID", "", &text)) return REGDB_E_CLASSNOTREG;
  const auto parsed = GuidFromString(text);
  if (!parsed) return CO_E_CLASSSTRING;
  *clsid = *parsed;
  return S_OK;
}

HRESULT InprocServerPath(const CLSID& clsid, std::string* path) {
  if (!GetText(ClassKey(clsid) + "\\InprocServer32", "", path)) return REGDB_E_CLASSNOTREG;
  // Only an absolute path: a bare name would let the loader's search path pick the code.
  if (path->empty() || (*path)[0] != '/') return CO_E_DLLNOTFOUND;
  return S_OK;
}

HRESULT CoGetClassObject(const CLSID& clsid, DWORD context, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if ((context & CLSCTX_INPROC_SERVER) == 0) return CLASS_E_CLASSNOTAVAILABLE;
  std::string path;
  HRESULT hr = InprocServerPath(clsid, &path);
  if (FAILED(hr)) return hr;
  // Held across the server's call, so that no unload runs while it hands out a factory.
  std::lock_guard guard(ServersLock());
  LoadedServer* server = FindOrLoad(path, &hr);
  if (server == nullptr) return hr;
  return server->getClassObject(&clsid, &iid, object);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, IID_IClassFactory, factory.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  return factory->CreateInstance(outer, iid, object);
}

void CoFreeUnusedLibraries() {
  std::lock_guard guard(ServersLock());
  auto& servers = Servers();
  for (auto it = servers.begin(); it != servers.end();) {
    if (it->second.canUnloadNow() == S_OK) {
      FreeLibrary(it->second.module);
      it = servers.erase(it);
    } else {
      ++it;
    }
  }
}

size_t LoadedServerCount() {
  std::lock_guard guard(ServersLock());
  return Servers().size();
}

}  // namespace halvo::com

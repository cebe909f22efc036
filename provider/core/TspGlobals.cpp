#include "provider/core/TspGlobals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/Paths.h"
#include "provider/foundation/RegistryPaths.h"

char TspModuleFileName[kTspPathSize] = {};
char TspInstanceNumber[4] = {};
char TUISPDllPath[kTspPathSize] = {};

namespace {
constexpr size_t kBaseNameLength = 8;  // strlen("HalvoTSP")
}

std::string InstanceSuffixFromFileName(const char* fileName) {
  if (!fileName) return {};
  const char* dot = std::strrchr(fileName, '.');
  if (!dot) return {};
  const size_t stem = static_cast<size_t>(dot - fileName);
  if (stem != kBaseNameLength + 3) return {};
  return std::string(dot - 3, 3);
}

std::string TspSystemDirectory() { return halvo::RootPath("usr/lib/halvo"); }

void InitTspGlobals(const char* modulePath) {
  const char* path = modulePath ? modulePath : "";
  const char* slash = std::strrchr(path, '/');
  std::snprintf(TspModuleFileName, sizeof TspModuleFileName, "%s", slash ? slash + 1 : path);
  const std::string suffix = InstanceSuffixFromFileName(TspModuleFileName);
  std::snprintf(TspInstanceNumber, sizeof TspInstanceNumber, "%s", suffix.c_str());
  std::snprintf(TUISPDllPath, sizeof TUISPDllPath, "%s%s%s.dll", TspSystemDirectory().c_str(), "/HalvoTUISP",
                TspInstanceNumber);
  InitRegistryPaths();
  InitTspInstanceKey(TspInstanceNumber);
}

int TspInstanceAsNumber() { return std::atoi(TspInstanceNumber); }

#include "provider/foundation/CTspTrace.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/base/Paths.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/trace/OVQFile.h"
#include "provider/trace/OVQScope.h"

namespace {

constexpr unsigned kTraceFilePathSize = 1024;
constexpr unsigned kLinesPerFile = 10000;
constexpr DWORD kDefaultFileSizeMB = 1;

// A value that names a file (its last component has an extension) is reduced
// to its directory; a directory whose name merely holds a dot is kept.
std::string TraceDirectory(const std::string& value) {
  size_t slash = value.rfind('/');
  if (slash == std::string::npos) return value;
  if (value.find('.', slash + 1) == std::string::npos) return value;
  return value.substr(0, slash);
}

}  // namespace

CTspTrace::CTspTrace() = default;

CTspTrace::CTspTrace(const char* libraryFileName, const char* instanceSuffix) {
  std::string name = libraryFileName != nullptr ? libraryFileName : "";
  size_t slash = name.rfind('/');
  m_libraryFileName = slash == std::string::npos ? name : name.substr(slash + 1);
  m_instanceSuffix = instanceSuffix != nullptr ? instanceSuffix : "";
}

CTspTrace::~CTspTrace() { ForgetFileWriter(); }

void CTspTrace::ForgetFileWriter() {
  if (m_pFileWriter == nullptr) return;
  // At unload the root may be gone already; a new one made here would
  // outlive the library.
  if (OVQBase* root = FindOVQRootInstance()) root->Remove(m_pFileWriter);
  delete m_pFileWriter;
  m_pFileWriter = nullptr;
}

void CTspTrace::Init() {
  OVQScope scope("CTspTrace::Init()", 1);
  CRegistry reg(HalvoTSP_HKEY);
  int exists = reg.SubkeyExists(TspInstanceKey);
  scope.Trace(0x400000, "SubkeyExists for %s returns [0x%08X]", TspInstanceKey,
              static_cast<unsigned>(exists));
  OVQBase* root = GetOVQRootInstance();
  if (exists != 0 && root != nullptr) {
    int opened = reg.OpenSubkey(TspInstanceKey);
    scope.Trace(0x400000, "OpenSubkey for %s returns [0x%08X]", TspInstanceKey,
                static_cast<unsigned>(opened));
    root->SetAppName(m_libraryFileName.c_str());

    DWORD traceOn = 0;
    ForgetFileWriter();
    if (reg.GetDWORD(&traceOn, "TraceOn") == 0 && traceOn != 0) {
      char value[kTraceFilePathSize] = {};
      if (reg.GetString(value, sizeof value, "TraceFilePath", false) == 0 && value[0] != '\0') {
        bool setFileParams = false;
        DWORD numFiles = 0;
        DWORD fileSize = kDefaultFileSizeMB;
        if (reg.GetDWORD(&numFiles, "TraceNumFiles") == 0) {
          setFileParams = true;
          if (reg.GetDWORD(&fileSize, "TraceFileSize") != 0) fileSize = kDefaultFileSizeMB;
        }
        std::string dir =
            TraceDirectory(value) + "/HalvoTSP" + m_instanceSuffix + "Log/";
        halvo::MakeDirectories(dir);
        std::string file = dir + "Tsp" + m_instanceSuffix + "Debug.txt";
        // A path the writer would have to cut could name some other file.
        if (file.size() < OVQFile::kPathCapacity) {
          unlink(file.c_str());
          m_pFileWriter = new OVQFile(file.c_str(), nullptr, 0);
          if (setFileParams) m_pFileWriter->SetFileParams(numFiles, kLinesPerFile, fileSize);
          root->Add(m_pFileWriter);
        }
      }
      DWORD mask = 0;
      if (reg.GetDWORD(&mask, "TraceMask") == 0) {
        root->SetMask(mask);
        root->SetCategoryMask(mask & 0xFFFF);
        root->SetLevelMask(mask >> 16);
      }
      root->SetTimestamps(true);
      root->SetCategoryCheck(true);
      // With no folder to write to (TraceOn=1 is the default, TraceFilePath
      // empty) the root has nowhere to send a line: it stays off, so that
      // no scope formats lines that would only be dropped.
      root->Enable(root->GetCount() > 0);
    }
    reg.CloseSubkey();
  }
  scope.Trace(0x400000, "Tracing initialized. HalvoTSP_HKEY: [0x%08X]. HalvoTSP instance subkey: %s",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(HalvoTSP_HKEY)), TspInstanceKey);
}

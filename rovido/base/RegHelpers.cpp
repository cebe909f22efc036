#include "rovido/base/RegHelpers.h"

#include "rovido/base/RtpError.h"
#include "rovido/base/SysHelpers.h"
#include "rovido/base/trace/Trace.h"

namespace {
struct RootName {
  ULONG_PTR value;
  const char* name;
};
constexpr RootName kRoots[] = {
    {0x80000000u, "HKEY_CLASSES_ROOT"},     {0x80000001u, "HKEY_CURRENT_USER"},
    {0x80000002u, "HKEY_LOCAL_MACHINE"},    {0x80000003u, "HKEY_USERS"},
    {0x80000004u, "HKEY_PERFORMANCE_DATA "}, {0x80000005u, "HKEY_CURRENT_CONFIG"},
    {0x80000006u, "HKEY_DYN_DATA"},         {0x80000050u, "HKEY_PERFORMANCE_TEXT"},
    {0x80000060u, "HKEY_PERFORMANCE_NLSTEXT"},
};

void TraceRegFailure(const char* call, HKEY root, const char* path, const char* value, int code) {
  char* text = GetSysErrMsg(static_cast<unsigned long>(code));
  cltrace(RTP_TRACE_WARNING, "%s for %s/%s/%s: error=0x%x(%d) %s", call, RtpRegRootName(root), path ? path : "",
          value ? value : "", static_cast<unsigned>(code), code, text);
  FreeSysErrMsg(text);
}

bool ReadValue(HKEY root, const char* path, const char* value, BYTE* out, DWORD* bytes) {
  HKEY key = nullptr;
  int rc = RtpRegOpenKeyRead(root, path, &key);
  if (rc != 0) {
    TraceRegFailure("RegOpenKeyEx", root, path, value, rc);
    return false;
  }
  rc = RegQueryValueExA(key, value, nullptr, nullptr, out, bytes);
  RegCloseKey(key);
  RtpErrorSet(rc);
  if (rc != 0) {
    TraceRegFailure("RegQueryValueEx", root, path, value, rc);
    return false;
  }
  return true;
}
}  // namespace

const char* RtpRegRootName(HKEY root) {
  for (const auto& r : kRoots)
    if (reinterpret_cast<ULONG_PTR>(root) == r.value) return r.name;
  return "HKEY_ERROR";
}

int RtpRegOpenKeyRead(HKEY root, const char* path, HKEY* out) {
  RtpErrorSet(87);
  if (path && out) RtpErrorSet(static_cast<int>(RegOpenKeyExA(root, path, 0, KEY_READ, out)));
  int rc = 0;
  RtpErrorGetInto(&rc);
  return rc;
}

bool RtpRegReadDword(HKEY root, const char* path, const char* value, void* out) {
  if (!value || !out) return false;
  DWORD bytes = 4;
  return ReadValue(root, path, value, static_cast<BYTE*>(out), &bytes);
}

bool RtpRegReadDefaultAddr(HKEY root, const char* path, char* buffer, unsigned* bytes) {
  if (!buffer || !bytes || *bytes == 0) return false;
  DWORD size = *bytes;
  if (!ReadValue(root, path, "RTPDefaultAddr", reinterpret_cast<BYTE*>(buffer), &size)) return false;
  *bytes = size;
  return true;
}

RtpRegKey RtpLibraryRegKey() {
  if (_GetLocalSystemVersion(0) < 6) return {HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvo Systems, Inc.\\ROVIdo"};
  return {HKEY_USERS, "S-1-5-20\\Software\\Halvo Systems, Inc.\\ROVIdo"};
}

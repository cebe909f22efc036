#include "rovido/base/SysHelpers.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/registry/OsVersion.h"

#ifndef HALVO_ROVIDO_VERSION
#define HALVO_ROVIDO_VERSION "1, 0, 0, 1"
#endif

namespace {
const char kNoDescription[] = "Error description not available";

struct ErrorText {
  unsigned long code;
  const char* text;
};
// The system texts of the codes this library leaves or meets.
constexpr ErrorText kTexts[] = {
    {0, "The operation completed successfully."},
    {2, "The system cannot find the file specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {87, "The parameter is incorrect."},
    {122, "The data area passed to a system call is too small."},
    {183, "Cannot create a file when that file already exists."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {1460, "This operation returned because the timeout period expired."},
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10013, "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10014, "The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
    {10022, "An invalid argument was supplied."},
    {10035, "A non-blocking socket operation could not be completed immediately."},
    {10036, "A blocking operation is currently executing."},
    {10038, "An operation was attempted on something that is not a socket."},
    {10047, "An address incompatible with the requested protocol was used."},
    {10048, "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {10049, "The requested address is not valid in its context."},
    {10051, "A socket operation was attempted to an unreachable network."},
    {10054, "An existing connection was forcibly closed by the remote host."},
    {10060, "A connection attempt failed because the connected party did not properly respond after a period of time."},
    {10061, "No connection could be made because the target machine actively refused it."},
    {10093, "Either the application has not called WSAStartup, or WSAStartup failed."},
};

const OSVERSIONINFOA& Version() {
  // Read once per process and kept.
  static const OSVERSIONINFOA version = [] {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    GetVersionExA(&v);
    return v;
  }();
  return version;
}
}  // namespace

bool IsValidHandle(const void* h) { return h != nullptr && h != reinterpret_cast<const void*>(intptr_t{-1}); }

char* GetSysErrMsg(unsigned long code) {
  for (const auto& t : kTexts)
    if (t.code == code) {
      char* copy = strdup(t.text);
      if (copy) return copy;
    }
  return const_cast<char*>(kNoDescription);
}

void FreeSysErrMsg(char* text) {
  if (text && text != kNoDescription) std::free(text);
}

char* _GetSysErrMsg(unsigned long code) { return GetSysErrMsg(code); }
void _FreeSysErrMsg(char* text) { FreeSysErrMsg(text); }

unsigned long clTools::ThreadsNmbPerProcess(unsigned long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%lu/task", pid ? pid : static_cast<unsigned long>(getpid()));
  DIR* dir = opendir(path);
  if (!dir) return 0;
  unsigned long count = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

int _GetLocalSystemVersion(int what) {
  const OSVERSIONINFOA& v = Version();
  switch (what) {
    case 0:
      return static_cast<int>(v.dwMajorVersion);
    case 1:
      return static_cast<int>(v.dwMinorVersion);
    case 2:
      return static_cast<int>(v.dwBuildNumber);
    case 3:
      return static_cast<int>(v.dwPlatformId);
    default:
      return 0;
  }
}

const char* _RtpGetFileVersionString() { return HALVO_ROVIDO_VERSION; }
const char* _RtpGetProductVersionString() { return HALVO_ROVIDO_VERSION; }

bool RtpSplitVersion(const char* text, short* a, short* b, short* c, short* d) {
  short parts[4] = {0, 0, 0, 0};
  int found = 0;
  const char* p = text ? text : "";
  while (*p && found < 4) {
    while (*p == ' ' || *p == ',') ++p;
    if (!*p) break;
    char* end = nullptr;
    long value = std::strtol(p, &end, 10);
    if (end == p) break;
    parts[found++] = static_cast<short>(value);
    p = end;
  }
  if (found < 3) return false;
  if (a) *a = parts[0];
  if (b) *b = parts[1];
  if (c) *c = parts[2];
  if (found > 3 && d) *d = parts[3];
  return true;
}

bool _RtpGetFileVersion(short* a, short* b, short* c, short* d) {
  return RtpSplitVersion(_RtpGetFileVersionString(), a, b, c, d);
}
bool _RtpGetProductVersion(short* a, short* b, short* c, short* d) {
  return RtpSplitVersion(_RtpGetProductVersionString(), a, b, c, d);
}

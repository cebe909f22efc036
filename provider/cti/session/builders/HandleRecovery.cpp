#include "provider/cti/session/builders/HandleRecovery.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool ParseNumber(const char*& p, DWORD* value) {
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(p, &end, 10);
  if (errno != 0 || end == p || v > 0xFFFFFFFFul) return false;
  *value = DWORD(v);
  p = end;
  return true;
}

}  // namespace

bool RecoverHandleFromFailureText(const char* description, DWORD* vormelId, DWORD* id) {
  if (!description || !vormelId || !id) return false;
  const char* mark = std::strstr(description, "Handle=");
  if (!mark) return false;
  const char* p = std::strchr(mark, '{');
  if (!p) return false;
  ++p;
  DWORD first = 0, second = 0;
  if (!ParseNumber(p, &first) || *p != ',') return false;
  ++p;
  if (!ParseNumber(p, &second)) return false;
  *vormelId = first;
  *id = second;
  return true;
}

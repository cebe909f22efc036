#include "provider/lines/CQuenfelTSPLineList.h"

#include <cstdio>

#include "provider/lines/CQuenfelTSPLine.h"

std::string CQuenfelTSPLineList::MakeSortKey(const char* dn, const char* deviceName, DWORD permLineId) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(permLineId));
  std::string key(dn ? dn : "");
  key += '/';
  key.append(deviceName ? deviceName : "", 0, 15);
  key += '/';
  key += hex;
  return key;
}

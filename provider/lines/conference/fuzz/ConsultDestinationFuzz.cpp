// The called party of a consultation as an application may hand it over in
// its call parameters: any bytes, with the structure's own dwTotalSize never
// larger than the buffer TAPI would pass. The destination always ends within
// its 50 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/lines/conference/LineConferenceSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  DWORD version = 0;
  std::memcpy(&version, data, 4);
  const bool useCalledParty = (data[4] & 1) != 0;
  data += 5;
  size -= 5;
  std::vector<DWORD> buffer((std::max(size, sizeof(LINECALLPARAMS)) + 3) / 4, 0);
  std::memcpy(buffer.data(), data, size);
  auto* params = reinterpret_cast<LINECALLPARAMS*>(buffer.data());
  params->dwTotalSize = std::min<DWORD>(params->dwTotalSize, DWORD(buffer.size() * 4));
  CtiCallAddressInfo address;
  halvo::lines::conference::ConsultDestination(params, version, useCalledParty, &address);
  if (strnlen(address.DestAddress, sizeof address.DestAddress) >= sizeof address.DestAddress) std::abort();
  return 0;
}

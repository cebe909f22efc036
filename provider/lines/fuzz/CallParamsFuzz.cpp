// Call parameters as an application may hand them over: any bytes, with the
// structure's own dwTotalSize never larger than the buffer TAPI would pass.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "provider/lines/CallParamsCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  DWORD version = 0;
  std::memcpy(&version, data, 4);
  data += 4;
  size -= 4;
  std::vector<DWORD> buffer((std::max(size, sizeof(LINECALLPARAMS)) + 3) / 4, 0);
  std::memcpy(buffer.data(), data, size);
  auto* params = reinterpret_cast<LINECALLPARAMS*>(buffer.data());
  params->dwTotalSize = std::min<DWORD>(params->dwTotalSize, DWORD(buffer.size() * 4));
  DWORD priority = 0;
  ReadFeaturePriority(*params, version, &priority);
  HasNoAnswerTimeout(*params);
  return 0;
}

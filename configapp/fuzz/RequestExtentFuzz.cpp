// What a client sends, measured for the request it holds: the measure never
// reads outside what arrived and never hands over more than arrived.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "configapp/web/PageServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  using halvo::configapp::web::RequestExtent;
  const RequestExtent extent = halvo::configapp::web::MeasureRequest(received, 512, 256);
  const bool handed = extent.kind == RequestExtent::Whole || extent.kind == RequestExtent::HeadOnly;
  if (handed && (extent.size == 0 || extent.size > size || extent.size > 512 + 256)) std::abort();
  if (!handed && extent.size != 0) std::abort();
  return 0;
}

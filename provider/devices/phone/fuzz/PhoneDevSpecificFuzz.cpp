// Any block an application can hand to the phone's device-specific request.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "provider/devices/phone/PhoneDevSpecificRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto request = std::make_unique<halvo::devices::PhoneDevSpecificRequest>();
  halvo::devices::ParsePhoneDevSpecific(size != 0 ? data : nullptr, static_cast<DWORD>(size), request.get());
  return 0;
}

#pragma once
// Interface and class identifiers.
#include <cstdint>
#include <optional>
#include <string>

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  friend bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;

namespace halvo::com {
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, as registry keys name classes.
std::string GuidToString(const GUID& id);
// Accepts that form in either case; empty for anything else.
std::optional<GUID> GuidFromString(const std::string& text);
}  // namespace halvo::com

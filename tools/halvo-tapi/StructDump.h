#pragma once
// The TAPI structures halvo-tapi prints: each 32-bit field by name, the
// texts their size/offset pairs point at, and the bytes the provider says
// it used, in hex.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvo::tapitool {

enum class TapiStruct { LineDevCaps, AddressCaps, LineDevStatus, AddressStatus, CallInfo };

// {"fields": {...}, "texts": {...}, "bytes": "..."} of a structure filled
// into bytes; fields that lie past the bytes are left out, and so are texts
// whose size/offset pair points outside them.
nlohmann::ordered_json StructJson(TapiStruct kind, const std::vector<uint8_t>& bytes);

// Lowercase hex of the bytes.
std::string HexText(const uint8_t* data, size_t size);
// The UTF-16 text of size bytes at offset of a structure, up to its
// terminator, characters beyond printable ASCII as '?'; empty when the
// pair points outside the bytes.
std::string WideTextAt(const std::vector<uint8_t>& bytes, uint32_t size, uint32_t offset);

}  // namespace halvo::tapitool

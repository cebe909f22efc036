#pragma once
// The provider's device-specific line records built from named fields, so
// that a person can send any of them: `devspecific call:3 redirect-fac
// dest=5000 fac=1234`. Each type has its size and its fields' offsets; a
// field not given stays 0 (texts empty).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::tapitool {

struct DevSpecificRecord {
  std::vector<uint8_t> bytes;
  bool feature = false;      // sent through TSPI_lineDevSpecificFeature
  uint32_t featureCode = 0;  // its feature code
};

// type: a name of the table (or a number with size=N); fields: NAME=VALUE
// words. size=N overrides the record's size (to send a wrong one on purpose).
// False with the reason for an unknown type or field, a bad number or a text
// longer than its field.
bool BuildDevSpecificRecord(const std::string& type, const std::vector<std::string>& fields, DevSpecificRecord* record,
                            std::string* error);

// A LINEFORWARDLIST of one unconditional entry to the destination.
std::vector<uint8_t> UnconditionalForwardList(std::u16string_view destination);

// The type names with their fields, a line each, for --help.
std::string DevSpecificHelp();

}  // namespace halvo::tapitool

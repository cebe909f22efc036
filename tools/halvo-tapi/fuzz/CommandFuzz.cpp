// Input lines of halvo-tapi: the command split, then every argument applied
// as a setting to a type-2 record (secret files answered from memory) and the
// record checked by the provider's reading rules; and
// the same bytes as each structure a provider fills, as halvo-tapi prints it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/halvo-tapi/CommandLine.h"
#include "tools/halvo-tapi/SettingsChecks.h"
#include "tools/halvo-tapi/SettingsFields.h"
#include "tools/halvo-tapi/StructDump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvo::tapitool;
  const std::string line(reinterpret_cast<const char*>(data), size);
  Command command;
  std::string error;
  if (!ParseCommand(line, &command, &error)) return 0;
  std::vector<uint8_t> set(2056, 0);
  set[8] = 2;
  auto secrets = [](const std::string& path, std::string* secret, std::string*) {
    *secret = path;  // the path's own text stands in for the file
    return true;
  };
  std::vector<std::string> names;
  for (const std::string& arg : command.args) {
    std::string changed;
    uint32_t number = 0;
    ParseArgumentNumber(arg, &number);
    if (ApplySetting(arg, set.data(), set.size(), secrets, &changed, &error)) names.push_back(changed);
  }
  // The provider's rules on what was set; a host name (type 3) would be
  // looked up on the network, so it stays out.
  for (size_t typeOffset : {size_t{492}, size_t{752}}) {
    if (set[typeOffset] == 3) set[typeOffset] = 2;
  }
  CheckSettings(set.data(), set.size(), names, &error);
  SettingsNotes(set.data(), set.size(), names);
  // A type-1 record of any length the input gives is read within its bounds.
  std::vector<uint8_t> get(data, data + size);
  ReadSettings(get.data(), get.size());
  // Sizes and offsets the structure gives are checked against its bytes.
  for (TapiStruct kind : {TapiStruct::LineDevCaps, TapiStruct::AddressCaps, TapiStruct::LineDevStatus,
                          TapiStruct::AddressStatus, TapiStruct::CallInfo}) {
    StructJson(kind, get);
  }
  return 0;
}

// halvo-tapi's commands that read line and call structures, the extension
// version negotiation, and the devices with their lines.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/tapi/LineStructs.h"
#include "platform/tapi/Names.h"
#include "platform/tapi/PhoneStructs.h"
#include "tools/halvo-tapi/ResultJson.h"
#include "tools/halvo-tapi/Session.h"
#include "tools/halvo-tapi/StructDump.h"

namespace halvo::tapitool {

namespace {

using json = nlohmann::ordered_json;
using namespace halvo::tapi;

bool Number(const std::string& text, uint32_t* value) { return ParseArgumentNumber(text, value); }

std::string Hex32(DWORD v) {
  // Sixteen bytes are enough: two for 0x, eight digits and the terminator make eleven.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

// "Halvo Line: [DEVICE] (DN)" and "Halvo Phone: [DEVICE]" as the provider
// names its devices; false for other names.
bool DeviceOfName(const std::string& name, std::string* device, std::string* number) {
  // For "Halvo Line: [DESK] (4711)" the device is DESK and the number 4711.
  const size_t open = name.find('['), close = name.find(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  *device = name.substr(open + 1, close - open - 1);
  // The search for the opening parenthesis starts at the bracket, so parentheses inside the device
  // name are not taken for the number. A name without a number is still accepted, and number then
  // keeps its value.
  const size_t left = name.find('(', close), right = name.rfind(')');
  // The phone loop of DeviceMap passes a null number, as phone names carry none.
  if (number && left != std::string::npos && right != std::string::npos && right > left) {
    *number = name.substr(left + 1, right - left - 1);
  }
  // Empty brackets count as no name, although device has been overwritten by then.
  return !device->empty();
}

}  // namespace

// Serves the commands that fetch one structure. The first argument is a call number for callinfo
// and a device id for the others; callinfo is the final else below, so a new name routed here
// needs its own branch before it.
json Session::LineStruct(const Command& c) {
  const bool call = c.name == "callinfo";
  const bool address = c.name == "addresscaps" || c.name == "addressstatus";
  uint32_t id = 0, addressId = 0;
  // The address is optional and stays 0 when not given, and just the two address commands take it.
  if (c.args.empty() || c.args.size() > (address ? 2u : 1u) || !Number(c.args[0], &id) ||
      (c.args.size() == 2 && !Number(c.args[1], &addressId))) {
    UsageError(c.name, c.name + (call ? " takes CALL" : address ? " takes LINE [ADDRESS]" : " takes LINE"));
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  LONG r = 0;
  TapiStruct kind = TapiStruct::LineDevCaps;
  if (c.name == "linecaps") {
    r = host_.GetLineDevCaps(id, &bytes);
  } else if (c.name == "addresscaps") {
    kind = TapiStruct::AddressCaps;
    r = host_.GetAddressCaps(id, addressId, &bytes);
  } else if (c.name == "linestatus") {
    kind = TapiStruct::LineDevStatus;
    r = host_.GetLineDevStatus(id, &bytes);
  } else if (c.name == "addressstatus") {
    kind = TapiStruct::AddressStatus;
    r = host_.GetAddressStatus(id, addressId, &bytes);
  } else {
    kind = TapiStruct::CallInfo;
    r = host_.GetCallInfo(id, &bytes);
  }
  json out = ResultJson(c.name, r);
  out[call ? "call" : "line"] = id;
  if (address) out["address"] = addressId;
  if (r == 0) {
    // The dump needs a name of its own because items() merely refers to it, and looping over a
    // temporary could read a destroyed object. Its fields join the result at the top level, so one
    // with a key already set there replaces that value.
    const json dump = StructJson(kind, bytes);
    for (const auto& [key, value] : dump.items()) out[key] = value;
  }
  return out;
}

// The range goes to the host as typed, and the provider judges it. The agreed version is shown for
// a result of 0 alone.
json Session::NegotiateExt(const Command& c) {
  uint32_t line = 0, low = 0, high = 0;
  if (c.args.size() != 3 || !Number(c.args[0], &line) || !Number(c.args[1], &low) || !Number(c.args[2], &high)) {
    UsageError(c.name, "negotiate-ext takes LINE LOW HIGH (versions as 0x00080000 or decimal)");
    return nullptr;
  }
  DWORD ext = 0;
  const LONG r = host_.NegotiateExtVersion(line, low, high, &ext);
  json out = ResultJson(c.name, r);
  out["line"] = line;
  out["low"] = Hex32(low);
  out["high"] = Hex32(high);
  if (r == 0) out["extVersion"] = Hex32(ext);
  return out;
}

// Lines and phones are separate device lists, so they are joined by the device name inside the
// brackets of their own names. Devices whose name has no such part go to unnamed instead of being
// dropped.
json Session::DeviceMap() {
  // Each device by the name its lines and phone carry; devices in name order.
  std::map<std::string, json> devices;
  json unnamed = json::array();
  auto entry = [&](const std::string& device) -> json& {
    json& d = devices[device];
    // The map creates a null value for a new name, which is filled once here; later lines and the
    // phone of that device find it filled.
    if (d.is_null()) d = {{"device", device}, {"phone", nullptr}, {"lines", json::array()}};
    return d;
  };
  for (const HostDevice& d : host_.Lines()) {
    if (d.removed) continue;
    std::vector<uint8_t> bytes;
    std::string name, device, number;
    // When the capabilities cannot be read, name stays empty and the line is listed under unnamed
    // with an empty name.
    if (host_.GetLineDevCaps(d.deviceId, &bytes) == 0 && bytes.size() >= sizeof(LINEDEVCAPS)) {
      LINEDEVCAPS caps;
      std::memcpy(&caps, bytes.data(), sizeof caps);
      name = WideTextAt(bytes, caps.dwLineNameSize, caps.dwLineNameOffset);
    }
    if (DeviceOfName(name, &device, &number)) {
      entry(device)["lines"].push_back({{"line", d.deviceId}, {"number", number}});
    } else {
      unnamed.push_back({{"line", d.deviceId}, {"name", name}});
    }
  }
  for (const HostDevice& d : host_.Phones()) {
    if (d.removed) continue;
    std::vector<uint8_t> bytes;
    std::string name, device;
    if (host_.GetPhoneDevCaps(d.deviceId, &bytes) == 0 && bytes.size() >= sizeof(PHONECAPS)) {
      PHONECAPS caps;
      std::memcpy(&caps, bytes.data(), sizeof caps);
      name = WideTextAt(bytes, caps.dwPhoneNameSize, caps.dwPhoneNameOffset);
    }
    if (DeviceOfName(name, &device, nullptr)) {
      // One phone is kept for a device: a second with the same name replaces the first, whereas
      // lines add up.
      entry(device)["phone"] = d.deviceId;
    } else {
      unnamed.push_back({{"phone", d.deviceId}, {"name", name}});
    }
  }
  json list = json::array();
  for (auto& [name, d] : devices) list.push_back(std::move(d));
  return json{{"devices", list}, {"unnamed", unnamed}};
}

}  // namespace halvo::tapitool

// halvo-tapi's line feature commands: forwarding, park and unpark, redirect
// and blind transfer, digits and tones, device ids and device-specific
// requests built from named fields.
#include <cstring>
#include <string>
#include <vector>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/Names.h"
#include "platform/tapi/VarStruct.h"
#include "platform/tapi/host/ExportTable.h"
#include "tools/halvo-tapi/DevSpecificRecords.h"
#include "tools/halvo-tapi/ResultJson.h"
#include "tools/halvo-tapi/Session.h"

namespace halvo::tapitool {

namespace {

using json = nlohmann::ordered_json;
using namespace halvo::tapi;

// Takes plain decimal digits, because std::stoull alone would accept leading blanks, a sign or
// trailing text. Ten characters hold the largest 32-bit value, 4294967295, and keep stoull from
// throwing; 4294967296 is as long and is refused by the range check instead. On false, value keeps
// what the caller put there.
bool DecimalNumber(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long v = std::stoull(text);
  if (v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Widens char by char without decoding, so ASCII keeps its meaning while a UTF-8 letter of two
// bytes becomes two unrelated units.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

json Async(const std::string& command, const AsyncCall& call) { return AsyncResultJson(command, call); }

// The UTF-16 text of a VARSTRING's string, when it has one.
std::string VarText(const std::vector<uint8_t>& bytes) {
  // The copy takes a whole VARSTRING, so the caller must pass at least that many bytes; park
  // passes the structure plus 256.
  VARSTRING v;
  std::memcpy(&v, bytes.data(), sizeof v);
  std::string text;
  // The sum is made in 64 bits because two DWORDs can wrap: offset 0xFFFFFFF0 plus size 0x20 would
  // come out as 0x10 in 32 bits and pass the bounds check.
  if (v.dwStringSize == 0 || uint64_t{v.dwStringOffset} + v.dwStringSize > bytes.size()) return text;
  // The size counts bytes, two to a unit, and an odd last byte is dropped: a size of 5 gives two
  // characters.
  for (DWORD i = 0; i + 1 < v.dwStringSize; i += 2) {
    const char16_t c = char16_t(bytes[v.dwStringOffset + i] | bytes[v.dwStringOffset + i + 1] << 8);
    if (c == 0) break;
    text.push_back(c < 0x80 ? char(c) : '?');
  }
  return text;
}

}  // namespace

// CommandHelp splices this text in before its sleep line. A command added here also needs a row in
// Run's table and a branch in FeatureCommand.
std::string Session::FeatureHelp() {
  return "  forward LINE [NUMBER]    forward the line's calls to NUMBER, or cancel forwarding\n"
         "  park CALL [NUMBER]       park the call at NUMBER, or where the switch chooses (printed)\n"
         "  unpark LINE NUMBER       take the call parked at NUMBER to LINE\n"
         "  redirect CALL NUMBER, blind-transfer CALL NUMBER\n"
         "  generate-digits CALL DIGITS [MS]  send DTMF digits into the call\n"
         "  generate-tone CALL       play a beep into the call\n"
         "  monitor-digits CALL on|off  report the DTMF digits the call receives\n"
         "  getid LINE CLASS         the device id of a class (tapi/line, tapi/phone, wave/in, ...)\n"
         "  devspecific line:LINE|call:CALL TYPE [FIELD=VALUE...]  a device-specific request\n" +
         DevSpecificHelp();
}

// Each branch checks its arguments, looks up the handle or lets the host do so, sends the request
// and returns the object for Run to print. The number of the line or call is repeated in the
// object so that a script can match answers to commands.
json Session::FeatureCommand(const Command& c) {
  const std::string& name = c.name;
  // UsageError has already printed the mistake; the null returned here keeps Run from printing a
  // second object.
  auto usage = [&](const char* text) {
    UsageError(name, name + " takes " + text);
    return json();
  };
  uint32_t target = 0;
  if (name == "forward") {
    if (c.args.empty() || c.args.size() > 2 || !DecimalNumber(c.args[0], &target)) return usage("LINE [NUMBER]");
    std::vector<uint8_t> list;
    // Without NUMBER the list stays empty and the request below carries a null list pointer, which
    // cancels forwarding.
    if (c.args.size() == 2) list = UnconditionalForwardList(Wide(c.args[1]));
    // A line the host does not know is not refused here: the request goes out with a null handle
    // and the answer to it is printed.
    const std::optional<HostLine> line = host_.Line(target);
    const HDRVLINE hd = line ? line->hdLine : nullptr;
    const AsyncCall call = host_.CallAsync("TSPI_lineForward", [&](const TspiTable& t, DRV_REQUESTID id) {
      // The 1 applies the request to all addresses of the line, so the address id 0 after it
      // selects nothing.
      return t.TSPI_lineForward(id, hd, 1, 0, list.empty() ? nullptr : reinterpret_cast<LINEFORWARDLIST*>(list.data()),
                                0, nullptr, nullptr, nullptr);
    });
    json out = Async(name, call);
    out["line"] = target;
    return out;
  }
  if (name == "park") {
    if (c.args.empty() || c.args.size() > 2 || !DecimalNumber(c.args[0], &target)) return usage("CALL [NUMBER]");
    // Room for the structure and 256 bytes of text, that is 128 UTF-16 units. The provider learns
    // the limit from dwTotalSize, which must be set before the call.
    std::vector<uint8_t> answer(sizeof(VARSTRING) + 256, 0);
    reinterpret_cast<VARSTRING*>(answer.data())->dwTotalSize = DWORD(answer.size());
    const bool directed = c.args.size() == 2;
    // With a NUMBER the place is known beforehand, so no answer buffer is passed; without one the
    // switch chooses and the buffer receives its choice.
    const AsyncCall call =
        host_.Park(target, directed ? LINEPARKMODE_DIRECTED : LINEPARKMODE_NONDIRECTED,
                   directed ? Wide(c.args[1]) : std::u16string(), directed ? nullptr : reinterpret_cast<VARSTRING*>(answer.data()));
    json out = Async(name, call);
    out["call"] = target;
    // A refused request gets no parkedAt field, since its buffer holds no answer.
    if (!directed && call.Pending()) out["parkedAt"] = VarText(answer);
    return out;
  }
  if (name == "unpark") {
    if (c.args.size() != 2 || !DecimalNumber(c.args[0], &target)) return usage("LINE NUMBER");
    const AsyncCall call = host_.Unpark(target, 0, Wide(c.args[1]));
    json out = Async(name, call);
    // Zero means that the host has no call number to report, so the field is left out.
    if (call.call != 0) out["call"] = call.call;
    out["line"] = target;
    return out;
  }
  if (name == "redirect" || name == "blind-transfer") {
    if (c.args.size() != 2 || !DecimalNumber(c.args[0], &target)) return usage("CALL NUMBER");
    const AsyncCall call =
        name == "redirect" ? host_.Redirect(target, Wide(c.args[1])) : host_.BlindTransfer(target, Wide(c.args[1]));
    json out = Async(name, call);
    out["call"] = target;
    return out;
  }
  if (name == "generate-digits") {
    // Stays 0 when MS is not given, and that 0 is what the host receives as the duration.
    uint32_t ms = 0;
    if (c.args.size() < 2 || c.args.size() > 3 || !DecimalNumber(c.args[0], &target) ||
        (c.args.size() == 3 && !DecimalNumber(c.args[2], &ms))) {
      return usage("CALL DIGITS [MS]");
    }
    json out = ResultJson(name, host_.GenerateDigits(target, LINEDIGITMODE_DTMF, Wide(c.args[1]), ms));
    out["call"] = target;
    return out;
  }
  if (name == "generate-tone") {
    if (c.args.size() != 1 || !DecimalNumber(c.args[0], &target)) return usage("CALL");
    const std::optional<HostCall> call = host_.Call(target);
    const HDRVCALL hd = call ? call->hdCall : nullptr;
    json out = ResultJson(name, host_.CallSync("TSPI_lineGenerateTone", [&](const TspiTable& t) {
      // The call number doubles as the id by which the end of the tone is reported. A beep needs
      // no custom tones, hence the count of 0 and the null list.
      return t.TSPI_lineGenerateTone(hd, target, LINETONEMODE_BEEP, 0, 0, nullptr);
    }));
    out["call"] = target;
    return out;
  }
  if (name == "monitor-digits") {
    if (c.args.size() != 2 || !DecimalNumber(c.args[0], &target) || (c.args[1] != "on" && c.args[1] != "off")) {
      return usage("CALL on|off");
    }
    // A digit mode of 0 asks for no digits, which turns the reports off.
    json out = ResultJson(name, host_.MonitorDigits(target, c.args[1] == "on" ? LINEDIGITMODE_DTMF : 0));
    out["call"] = target;
    return out;
  }
  if (name == "getid") {
    if (c.args.size() != 2 || !DecimalNumber(c.args[0], &target)) return usage("LINE CLASS");
    const std::optional<HostLine> line = host_.Line(target);
    const HDRVLINE hd = line ? line->hdLine : nullptr;
    std::vector<uint8_t> bytes(sizeof(VARSTRING) + 64, 0);
    // Points into bytes, so the vector must not be resized while id is in use.
    auto* id = reinterpret_cast<VARSTRING*>(bytes.data());
    id->dwTotalSize = DWORD(bytes.size());
    const std::u16string cls = Wide(c.args[1]);
    const LONG r = host_.CallSync("TSPI_lineGetID", [&](const TspiTable& t) {
      // The device is selected by the line handle, so the address and call arguments are left 0
      // and null.
      return t.TSPI_lineGetID(hd, 0, nullptr, LINECALLSELECT_LINE, id, cls.c_str(), nullptr);
    });
    json out = ResultJson(name, r);
    out["line"] = target;
    out["class"] = c.args[1];
    // The id is shown when the string is exactly one DWORD long; a class that answers with another
    // size gives a result without id.
    if (r == 0 && id->dwStringSize == 4 && id->dwStringOffset + 4 <= bytes.size()) {
      DWORD value = 0;
      std::memcpy(&value, bytes.data() + id->dwStringOffset, 4);
      out["id"] = value;
    }
    return out;
  }
  if (name == "devspecific") {
    if (c.args.size() < 2) return usage("line:LINE|call:CALL TYPE [FIELD=VALUE...]");
    const std::string& where = c.args[0];
    const bool onCall = where.rfind("call:", 0) == 0;
    // Both prefixes are five characters long, so substr(5) yields the number for either: call:3
    // gives 3. The prefix is tested first because substr would throw on a word shorter than five.
    if ((!onCall && where.rfind("line:", 0) != 0) || !DecimalNumber(where.substr(5), &target)) {
      return usage("line:LINE|call:CALL TYPE [FIELD=VALUE...]");
    }
    DevSpecificRecord record;
    std::string error;
    if (!BuildDevSpecificRecord(c.args[1], std::vector<std::string>(c.args.begin() + 2, c.args.end()), &record,
                                &error)) {
      Error(name, error, "the request's type and fields: help lists the device-specific requests and their fields");
      return nullptr;
    }
    HDRVLINE hdLine = nullptr;
    HDRVCALL hdCall = nullptr;
    if (onCall) {
      if (const std::optional<HostCall> call = host_.Call(target)) {
        hdCall = call->hdCall;
        // A request for a call also carries the handle of the call's line. An unknown call leaves
        // both handles null, a line the host does not hold leaves just hdLine null.
        if (const std::optional<HostLine> line = host_.Line(call->deviceId)) hdLine = line->hdLine;
      }
    } else if (const std::optional<HostLine> line = host_.Line(target)) {
      hdLine = line->hdLine;
    }
    // An empty record goes out as a null pointer with size 0.
    void* params = record.bytes.empty() ? nullptr : record.bytes.data();
    const DWORD size = DWORD(record.bytes.size());
    const AsyncCall call =
        record.feature
            ? host_.CallAsync("TSPI_lineDevSpecificFeature",
                              [&](const TspiTable& t, DRV_REQUESTID id) {
                                return t.TSPI_lineDevSpecificFeature(id, hdLine, record.featureCode, params, size);
                              })
            : host_.CallAsync("TSPI_lineDevSpecific", [&](const TspiTable& t, DRV_REQUESTID id) {
                return t.TSPI_lineDevSpecific(id, hdLine, 0, hdCall, params, size);
              });
    json out = Async(name, call);
    out[onCall ? "call" : "line"] = target;
    out["recordType"] = c.args[1];
    out["recordSize"] = size;
    return out;
  }
  // Reached when Run's table routes a name here that has no branch above.
  return usage("arguments");
}

}  // namespace halvo::tapitool

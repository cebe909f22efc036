/*
 * Turns a typed device command into a DeviceEventCommand, says in words what a command did, and
 * builds the message for device-event and device-data. The parser picks the kind from the first
 * word and checks the remaining words by that kind. What the words vector holds differs by kind,
 * and the functions that describe and build a command rely on the layout the parser left there.
 * The caller's command is written only once the whole line has passed, so a refused line leaves it
 * as it was.
 */
#include "tools/parlow-sim/DeviceEventCommand.h"

#include <sstream>
#include <utility>

#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/switch/SwitchText.h"

namespace parlowsim {

namespace {

// IsDeviceEventCommand and the parser share this table, so they agree on which words are commands.
// The match is exact, case included, and *kind is left alone when nothing matches.
bool KindOf(const std::string& word, DeviceEventCommand::Kind* kind) {
  using K = DeviceEventCommand::Kind;
  static const std::pair<const char*, K> kKinds[] = {{"device-event", K::DeviceEvent},
                                                     {"device-data", K::Data},
                                                     {"device-registered", K::Registered},
                                                     {"device-unregistered", K::Unregistered},
                                                     {"user-changed", K::UserChanged},
                                                     {"device-deacquired", K::Deacquired},
                                                     {"snapshot-calls", K::SnapshotCalls},
                                                     {"inventory", K::Inventory}};
  for (const auto& [name, k] : kKinds) {
    if (word == name) {
      *kind = k;
      return true;
    }
  }
  return false;
}

// Device names are short; the provider keeps at most 16 characters of one.
constexpr size_t kMaxNameLength = 64;
// Counted in bytes: a user name of 128 passes, one of 129 is refused.
constexpr size_t kMaxUserLength = 128;

}  // namespace

// Looks at the first word only: "device-data" with nothing behind it is true here, though the
// parser refuses it. A caller can so tell a badly written device command from some other command.
bool IsDeviceEventCommand(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  DeviceEventCommand::Kind kind;
  return (in >> cmd) && KindOf(cmd, &kind);
}

bool ParseDeviceEventCommand(const std::string& line, DeviceEventCommand* out, std::string* why) {
  using K = DeviceEventCommand::Kind;
  std::istringstream in(line);
  std::string cmd;
  DeviceEventCommand c;
  // Gives every check a one-line exit; why may be null.
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  if (!(in >> cmd) || !KindOf(cmd, &c.kind)) return fail("not a device command");
  // Taken before a device name is read, since the first argument here is a count; the command's
  // device stays empty.
  if (c.kind == K::Inventory) {
    std::string devices, lines, extra;
    uint32_t d = 0, l = 0;
    // Line numbers hold the line's index in one decimal digit.
    if (!(in >> devices >> lines) || !ParseNumber(devices, &d) || !ParseNumber(lines, &l) || l > 10 ||
        ((in >> extra) && extra[0] != '#')) {
      return fail("inventory needs a device count and lines per device (at most 10)");
    }
    // Devices first, then lines: DeviceCommandDone reads them back by these positions.
    c.words = {d, l};
    if (out) *out = std::move(c);
    return true;
  }
  if (!(in >> c.device) || c.device.size() > kMaxNameLength) return fail(cmd + " needs a device name");
  std::vector<std::string> rest;
  // A word that starts with '#' begins a remark and ends the arguments: "35 2 # lamp" leaves {35,
  // 2}.
  for (std::string word; in >> word && word[0] != '#';) rest.push_back(word);
  // Parses rest from the given index into the command's words. The limit is tested before each
  // push, so 64 numbers pass and a 65th fails; no numbers at all is a success.
  auto numbers = [&](size_t from) {
    for (size_t i = from; i < rest.size(); ++i) {
      uint32_t v = 0;
      if (c.words.size() == kMaxDeviceEventWords || !ParseNumber(rest[i], &v)) return false;
      c.words.push_back(v);
    }
    return true;
  };
  switch (c.kind) {
    case K::DeviceEvent:
      // The message number goes to pdu and not into words: "35 2 1 3" gives pdu 35 and words {2,
      // 1, 3}, hence the start at index 1 below.
      if (rest.empty() || !ParseNumber(rest[0], &c.pdu)) return fail("device-event needs a message number");
      if (!numbers(1)) return fail("device-event takes at most 64 numbers after the message number");
      break;
    case K::Data: {
      // Two digits make a byte, so the length must be even and 4000 digits are the most accepted.
      if (rest.size() != 1 || rest[0].size() % 2 || rest[0].size() > 2 * kMaxDeviceDataBytes) {
        return fail("device-data needs a device name and up to 2000 bytes in hex");
      }
      for (size_t i = 0; i < rest[0].size(); i += 2) {
        uint32_t v = 0;
        // The prefix makes each pair read as hex: "1f" becomes 0x1f, which is 31.
        if (!ParseNumber("0x" + rest[0].substr(i, 2), &v)) return fail("device-data needs hex digits");
        c.data.push_back(uint8_t(v));
      }
      break;
    }
    case K::Registered:
      if (rest.size() > 1 || (!rest.empty() && rest[0].size() > kMaxUserLength)) {
        return fail("device-registered takes a device name and one user name");
      }
      if (!rest.empty()) c.user = rest[0];
      break;
    case K::Unregistered:
      if (!rest.empty()) return fail("device-unregistered takes only a device name");
      break;
    case K::UserChanged:
      // Exactly one number is let through; DeviceCommandDone takes it with at(0), which would
      // throw on an empty list.
      if (rest.size() != 1 || !numbers(0)) return fail("user-changed needs a device name and a notification type");
      break;
    case K::Deacquired:
      // The reason may be left out, and then words stays empty.
      if (rest.size() > 1 || !numbers(0)) return fail("device-deacquired takes a device name and a reason");
      break;
    case K::SnapshotCalls:
      if (!numbers(0)) return fail("snapshot-calls takes a device name and up to 64 call leg ids");
      break;
    // Not reached, as inventory returned above; the case keeps the switch covering every kind.
    case K::Inventory:
      break;
  }
  if (out) *out = std::move(c);
  return true;
}

std::string DeviceCommandDone(const DeviceEventCommand& c) {
  using K = DeviceEventCommand::Kind;
  std::string words;
  // Hex is for device-event; call legs, reasons and counts are printed in decimal below.
  for (const uint32_t w : c.words) words += " " + HexText(w);
  const std::string device = "device " + c.device;
  switch (c.kind) {
    case K::DeviceEvent:
      return "event " + std::to_string(c.pdu) + " sent for " + device + (words.empty() ? "" : ":" + words);
    case K::Data:
      return std::to_string(c.data.size()) + " bytes of data passed through from " + device;
    case K::Registered:
      return device + " registered" + (c.user.empty() ? "" : " (user " + c.user + ")");
    case K::Unregistered:
      return device + " unregistered";
    case K::UserChanged:
      return device + "'s user rights changed (notification " + std::to_string(c.words.at(0)) + ")";
    case K::Deacquired:
      return device + " taken back by the server" +
             (c.words.empty() ? "" : " (reason " + std::to_string(c.words[0]) + ")");
    case K::SnapshotCalls:
    {
      std::string legs;
      for (const uint32_t leg : c.words) legs += " " + std::to_string(leg);
      return device + "'s next snapshot reports " +
             (c.words.empty() ? std::string("no calls") : std::to_string(c.words.size()) + " call legs:" + legs);
    }
    case K::Inventory:
      return "later enumerations list " + std::to_string(c.words.at(0)) + " devices of " + std::to_string(c.words.at(1)) +
             " lines each";
  }
  return "done";
}

std::vector<uint8_t> BuildDeviceEvent(const DeviceEventCommand& command, uint32_t deviceHandle) {
  if (command.kind == DeviceEventCommand::Kind::Data) {
    // The data as a byte item behind the handle, then the media resource 0.
    return MessageBuilder(136, 20)
        .Word(kHeaderSize, 1)
        .Word(kHeaderSize + 4, deviceHandle)
        .Bytes(kHeaderSize + 8, command.data)
        .Finish();
  }
  // Two words of handle take 8 bytes and each further word 4: three words give 8 + 12 = 20.
  const uint32_t fixed = 8 + 4 * uint32_t(command.words.size());
  MessageBuilder b(command.pdu, fixed);
  b.Word(kHeaderSize, 1).Word(kHeaderSize + 4, deviceHandle);
  // The words follow the handle without gaps, so word 2 lies 16 bytes behind the header.
  for (size_t i = 0; i < command.words.size(); ++i) b.Word(kHeaderSize + 8 + 4 * i, command.words[i]);
  return b.Finish();
}

}  // namespace parlowsim

/*
 * Builds binary records for device-specific requests from NAME=VALUE texts, and also a forwarding
 * list and the help text. A table gives each named type its number, size and field positions;
 * BuildDevSpecificRecord picks the type, settles the size, zeroes the buffer, then writes the type
 * number and the fields into it. DevSpecificHelp prints from the same table, so a new row reaches
 * both. do-not-disturb stands outside the table, and both functions treat it separately.
 */
#include "tools/halvo-tapi/DevSpecificRecords.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineModes.h"

namespace halvo::tapitool {

namespace {

struct Field {
  const char* name;
  // Counted from the start of the record, whose first 4 bytes take the type number.
  uint16_t offset;
  uint16_t width;  // 0: a 32-bit number; otherwise a text of width bytes with its NUL
};

struct RecordType {
  const char* name;
  uint32_t type;
  uint32_t size;
  std::vector<Field> fields;
};

// Built on the first call and kept for the run, so the reference stays valid. Fields start at 8 or
// later, which leaves bytes 4 to 7 zero. Texts are packed without alignment, as orig at 8 + 25 =
// 33 shows, while numbers keep to multiples of 4: in msg-summary-dirn the text ends at 37 and
// voice1 starts at 40.
const std::vector<RecordType>& Types() {
  static const std::vector<RecordType> types = {
      {"msg-waiting", 1, 16, {{"lamp", 8, 0}}},
      {"msg-waiting-dirn", 2, 40, {{"lamp", 8, 0}, {"dirn", 12, 25}}},
      {"status-msgs", 4, 16, {{"flags", 8, 0}}},
      {"swap-hold", 6, 8, {}},
      {"redirect-reset", 7, 40, {{"dest", 8, 25}}},
      {"redirect-set", 8, 64, {{"dest", 8, 25}, {"orig", 33, 25}}},
      {"join", 11, 72, {{"count", 8, 0}, {"id1", 12, 0}, {"id2", 16, 0}, {"id3", 20, 0}, {"id4", 24, 0}}},
      {"redirect-fac", 12, 96, {{"dest", 8, 49}, {"fac", 57, 17}, {"cmc", 74, 17}}},
      {"blind-transfer-fac", 13, 96, {{"dest", 8, 49}, {"fac", 57, 17}, {"cmc", 74, 17}}},
      {"acquire", 15, 24, {{"device", 8, 16}}},
      {"deacquire", 16, 24, {{"device", 8, 16}}},
      {"start-monitoring", 19, 24, {{"line", 8, 0}, {"mode", 12, 0}, {"tone", 16, 0}}},
      {"start-recording", 20, 16, {{"tone", 8, 0}}},
      {"stop-recording", 21, 8, {}},
      {"intercom-speeddial", 22, 112, {{"override", 8, 0}, {"dn", 12, 25}, {"name", 37, 25}}},
      {"intercom-talkback", 23, 8, {}},
      {"redirect-priority", 24, 40, {{"priority", 8, 0}, {"dest", 12, 25}}},
      {"transfer-without-media", 27, 40, {{"timeout", 8, 0}, {"called", 12, 25}}},
      {"direct-transfer", 28, 16, {{"callid", 8, 0}}},
      {"msg-summary", 29, 64,
       {{"lamp", 8, 0}, {"voice1", 12, 0}, {"voice1a", 16, 0}, {"voice1b", 20, 0}, {"fax1", 36, 0},
        {"fax1a", 40, 0}, {"fax1b", 44, 0}}},
      {"msg-summary-dirn", 30, 88,
       {{"lamp", 8, 0}, {"dirn", 12, 25}, {"voice1", 40, 0}, {"voice1a", 44, 0}, {"voice1b", 48, 0}}},
      {"pickup-register", 31, 128, {{"dn", 8, 49}, {"partition", 57, 64}}},
      {"pickup-unregister", 32, 8, {}},
      {"pickup", 33, 64, {{"type", 8, 0}, {"dn", 12, 49}}},
      {"play-tone", 34, 16, {{"tone", 8, 0}, {"direction", 12, 0}}},
      {"bib-start", 35, 112, {{"ivr", 8, 49}, {"cgpn", 57, 49}}},
      {"bib-stop", 36, 8, {}},
      {"monitor-update", 37, 16, {{"mode", 8, 0}, {"tone", 12, 0}}},
      {"feature-support", 38, 16, {{"feature", 8, 0}, {"option", 12, 0}}},
  };
  return types;
}

constexpr uint32_t kDoNotDisturbFeature = 26;
constexpr uint32_t kMaxRecordSize = 4096;

// Base 0 lets the prefix choose: 0x10 is 16 and 010 is octal 8, whereas ParseArgumentNumber reads
// 010 as ten. Ten characters are enough for 0xFFFFFFFF and 4294967295. A text of -1 wraps to the
// largest unsigned long long and fails the range test.
bool RecordNumber(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (end == nullptr || *end != 0 || v > std::numeric_limits<uint32_t>::max()) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Writes the low byte first whatever the host's byte order, so 0x1234 becomes 34 12 00 00. A
// number that would cross the end is left out without an error; this is what happens to fields
// beyond a size= that shortens the record.
void Put(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  if (offset + 4 > bytes.size()) return;
  for (int i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
}

}  // namespace

// On failure *error holds the reason and *record may already be partly changed, so its contents
// count only after true.
bool BuildDevSpecificRecord(const std::string& type, const std::vector<std::string>& fields, DevSpecificRecord* record,
                            std::string* error) {
  // The size 0 stays in place for a type given by number; the named types all bring a size of
  // their own.
  RecordType chosen{"", 0, 0, {}};
  if (type == "do-not-disturb") {
    chosen = {"do-not-disturb", kDoNotDisturbFeature, 16, {{"operation", 8, 0}}};
    // The other branch leaves feature as the caller passed it in.
    record->feature = true;
    record->featureCode = kDoNotDisturbFeature;
  } else {
    auto it = std::find_if(Types().begin(), Types().end(), [&](const RecordType& t) { return type == t.name; });
    // Names are tried before numbers. A type given by number gets no fields even if the table
    // lists that number: 1 takes size= and nothing else, while msg-waiting also takes lamp.
    if (it != Types().end()) {
      chosen = *it;
    } else if (!RecordNumber(type, &chosen.type)) {
      *error = "unknown type " + type + " (see --help)";
      return false;
    }
  }
  // size= first: it decides where the fields may go.
  uint32_t size = chosen.size;
  for (const std::string& f : fields) {
    // Each size= is checked, and the last one counts.
    if (f.rfind("size=", 0) == 0 && (!RecordNumber(f.substr(5), &size) || size > kMaxRecordSize)) {
      *error = "size must be a number up to " + std::to_string(kMaxRecordSize);
      return false;
    }
  }
  // Catches a numeric type with no size= or with size=0, for which there is no table size to fall
  // back on.
  if (size == 0 && chosen.size == 0) {
    *error = "a type given by number needs size=N";
    return false;
  }
  record->bytes.assign(size, 0);
  Put(record->bytes, 0, chosen.type);
  for (const std::string& f : fields) {
    const size_t equals = f.find('=');
    if (equals == std::string::npos) {
      *error = "a field is NAME=VALUE: " + f;
      return false;
    }
    const std::string name = f.substr(0, equals), value = f.substr(equals + 1);
    if (name == "size") continue;
    auto field = std::find_if(chosen.fields.begin(), chosen.fields.end(), [&](const Field& x) { return name == x.name; });
    if (field == chosen.fields.end()) {
      *error = "type " + type + " has no field " + name;
      return false;
    }
    if (field->width == 0) {
      uint32_t number = 0;
      if (!RecordNumber(value, &number)) {
        *error = name + " takes a number";
        return false;
      }
      Put(record->bytes, field->offset, number);
    } else {
      // The width includes the NUL, so a width of 25 takes up to 24 characters.
      if (value.size() + 1 > field->width) {
        *error = name + " holds at most " + std::to_string(field->width - 1) + " characters";
        return false;
      }
      // The NUL is not copied: in a record of the table's size, the zeroed buffer supplies it for
      // a field given once. A text that would run past a shortened record is dropped whole, like a
      // number in Put.
      if (size_t(field->offset) + value.size() <= record->bytes.size()) {
        std::memcpy(record->bytes.data() + field->offset, value.data(), value.size());
      }
    }
  }
  return true;
}

std::vector<uint8_t> UnconditionalForwardList(std::u16string_view destination) {
  // The 8 bytes ahead of the entry hold the total size and the entry count; the address text
  // follows the entry.
  const size_t head = 8 + sizeof(LINEFORWARD);
  // The zero fill supplies the address's NUL, which dwDestAddressSize counts: four characters take
  // 2 * (4 + 1) = 10 bytes, and an empty destination still takes 2.
  std::vector<uint8_t> bytes(head + 2 * (destination.size() + 1), 0);
  const DWORD total = DWORD(bytes.size()), count = 1;
  std::memcpy(&bytes[0], &total, 4);
  std::memcpy(&bytes[4], &count, 4);
  LINEFORWARD entry{};
  entry.dwForwardMode = LINEFORWARDMODE_UNCOND;
  // Measured from the start of the whole list, not from the entry.
  entry.dwDestAddressOffset = DWORD(head);
  entry.dwDestAddressSize = DWORD(2 * (destination.size() + 1));
  std::memcpy(&bytes[8], &entry, sizeof entry);
  std::memcpy(&bytes[head], destination.data(), 2 * destination.size());
  return bytes;
}

std::string DevSpecificHelp() {
  std::string out = "  device-specific types and their fields (numbers, or texts of at most the width shown):\n";
  for (const RecordType& t : Types()) {
    std::string line = "    " + std::string(t.name) + " (" + std::to_string(t.type) + ", " + std::to_string(t.size) +
                       " bytes)";
    for (const Field& f : t.fields) {
      // Shows the usable length without the NUL: dirn, 25 bytes wide, appears as dirn=TEXT24.
      line += " " + std::string(f.name) + (f.width ? "=TEXT" + std::to_string(f.width - 1) : "=N");
    }
    out += line + "\n";
  }
  // Typed out because do-not-disturb has no row in Types(). The number and size repeat those used
  // by BuildDevSpecificRecord and have to change together with them.
  out += "    do-not-disturb (feature 26, 16 bytes) operation=N (1 on, 2 off)\n";
  out += "    any type number with size=N; size=N also overrides a named type's size\n";
  return out;
}

}  // namespace halvo::tapitool

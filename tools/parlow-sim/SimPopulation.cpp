/*
 * Answers a provider's requests about a computed population of devices, lines and park numbers,
 * and builds the events that concern them. Names and numbers follow from indexes, so a device has
 * no stored state until it is opened. Handle is the entry: an open request creates an Enumeration,
 * fetches move it forward and a close removes it, while other requests may get a plain success and
 * change a device's state. Writer lays out each message. One mutex guards the settings,
 * enumerations and device states, which requests and typed commands share.
 */
#include "tools/parlow-sim/SimPopulation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tools/parlow-sim/SimFrames.h"

namespace parlowsim {

namespace {

// A message laid out by offsets: the fixed part, then appended items.
class Writer {
 public:
  // fixedEnd counts from the start of the message, header included, so Writer(95, 76) has a fixed
  // part of 44 bytes.
  Writer(uint32_t pdu, size_t fixedEnd) : m_pdu(pdu), m_fixedEnd(fixedEnd), m_b(fixedEnd, 0) {}
  void W(size_t pos, uint32_t v) {
    // Grows the buffer when the word lies beyond it, where MessageBuilder::Word would drop the
    // word.
    if (m_b.size() < pos + 4) m_b.resize(pos + 4, 0);
    Put32(&m_b[pos], v);
  }
  // Pads to a multiple of 4 before reserving: at 45 bytes the block starts at 48. The result is an
  // offset and not a pointer, because later appends may move the buffer.
  size_t Reserve(size_t n) {
    while (m_b.size() % 4) m_b.push_back(0);
    size_t at = m_b.size();
    m_b.resize(at + n, 0);
    return at;
  }
  void Str(size_t descPos, const std::string& s) {
    size_t at = m_b.size();
    m_b.insert(m_b.end(), s.begin(), s.end());
    m_b.push_back(0);
    W(descPos, uint32_t(at));
    W(descPos + 4, uint32_t(s.size() + 1));
  }
  // A 16-bit text {offset, size, count, 2} with its terminator.
  void Wide(size_t descPos, const std::string& s) {
    while (m_b.size() % 2) m_b.push_back(0);
    size_t at = m_b.size();
    // Each byte of the text becomes one 16-bit character with a zero high byte.
    for (char c : s) {
      m_b.push_back(uint8_t(c));
      m_b.push_back(0);
    }
    m_b.push_back(0);
    m_b.push_back(0);
    Array(descPos, at, 2, s.size() + 1);
  }
  // The record {offset, size, fixedSize} of a structure written from at.
  void Struct(size_t descPos, size_t at, size_t fixedSize) {
    W(descPos, uint32_t(at));
    // The size runs to the present end of the buffer, so this must be called after the structure's
    // own strings are appended and before anything else is.
    W(descPos + 4, uint32_t(m_b.size() - at));
    W(descPos + 8, uint32_t(fixedSize));
  }
  void Array(size_t descPos, size_t at, size_t elementSize, size_t count) {
    // An empty array has offset 0 but still states its element size.
    W(descPos, count ? uint32_t(at) : 0);
    W(descPos + 4, uint32_t(elementSize * count));
    W(descPos + 8, uint32_t(count));
    W(descPos + 12, uint32_t(elementSize));
  }
  // The device record of a device of the population at at (reserved).
  void DeviceRecord(size_t at, uint32_t index, uint32_t type) {
    // Strings go to the end of the buffer while their descriptors lie in the reserved record.
    // Callers therefore reserve a whole array before they fill its first record, or strings would
    // end up between the records.
    Str(at + 0, SimPopulation::DeviceName(index));
    W(at + 8, type);
    W(at + 12, 0xFFFFFFFF);  // bAllowsRegistration
    W(at + 16, 1000 + index);
    Str(at + 40, "Simulated Phone");
    W(at + 48, 1);
    W(at + 52, 1);
  }
  // One device record behind a structure descriptor at descPos.
  void DeviceStruct(size_t descPos, uint32_t index, uint32_t type) {
    size_t at = Reserve(kDeviceRecordSize);
    DeviceRecord(at, index, type);
    Struct(descPos, at, kDeviceRecordSize);
  }
  static constexpr size_t kDeviceRecordSize = 72;

  std::vector<uint8_t> Finish() {
    // The header is written last, when the total is known. With 100 bytes in all and fixedEnd 76,
    // the length is 92, the fixed size 44 and the variable size 24.
    uint32_t total = uint32_t(m_b.size());
    uint32_t fixed = uint32_t(m_fixedEnd - kHeaderSize);
    const uint32_t h[8] = {total - 8, 0, kMagicCookie, kProtocolVersion, m_pdu, kHeaderSize, fixed,
                           total - uint32_t(m_fixedEnd)};
    for (int i = 0; i < 8; ++i) Put32(&m_b[4 * i], h[i]);
    return m_b;
  }

 private:
  uint32_t m_pdu;
  size_t m_fixedEnd;
  std::vector<uint8_t> m_b;
};

// Answers the open of an enumeration. The word at 36 is left 0, the result of a success, and the
// new handle follows it.
std::vector<uint8_t> HandleResponse(uint32_t pdu, uint32_t seq, uint32_t handle) {
  Writer w(pdu, 44);
  w.W(32, seq);
  w.W(40, handle);
  return w.Finish();
}

// Device and line requests whose responses carry the request's handle behind
// the response base; call responses carry none.
bool EchoesHandle(uint32_t pdu) {
  static const uint32_t kPdus[] = {20, 22, 26, 28, 134, 164, 217, 242, 277, 39, 41, 43, 45, 102, 121, 143, 201, 224,
                                   231, 257};
  // For a PDU listed here, Handle copies the request's words at 36 and 40 to 40 and 44 of the
  // response.
  for (uint32_t p : kPdus) {
    if (p == pdu) return true;
  }
  return false;
}

std::vector<uint8_t> CloseResponse(uint32_t pdu, uint32_t seq) {
  Writer w(pdu, 40);
  w.W(32, seq);
  return w.Finish();
}

}  // namespace

std::string SimPopulation::DeviceName(uint32_t index) {
  char name[16];
  // Index 7 gives SEP000000007. The width is a minimum, but even a ten-digit index needs only 14
  // bytes with its NUL.
  std::snprintf(name, sizeof name, "SEP%09u", index);
  return name;
}

// The reverse of DeviceName, for exactly twelve characters. *index is written only on success, so
// callers may set a default before.
bool SimPopulation::DeviceIndex(const PopulationConfig& config, const std::string& name, uint32_t* index) {
  if (name.size() != 12 || name.compare(0, 3, "SEP") != 0) return false;
  uint32_t n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    n = n * 10 + uint32_t(name[i] - '0');  // nine digits fit
  }
  if (n >= config.devices) return false;
  *index = n;
  return true;
}

std::string SimPopulation::LineDN(uint32_t device, uint32_t line) {
  return std::to_string(100000 + uint64_t(device) * 10 + line);
}

std::string SimPopulation::ParkDN(uint32_t index) { return std::to_string(70000 + uint64_t(index)); }

bool SimPopulation::IsLineDN(const PopulationConfig& config, const std::string& number) {
  // Nineteen digits always fit 64 bits, twenty may not. A leading zero is refused because LineDN
  // does not produce one.
  if (number.empty() || number.size() > 19 || number[0] == '0') return false;
  uint64_t n = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint64_t(c - '0');
  }
  if (n < 100000) return false;
  const uint64_t device = (n - 100000) / 10, line = (n - 100000) % 10;
  return device < config.devices && line < config.linesPerDevice;
}

// The pointer goes into m_open, so it holds only until an enumeration is added or removed. Handle
// uses it while it holds the lock.
SimPopulation::Enumeration* SimPopulation::Find(uint32_t handle) {
  for (auto& e : m_open) {
    if (e.handle == handle) return &e;
  }
  return nullptr;
}

// Group 1 is the whole population and group 3 the acquired devices. Any other group is empty.
uint32_t SimPopulation::GroupSize(uint32_t group) const {
  if (group == 1) return m_config.devices;
  if (group == 3) return uint32_t(m_config.acquiredDevices.size());
  return 0;
}

uint32_t SimPopulation::GroupMember(uint32_t group, uint32_t position) const {
  // A position past the end of the acquired list, as endless records bring about, stands for
  // itself as a device index.
  if (group == 3 && position < m_config.acquiredDevices.size()) return m_config.acquiredDevices[position];
  return position;
}

std::vector<uint8_t> SimPopulation::DeviceBatch(uint32_t seq, Enumeration& e) {
  const uint32_t total = GroupSize(e.group);
  // The inner minimum keeps the subtraction from wrapping when the population has shrunk during
  // the enumeration: with 5 devices left and the position at 8, the batch is empty.
  uint32_t n = m_config.moreForever      ? 0
               : m_config.recordsForever ? m_config.deviceBatch
                                         : std::min(m_config.deviceBatch, total - std::min(total, e.next));
  Writer w(95, 76);
  w.W(32, seq);
  size_t records = w.Reserve(72 * size_t(n));
  // Reserved before the records are filled, so the strings that DeviceRecord appends come after
  // both arrays.
  size_t flags = w.Reserve(4 * size_t(n));
  w.Array(40, records, 72, n);
  w.Array(60, flags, 4, n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t index = GroupMember(e.group, e.next + i);
    w.DeviceRecord(records + 72 * size_t(i), index, DeviceType(index));
    w.W(flags + 4 * size_t(i), index);
  }
  e.next += n;
  // Tested after the position has moved. With 250 devices and batches of 100 the answers hold 100,
  // 100 and 50 records, and the third is the one that says there are no more.
  w.W(56, m_config.moreForever || m_config.recordsForever || e.next < total ? 0xFFFFFFFF : 0);
  return w.Finish();
}

// Pages through the lines of the enumeration's one device in the way of DeviceBatch, but without a
// second array beside the records.
std::vector<uint8_t> SimPopulation::LineBatch(uint32_t seq, Enumeration& e) {
  uint32_t n = m_config.moreForever      ? 0
               : m_config.recordsForever ? m_config.lineBatch
                                         : std::min(m_config.lineBatch, m_config.linesPerDevice - e.next);
  Writer w(99, 60);
  w.W(32, seq);
  size_t records = w.Reserve(132 * size_t(n));
  w.Array(40, records, 132, n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t line = e.next + i;
    size_t at = records + 132 * size_t(i);
    w.Str(at + 0, LineDN(e.device, line));
    w.Str(at + 8, "Line " + LineDN(e.device, line));
    w.W(at + 16, e.device * 1000 + line);  // dwPermanentLineID
    w.W(at + 20, 4);                       // dwMaxNumCalls
    w.W(at + 28, 2);                       // dwBusyTrigger
    w.Str(at + 48, "Partition");
    const auto& intercom = m_config.intercomDevices;
    // For the other devices the word keeps the 0 that Reserve gave it.
    if (std::find(intercom.begin(), intercom.end(), e.device) != intercom.end()) w.W(at + 64, 1);  // dwDNUsage
  }
  e.next += n;
  w.W(56, m_config.moreForever || m_config.recordsForever || e.next < m_config.linesPerDevice ? 0xFFFFFFFF : 0);
  return w.Finish();
}

// Unlike the device and line batches, the size of this one comes from the request and not from the
// settings.
std::vector<uint8_t> SimPopulation::ParkBatch(uint32_t seq, Enumeration& e, uint32_t count) {
  uint32_t n = m_config.moreForever      ? 0
               : m_config.recordsForever ? count
                                         : std::min(count, m_config.parkNumbers - e.next);
  Writer w(148, 60);
  w.W(32, seq);
  size_t records = w.Reserve(20 * size_t(n));
  w.Array(40, records, 20, n);
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = records + 20 * size_t(i);
    w.Str(at + 0, ParkDN(e.next + i));
    w.W(at + 8, 5000 + e.next + i);
    w.Str(at + 12, "ParkPartition");
  }
  e.next += n;
  w.W(56, m_config.moreForever || m_config.recordsForever || e.next < m_config.parkNumbers ? 0xFFFFFFFF : 0);
  return w.Finish();
}

// Enumerations already open are affected too, because each fetch reads the counts anew.
void SimPopulation::SetInventory(uint32_t devices, uint32_t linesPerDevice) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_config.devices = devices;
  m_config.linesPerDevice = linesPerDevice;
}

void SimPopulation::SetParkNumbers(uint32_t parkNumbers) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_config.parkNumbers = parkNumbers;
}

// The locking form of IsLineDN, for callers outside such as the switch. Code that already holds
// m_mutex must use IsLineDN, as a std::mutex cannot be locked twice by one thread.
bool SimPopulation::IsLine(const std::string& number) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return IsLineDN(m_config, number);
}

std::optional<SimDeviceState> SimPopulation::Device(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto h = m_deviceHandles.find(name);
  if (h == m_deviceHandles.end()) return std::nullopt;
  // A handle is entered by name only together with its state in m_devices, and states are not
  // removed, so at() finds it. After a second open the name leads to the newest handle.
  return m_devices.at(h->second);
}

uint32_t SimPopulation::DeviceHandle(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto h = m_deviceHandles.find(name);
  return h == m_deviceHandles.end() ? 0 : h->second;
}

uint32_t SimPopulation::DeviceType(uint32_t index) const {
  const auto listed = [index](const std::vector<uint32_t>& v) { return std::find(v.begin(), v.end(), index) != v.end(); };
  // An index found in both lists counts as a CTI port.
  return listed(m_config.ctiPorts) ? kCtiPortType : listed(m_config.routePoints) ? kRoutePointType : kPhoneType;
}

// Takes no lock, because Handle and MakeEvent call it while they hold m_mutex. Without a user the
// text's descriptor stays zero.
std::vector<uint8_t> SimPopulation::RegisteredEvent(uint32_t index, const std::string& user) const {
  Writer w(15, 112);
  w.DeviceStruct(32, index, DeviceType(index));
  w.W(44, 1);  // dwLoginAllowed
  if (!user.empty()) w.Wide(48, user);
  w.W(64, 1);  // dwControllable
  w.W(84, 0x0100007F);
  return w.Finish();
}

std::vector<uint32_t> SimPopulation::AcquiredDevices() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_config.acquiredDevices;
}

// An empty result means there is nothing to send. Device events and data need a device that was
// opened, since they carry its handle; the registration events need only a name within the
// population, and a deacquired device may have any name.
std::optional<std::vector<uint8_t>> SimPopulation::MakeEvent(const DeviceEventCommand& c) const {
  using K = DeviceEventCommand::Kind;
  if (IsSetting(c)) return std::nullopt;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (c.kind == K::DeviceEvent || c.kind == K::Data) {
    auto h = m_deviceHandles.find(c.device);
    if (h == m_deviceHandles.end()) return std::nullopt;
    return BuildDeviceEvent(c, h->second);
  }
  const uint32_t number = c.words.empty() ? 0 : c.words[0];
  if (c.kind == K::Deacquired) {
    // The server names the device in a 16-byte field; it may be one the
    // provider does not know.
    Writer w(216, 44);
    // Cut to 15 characters so that the zeroed field of 16 keeps a NUL at its end.
    std::string name = c.device.substr(0, 15);
    size_t at = w.Reserve(16);
    w.W(32, uint32_t(at));
    w.W(36, 16);
    std::vector<uint8_t> m = w.Finish();
    std::copy(name.begin(), name.end(), m.begin() + long(at));
    Put32(&m[40], number);
    return m;
  }
  uint32_t index = 0;
  if (!DeviceIndex(m_config, c.device, &index)) return std::nullopt;
  if (c.kind == K::Registered) return RegisteredEvent(index, c.user);
  if (c.kind == K::Unregistered) {
    Writer w(129, 72);
    w.DeviceStruct(32, index, DeviceType(index));
    w.W(60, 1);
    return w.Finish();
  }
  Writer w(115, 64);
  w.W(32, number);
  w.DeviceStruct(36, index, DeviceType(index));
  // Reserved only after DeviceStruct has recorded its size, so that these 36 bytes do not count as
  // part of the device's structure.
  size_t caps = w.Reserve(36);
  w.Struct(48, caps, 36);
  return w.Finish();
}

// Called under Handle's lock. All three requests name their device at 36: 212 adds it to the
// acquired list, 214 removes it, and 130 changes nothing and returns the device's record.
bool SimPopulation::HandleAcquisition(uint32_t pdu, uint32_t seq, const std::vector<uint8_t>& m,
                                      std::vector<std::vector<uint8_t>>* out) {
  if (pdu != 130 && pdu != 212 && pdu != 214) return false;
  uint32_t index = 0;
  const bool known = DeviceIndex(m_config, ReadString(m, 36), &index);
  if (!known) {
    Writer w(0, 48);
    w.W(32, seq);
    w.W(36, m_config.unknownDeviceCode);
    w.Str(40, "Unknown device");
    out->push_back(w.Finish());
    return true;
  }
  auto& acquired = m_config.acquiredDevices;
  const auto found = std::find(acquired.begin(), acquired.end(), index);
  // Acquiring a device twice, or releasing one that is not in the list, leaves the list as it is
  // and is still answered with success.
  if (pdu == 212 && found == acquired.end()) acquired.push_back(index);
  if (pdu == 214 && found != acquired.end()) acquired.erase(found);
  if (pdu == 130) {
    Writer w(131, 56);
    w.W(32, seq);
    w.DeviceStruct(40, index, DeviceType(index));
    out->push_back(w.Finish());
  } else {
    out->push_back(CloseResponse(pdu + 1, seq));
  }
  return true;
}

// The setters called here lock m_mutex themselves, so Apply must be called without it.
bool SimPopulation::Apply(const DeviceEventCommand& c) {
  if (c.kind == DeviceEventCommand::Kind::SnapshotCalls) {
    SetSnapshotCalls(c.device, c.words);
    return true;
  }
  if (c.kind == DeviceEventCommand::Kind::Inventory && c.words.size() == 2) {
    SetInventory(c.words[0], c.words[1]);
    return true;
  }
  return false;
}

void SimPopulation::SetSnapshotCalls(const std::string& name, std::vector<uint32_t> callLegs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Kept by name and not by handle, so the calls can be set before the device is opened and
  // outlast a new open. A later list replaces the earlier one.
  m_snapshotCalls[name] = std::move(callLegs);
}

// Puts three messages out in a fixed order: the response, the snapshot and its completion, each
// with the handle from the request. A device without listed calls, or one that is unknown, still
// gets all three, with an empty array in the second.
void SimPopulation::SnapshotAnswer(uint32_t seq, const std::vector<uint8_t>& m, std::vector<std::vector<uint8_t>>* out) {
  const uint32_t vormel = Get32At(m, 36), device = Get32At(m, 40);
  Writer response(218, 48);
  response.W(32, seq);
  response.W(40, vormel);
  response.W(44, device);
  out->push_back(response.Finish());
  // The calls of the device, then the end of the snapshot.
  std::vector<uint32_t> legs;
  auto d = m_devices.find(device);
  if (d != m_devices.end()) {
    auto calls = m_snapshotCalls.find(d->second.name);
    if (calls != m_snapshotCalls.end()) legs = calls->second;
  }
  Writer snapshot(219, 56);
  snapshot.W(32, vormel);
  snapshot.W(36, device);
  size_t at = snapshot.Reserve(12 * legs.size());
  snapshot.Array(40, at, 12, legs.size());
  for (size_t i = 0; i < legs.size(); ++i) {
    snapshot.W(at + 12 * i, 1);  // the switch's server id
    snapshot.W(at + 12 * i + 4, legs[i]);
  }
  out->push_back(snapshot.Finish());
  Writer completed(220, 40);
  completed.W(32, vormel);
  completed.W(36, device);
  out->push_back(completed.Finish());
}

void SimPopulation::RecordDeviceRequest(uint32_t pdu, const std::vector<uint8_t>& m) {
  // This test and the switch below must list the same requests; one added only to the switch would
  // never reach it.
  if (pdu != 22 && pdu != 26 && pdu != 28 && pdu != 134 && pdu != 242) return;
  // Requests on a device carry its handle {server id, device id} at 36.
  auto found = m_devices.find(Get32At(m, 40));
  if (found == m_devices.end()) return;
  SimDeviceState& d = found->second;
  switch (pdu) {
    case 22:
      d.open = false;
      break;
    case 26:
      d.display = ReadString(m, 44);
      d.unicodeDisplay = ReadWide(m, 56);
      break;
    case 28:
      // Keyed by lamp and instance, so setting the same lamp again replaces its mode.
      d.lamps[{Get32At(m, 44), Get32At(m, 48)}] = Get32At(m, 52);
      break;
    case 134:
      d.lastPassThrough = ReadBytes(m, 44);
      ++d.passThroughCount;
      break;
    case 242:
      // Only the low byte says on or off.
      d.doNotDisturb = (Get32At(m, 44) & 0xFF) != 0;
      break;
    default:
      break;
  }
}

// Returns true once the request is answered, with the messages added to *out in the order they are
// to go out. The special cases come first and the general success last, since that one would
// otherwise answer for them.
bool SimPopulation::Handle(const std::vector<uint8_t>& m, std::vector<std::vector<uint8_t>>* out) {
  const uint32_t pdu = Get32At(m, 16);
  const uint32_t seq = Get32At(m, 32);
  std::lock_guard<std::mutex> lock(m_mutex);
  // Tested before everything else, so a request set to fail gets its failure without changing any
  // state.
  if (pdu == m_config.failPdu) {
    Writer w(0, 48);
    w.W(32, seq);
    w.W(36, m_config.failCode);
    w.Str(40, m_config.failText);
    out->push_back(w.Finish());
    return true;
  }
  switch (pdu) {
    case 13:  // devices
    case 24:  // the lines of one device
    case 145: {  // park numbers
      // The word at 36 means different things here: for devices it is the group, for lines the
      // offset of the device's name.
      Enumeration e{m_nextHandle++, pdu == 13 ? 0u : pdu == 24 ? 1u : 2u, 0, 0, pdu == 13 ? Get32At(m, 36) : 0};
      if (pdu == 24) {
        // The device index from its name "SEP%09u".
        uint32_t off = Get32At(m, 36), size = Get32At(m, 40);
        std::string name;
        // Stops at the stated size, the end of the message or a NUL, whichever comes first.
        for (uint32_t i = 0; i < size && off + i < m.size() && m[off + i]; ++i) name.push_back(char(m[off + i]));
        // Skips the three letters, so "SEP000000012" gives 12. Base 10 is stated because the
        // leading zeros would otherwise mean octal. A name of three characters or fewer gives
        // device 0.
        e.device = name.size() > 3 ? uint32_t(std::strtoul(name.c_str() + 3, nullptr, 10)) : 0;
      }
      m_open.push_back(e);
      out->push_back(HandleResponse(pdu + 1, seq, e.handle));
      return true;
    }
    case 94:
    case 98:
    case 147: {
      Enumeration* e = Find(Get32At(m, 36));
      if (!e) return false;
      out->push_back(pdu == 94 ? DeviceBatch(seq, *e) : pdu == 98 ? LineBatch(seq, *e) : ParkBatch(seq, *e, Get32At(m, 40)));
      // Devices that register while the provider is still fetching.
      if (pdu == 94 && m_registeredDuringFetch < m_config.registerDuringFetch.size()) {
        out->push_back(RegisteredEvent(m_config.registerDuringFetch[m_registeredDuringFetch++], {}));
      }
      return true;
    }
    case 96:
    case 100:
    case 149: {
      uint32_t handle = Get32At(m, 36);
      // An unknown handle removes nothing and is still answered with success.
      m_open.erase(std::remove_if(m_open.begin(), m_open.end(), [&](const Enumeration& x) { return x.handle == handle; }),
                   m_open.end());
      out->push_back(CloseResponse(pdu + 1, seq));
      return true;
    }
    default:
      break;
  }
  if (HandleAcquisition(pdu, seq, m, out)) return true;
  // Has to come before the plain success, which would answer the request but send no snapshot
  // after it.
  if (pdu == 217 && m_config.answerEverything) {
    SnapshotAnswer(seq, m, out);
    return true;
  }
  if (!m_config.answerEverything || pdu >= 278) return false;
  RecordDeviceRequest(pdu, m);
  // A plain success: the response number, the sequence number, result 0, the
  // request's handle (or a fresh one for an open) behind the response base,
  // and a zeroed fixed part large enough for any response the client reads.
  Writer w(pdu + 1, 400);
  w.W(32, seq);
  // These three get a new handle, {1, m_nextObject}. Only 16 and 18 open a device, so 37 leaves no
  // device state behind.
  if (pdu == 16 || pdu == 18 || pdu == 37) {
    w.W(40, 1);
    w.W(44, m_nextObject);
    if (pdu != 37) {
      // A device open: its state is kept under the handle given.
      SimDeviceState& d = m_devices[m_nextObject];
      d.name = ReadString(m, 36);
      d.open = true;
      auto old = m_deviceHandles.find(d.name);
      // The number of opens is carried over from the name's former handle, so it counts for the
      // name; the rest of the state starts anew.
      if (old != m_deviceHandles.end()) d.opens = m_devices[old->second].opens;
      ++d.opens;
      m_deviceHandles[d.name] = m_nextObject;
    }
    ++m_nextObject;
  } else if (EchoesHandle(pdu)) {
    w.W(40, Get32At(m, 36));
    w.W(44, Get32At(m, 40));
  }
  out->push_back(w.Finish());
  // Sent behind the response, so the provider has the handle before an event refers to it.
  // m_nextObject has already moved on, which is why the handle is looked up by name below.
  if ((pdu == 16 || pdu == 18) && m_config.devicesInService) {
    DeviceEventCommand inService;
    inService.device = ReadString(m, 36);
    inService.pdu = 112;
    inService.words = {0, 1, 0, 0, 0, 0};
    out->push_back(BuildDeviceEvent(inService, m_deviceHandles[inService.device]));
  }
  return true;
}

}  // namespace parlowsim

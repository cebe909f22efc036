/*
 * Lays out a line's device-specific values behind the used part of a LINEDEVCAPS, in one of two
 * encodings. FillInLINEDEVCAPS_Ext drives it: a measuring walk with a null base gives the exact
 * size, then the same walk runs again over the real buffer if the area fits. Both walks must make
 * the same calls in the same order, or the size and the stored offsets would disagree with the
 * bytes written. The data-only walk takes its speed-dial records from the measured regular area,
 * so that one is walked first in either encoding.
 */
#include "provider/lines/caps/DevCapsExtWriter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/tapi/LineErr.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/lines/caps/ExtVersionNegotiation.h"
#include "provider/lines/caps/detail/SaturatedSize.h"

namespace halvo::caps {
namespace {

// Three offset and size pairs of 8 bytes each: DN at 0, name at 8, wide name at 16.
constexpr DWORD kSpeedDialRecordSize = 24;
constexpr DWORD kDevSpecificFeature = 0x2;  // LINEFEATURE_DEVSPECIFICFEAT
// What the last registration reports for a line without a device.
constexpr DWORD kNoDeviceIpAddrMode = 3;

// Text limits of the layout, in characters.
constexpr size_t kPartitionMax = 63, kLineTextMax = 99, kDnMax = 48, kSpeedDialNameMax = 100,
                 kSpeedDialUnicodeMax = 99, kTextCMax = 48, kTextDMax = 63;

// A text up to its first NUL, at most max characters.
std::string_view Bounded(std::string_view text, size_t max) {
  // The cut keeps an embedded NUL out of the area: five characters with a NUL in third place count
  // as two, which is also where a C reader of the text would stop.
  const size_t nul = text.find('\0');
  return text.substr(0, std::min(nul == std::string_view::npos ? text.size() : nul, max));
}
std::u16string_view Bounded(std::u16string_view text, size_t max) {
  const size_t nul = text.find(u'\0');
  return text.substr(0, std::min(nul == std::u16string_view::npos ? text.size() : nul, max));
}

// The device's IPv6 address as text (at most 39 characters).
struct Ipv6Text {
  char text[INET6_ADDRSTRLEN] = {};
  std::string_view view() const { return text; }
};
Ipv6Text PrintIpv6(const uint8_t (&address)[16]) {
  Ipv6Text out;
  if (::inet_ntop(AF_INET6, address, out.text, sizeof(out.text)) == nullptr) out.text[0] = '\0';
  return out;
}

// What the registered-device fields of the 9.1 tier carry.
struct RegisteredValues {
  DWORD activeIpAddrMode = kNoDeviceIpAddrMode, ipV4Addr = 0, appPolicy = 0, userPolicy = 0;
  bool ipv6Present = false;
  Ipv6Text ipv6;
};
// Three cases: without a device the defaults stand (address mode 3); with a device that is gone
// the mode is 0 like the rest; with a valid one its own values are taken, except that an intercom
// line reports both policies as 0.
RegisteredValues Registered(const DevCapsExtSource& line) {
  RegisteredValues r;
  if (!line.hasDevice) return r;
  if (!line.device.valid) {
    r.activeIpAddrMode = 0;
    return r;
  }
  r.activeIpAddrMode = line.device.activeIpAddrMode;
  r.ipV4Addr = line.device.ipV4Addr;
  // Set for an all-zero address too, which prints as "::" and so takes 3 bytes with its
  // terminator.
  r.ipv6Present = true;
  r.ipv6 = PrintIpv6(line.device.ipV6Addr);
  if (!line.intercom) {
    r.appPolicy = line.device.appPolicy;
    r.userPolicy = line.device.userPolicy;
  }
  return r;
}

bool TextsCDPresent(const DevCapsExtSource& line) { return line.hasDevice && line.device.valid; }

DWORD DeviceValue(const DevCapsExtSource& line, DWORD value) { return line.device.valid ? value : 0; }

// Copied bytewise because the target may be unaligned: it can follow texts of any length.
void PutDword(uint8_t* at, DWORD value) { std::memcpy(at, &value, 4); }

// The regular encoding: fixed fields by their offset in the area, texts and
// records behind the fixed portion. With no base it only measures; either
// way it works out the speed-dial records as they stand in the area.
class RegularArea {
 public:
  RegularArea(uint8_t* base, uint64_t start, uint64_t fixedSize)
      : base_(base), start_(start), end_(start + fixedSize) {
    // Fields that are later skipped, such as the pair of an empty text or the descriptor of an
    // absent speed dial, rely on this zeroing.
    if (base_ != nullptr) std::memset(base_ + start_, 0, fixedSize);
  }
  uint64_t size() const { return end_ - start_; }
  const uint8_t* record(int i) const { return records_[i]; }
  bool recordPresent(int i) const { return recordPresent_[i]; }

  void Dword(size_t field, DWORD value) {
    if (base_ != nullptr) PutDword(base_ + start_ + field, value);
  }
  void Ansi(size_t field, std::string_view text) { Text(start_ + field, text.data(), text.size(), 1); }
  void Wide(size_t field, std::u16string_view text) {
    Text(start_ + field, text.data(), text.size() * 2, 2);
  }
  // The speed-dial descriptor at field, its record and the record's texts;
  // all zero when the setting has no DN.
  void SpeedDial(size_t field, int index, const SpeedDialText& setting) {
    std::memset(records_[index], 0, kSpeedDialRecordSize);
    const std::string_view dn = Bounded(setting.dn, kDnMax);
    if (dn.empty()) return;
    recordPresent_[index] = true;
    // The record goes first and its texts directly behind it, so one offset and size span them
    // all: DN "1234", name "Bob" and no wide name give 24 + 5 + 4 = 33 bytes.
    const uint64_t recordAt = end_;
    end_ += kSpeedDialRecordSize;
    // The pairs go into records_ and not straight into the buffer, so that a measuring pass yields
    // them too; the finished record is copied in below.
    Text(recordAt + 0, dn.data(), dn.size(), 1, records_[index] + 0);
    const std::string_view name = Bounded(setting.name, kSpeedDialNameMax);
    Text(recordAt + 8, name.data(), name.size(), 1, records_[index] + 8);
    const std::u16string_view wide = Bounded(setting.unicodeName, kSpeedDialUnicodeMax);
    Text(recordAt + 16, wide.data(), wide.size() * 2, 2, records_[index] + 16);
    if (base_ == nullptr) return;
    std::memcpy(base_ + recordAt, records_[index], kSpeedDialRecordSize);
    uint8_t* descriptor = base_ + start_ + field;
    PutDword(descriptor + 0, static_cast<DWORD>(recordAt));
    PutDword(descriptor + 4, static_cast<DWORD>(end_ - recordAt));
    PutDword(descriptor + 8, 1);
    PutDword(descriptor + 12, kSpeedDialRecordSize);
  }

 private:
  // Appends bytes and a terminator of termBytes zeros; an empty text takes
  // no room and keeps its pair at 0, 0. The pair lands in the structure at
  // pairAt (from its start), or into copy when given.
  void Text(uint64_t pairAt, const void* data, size_t bytes, size_t termBytes, uint8_t* copy = nullptr) {
    if (bytes == 0) return;
    const uint64_t at = end_;
    const uint64_t size = bytes + termBytes;
    // Moved before the null-base return, so that measuring and writing advance alike.
    end_ += size;
    if (copy != nullptr) {
      PutDword(copy, static_cast<DWORD>(at));
      PutDword(copy + 4, static_cast<DWORD>(size));
    }
    if (base_ == nullptr) return;
    if (copy == nullptr) {
      PutDword(base_ + pairAt, static_cast<DWORD>(at));
      PutDword(base_ + pairAt + 4, static_cast<DWORD>(size));
    }
    std::memcpy(base_ + at, data, bytes);
    std::memset(base_ + at + bytes, 0, termBytes);
  }

  uint8_t* base_;
  uint64_t start_;
  uint64_t end_;
  uint8_t records_[2][kSpeedDialRecordSize] = {};
  bool recordPresent_[2] = {false, false};
};

// Each early return ends a version tier, and the fields written before it must stay within what
// DevCapsExtFixedSize gives for that tier. The order of the text and speed-dial calls decides
// where their bytes land. With 7.0, a start of 400 and partition "PT1", the fixed portion is 400
// to 415 and the text sits at 416 with size 4.
void WalkRegular(const DevCapsExtSource& line, DWORD v, const RegisteredValues& reg, RegularArea& area) {
  area.Dword(0, line.typeFlags);
  if (v < kExtVersion6_0) return;
  area.Dword(4, DeviceValue(line, line.device.locale));
  if (v < kExtVersion7_0) return;
  area.Ansi(8, Bounded(line.partition, kPartitionMax));
  if (v < kExtVersion8_0) return;
  area.Dword(16, 0);
  // valid has to be tested as well: the DND option is filled in even when the device gave no
  // registration values.
  area.Dword(20, line.device.valid && line.device.dndOption != 0 ? 1 : 0);
  area.Dword(24, line.lineRecordValueA);
  area.SpeedDial(32, 0, line.speedDialDb);
  area.SpeedDial(48, 1, line.speedDialCurr);
  area.Dword(28, line.speedDialOverridden ? 1 : 0);
  if (v < kExtVersion9_0) return;
  area.Dword(64, DeviceValue(line, line.device.deviceIpAddrMode));
  if (v == kExtVersion9_0) return;
  area.Dword(68, line.maxCalls);
  area.Dword(72, line.busyTrigger);
  area.Dword(76, line.lineRecordValueB);
  area.Ansi(80, Bounded(line.lineText, kLineTextMax));
  area.Wide(88, Bounded(line.lineTextUnicode, kLineTextMax));
  area.Ansi(96, Bounded(line.voiceMailPilotDn, kDnMax));
  area.Dword(104, reg.activeIpAddrMode);
  area.Dword(108, reg.ipV4Addr);
  if (reg.ipv6Present) area.Ansi(112, reg.ipv6.view());
  area.Dword(120, reg.appPolicy);
  area.Dword(124, reg.userPolicy);
  // From A.0 the fixed portion has 144 bytes even when these texts are left out; their pairs at
  // 128 and 136 then stay zero.
  if (v < kExtVersionA_0 || !TextsCDPresent(line)) return;
  area.Ansi(128, Bounded(line.lineRecordTextC, kTextCMax));
  area.Ansi(136, Bounded(line.lineRecordTextD, kTextDMax));
}

// The data-only encoding: values and texts one after another. With no out
// it only measures.
class DataOnlyBlock {
 public:
  explicit DataOnlyBlock(uint8_t* out) : out_(out) {}
  uint64_t size() const { return pos_; }
  void Dword(DWORD value) { Bytes(&value, 4, 0); }
  // A text with its terminator; an empty one as the terminator alone.
  void Ansi(std::string_view text) { Bytes(text.data(), text.size(), 1); }
  void Wide(std::u16string_view text) { Bytes(text.data(), text.size() * 2, 2); }
  void Bytes(const void* data, size_t bytes, size_t termBytes) {
    if (out_ != nullptr) {
      // A default string view carries a null pointer, which memcpy must not get even for zero
      // bytes.
      if (bytes != 0) std::memcpy(out_ + pos_, data, bytes);
      std::memset(out_ + pos_ + bytes, 0, termBytes);
    }
    pos_ += bytes + termBytes;
  }

 private:
  uint8_t* out_;
  uint64_t pos_ = 0;
};

// Values are packed in the order of the regular offsets, without positions: an empty optional text
// leaves nothing behind, so the place of a later value depends on which texts came before it.
void WalkDataOnly(const DevCapsExtSource& line, DWORD v, const RegisteredValues& reg, const RegularArea& regular,
                  DataOnlyBlock& block) {
  block.Dword(line.typeFlags);
  if (v < kExtVersion6_0) return;
  block.Dword(DeviceValue(line, line.device.locale));
  if (v < kExtVersion7_0) return;
  const std::string_view partition = Bounded(line.partition, kPartitionMax);
  if (!partition.empty()) block.Ansi(partition);
  if (v < kExtVersion8_0) return;
  block.Dword(0);
  block.Dword(line.device.valid && line.device.dndOption != 0 ? 1 : 0);
  block.Dword(line.lineRecordValueA);
  block.Dword(line.speedDialOverridden ? 1 : 0);
  const SpeedDialText* settings[2] = {&line.speedDialDb, &line.speedDialCurr};
  for (int i = 0; i < 2; ++i) {
    if (!regular.recordPresent(i)) continue;
    // The record keeps the offsets it has in the regular layout; its three texts follow here
    // directly, and an empty one still leaves its terminator.
    block.Bytes(regular.record(i), kSpeedDialRecordSize, 0);
    block.Ansi(Bounded(settings[i]->dn, kDnMax));
    block.Ansi(Bounded(settings[i]->name, kSpeedDialNameMax));
    block.Wide(Bounded(settings[i]->unicodeName, kSpeedDialUnicodeMax));
  }
  if (v < kExtVersion9_0) return;
  block.Dword(DeviceValue(line, line.device.deviceIpAddrMode));
  if (v == kExtVersion9_0) return;
  block.Dword(line.maxCalls);
  block.Dword(line.busyTrigger);
  block.Dword(line.lineRecordValueB);
  const std::string_view lineText = Bounded(line.lineText, kLineTextMax);
  if (!lineText.empty()) block.Ansi(lineText);
  const std::u16string_view lineTextWide = Bounded(line.lineTextUnicode, kLineTextMax);
  if (!lineTextWide.empty()) block.Wide(lineTextWide);
  const std::string_view pilot = Bounded(line.voiceMailPilotDn, kDnMax);
  if (!pilot.empty()) block.Ansi(pilot);
  block.Dword(reg.activeIpAddrMode);
  block.Dword(reg.ipV4Addr);
  if (reg.ipv6Present && !reg.ipv6.view().empty()) block.Ansi(reg.ipv6.view());
  block.Dword(reg.appPolicy);
  block.Dword(reg.userPolicy);
  if (v < kExtVersionA_0 || !TextsCDPresent(line)) return;
  const std::string_view textC = Bounded(line.lineRecordTextC, kTextCMax);
  if (!textC.empty()) block.Ansi(textC);
  const std::string_view textD = Bounded(line.lineRecordTextD, kTextDMax);
  if (!textD.empty()) block.Ansi(textD);
}

}  // namespace

size_t DevCapsTierOf(DWORD extVersion) {
  const DWORD v = ExtVersionOf(extVersion);
  size_t tier = 0;
  while (tier + 1 < kDevCapsTierVersions.size() && v >= kDevCapsTierVersions[tier + 1]) ++tier;
  return tier;
}

// Each size is where the tier's last field ends: the second descriptor at 48 plus 16 gives 64 for
// 8.0, the pair at 136 plus 8 gives 144 for A.0. A field added to the end of a tier in WalkRegular
// has to be reflected here, or it would overlap the first text.
DWORD DevCapsExtFixedSize(DWORD extVersion) {
  const DWORD v = ExtVersionOf(extVersion);
  if (v < kExtVersion3_0) return 0;
  if (v < kExtVersion6_0) return 4;
  if (v < kExtVersion7_0) return 8;
  if (v < kExtVersion8_0) return 16;
  if (v < kExtVersion9_0) return 64;
  if (v == kExtVersion9_0) return 68;
  if (v < kExtVersionA_0) return 128;
  return 144;
}

LONG FillInLINEDEVCAPS_Ext(const DevCapsExtSource& line, DWORD extVersion, LINEDEVCAPS* caps, bool countOnly) {
  const DWORD v = ExtVersionOf(extVersion);
  if (!countOnly) caps->dwDevSpecificSize = caps->dwDevSpecificOffset = 0;
  if (v < kExtVersion3_0) return 0;
  const bool dataOnly = line.blockDynamicDevCapsData != 0;
  // Any other setting of the provider's block removes the area.
  if (dataOnly && (line.blockDynamicDevCapsData & kDevCapsDataOnly) == 0) return 0;
  if (!countOnly && v >= kExtVersion8_0 && line.device.valid && line.device.dndOption != 0) {
    caps->dwLineFeatures |= kDevSpecificFeature;
  }

  // The size does not depend on the start, so counting can use 0; a real pass needs the true start
  // for the offsets inside the records.
  const uint64_t start = countOnly ? 0 : caps->dwUsedSize;
  const RegisteredValues reg = Registered(line);
  RegularArea measured(nullptr, start, DevCapsExtFixedSize(v));
  WalkRegular(line, v, reg, measured);
  uint64_t size = measured.size();
  if (dataOnly) {
    DataOnlyBlock block(nullptr);
    WalkDataOnly(line, v, reg, measured, block);
    size = block.size();
  }
  // Summed in 64 bits so that the addition itself cannot wrap. It comes before the fit check, so a
  // caller whose buffer is too small still learns how much to allocate.
  caps->dwNeededSize = detail::Saturate(uint64_t{caps->dwNeededSize} + size);
  if (countOnly) return 0;
  // An exact fit passes. Beyond this point start + size is no larger than the DWORD total, so the
  // narrowing casts below lose nothing.
  if (start + size > caps->dwTotalSize) return LINEERR_STRUCTURETOOSMALL;

  auto* base = reinterpret_cast<uint8_t*>(caps);
  if (dataOnly) {
    DataOnlyBlock block(base + start);
    WalkDataOnly(line, v, reg, measured, block);
  } else {
    RegularArea area(base, start, DevCapsExtFixedSize(v));
    WalkRegular(line, v, reg, area);
  }
  caps->dwDevSpecificOffset = static_cast<DWORD>(start);
  caps->dwDevSpecificSize = static_cast<DWORD>(size);
  caps->dwUsedSize = static_cast<DWORD>(start + size);
  return 0;
}

}  // namespace halvo::caps

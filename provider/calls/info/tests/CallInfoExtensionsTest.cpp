// A call's party extensions, media and attribute values from the CTI side
// to the device-specific part of the LINECALLINFO an application reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "provider/calls/CTspCallInfo.h"
#include "provider/calls/info/tests/TestKeys.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/foundation/CQuenfelTSPSecureMemMgr.h"
#include "provider/trace/tests/TraceTestUtil.h"

namespace {

using halvo::calls::CallInfoUpdateContext;

// The version here governs only the update. Each read passes its own extension version, so one
// updated call can be read in several layouts.
CallInfoUpdateContext ContextAtA0(DWORD state) {
  CallInfoUpdateContext c;
  c.ctiCallState = state;
  c.lineDN = "1000";
  c.extVersion = 0xA0000;
  return c;
}

// An incoming call from 2000 (Bób, partition P1, a SIP URL) to this line's 1000.
void IncomingSipCallFromBob(CTspCallInfo& info) {
  // Fills only the CTI side; nothing reaches the TAPI record before UpdateLineCallInfo. Several
  // values are distinctive so that they can be found again in the device-specific part: handle
  // 0x77, locale 1031, number type 2 and port 5060.
  info.SetCtiCallHandle(CtiCallHandle{1, 0x77});
  info.SetCtiGlobalCallHandle(CtiGlobalCallHandle{1, 5});
  info.SetCtiCallOrigin(3);
  info.SetCtiCallReason(1);
  info.SetCtiCallingParty("2000");
  info.SetCtiUnmodifiedCallingParty("2000");
  info.SetCtiCallingPartyName("Bob");
  info.SetCtiCallingPartyNameUnicode(u"B\u00f3b");
  info.SetCtiCallingPartyNameLocale(1031);
  info.SetCtiCallingPartyPartition("P1");
  info.SetCtiCallingPartyNumberType(2);
  PartyDNSIPInfo sip;
  std::strcpy(sip.second.user, "bob");
  // The lengths are set beside the texts and leave out the terminator: 3 for "bob" and 1 for "h".
  sip.second.userLength = 3;
  std::strcpy(sip.second.host, "h");
  sip.second.hostLength = 1;
  sip.second.port = 5060;
  sip.second.urlType = 1;
  info.SetCtiCallingPartyDNSIPInfo(sip);
  info.SetCtiCalledParty("1000");
  info.SetCtiUnmodifiedCalledParty("1000");
}

// Holds the bytes of one read and the result code. Offsets count from the start of the whole
// record, also those stored inside the device-specific part, so a value from Word can be passed
// straight on to Word, Wide or Text.
struct Read {
  std::vector<uint8_t> bytes;
  LONG result = 0;
  const LINECALLINFO* Info() const { return reinterpret_cast<const LINECALLINFO*>(bytes.data()); }
  DWORD Word(DWORD at) const {
    DWORD v;
    // Copied and not read through a pointer, as an offset need not be aligned for a DWORD.
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
  std::u16string Wide(DWORD at, DWORD size) const {
    // The size is in bytes with the terminator, so 8 gives 8 / 2 - 1 = 3 units. It must be at
    // least 2, since 0 would wrap around.
    std::u16string s(size / 2 - 1, u'\0');
    std::memcpy(s.data(), bytes.data() + at, s.size() * 2);
    return s;
  }
  std::string Text(DWORD at) const { return reinterpret_cast<const char*>(bytes.data() + at); }
};

Read ReadCallInfo(const CTspCallInfo& info, DWORD extVersion, DWORD total = 4000) {
  Read r;
  // The zeroed buffer makes a field that was not written read as 0, which the size checks of the
  // tests rely on.
  r.bytes.assign(total, 0);
  auto* lci = reinterpret_cast<LINECALLINFO*>(r.bytes.data());
  lci->dwTotalSize = total;
  r.result = info.GetLineCallInfo(lci, 3, LINEMEDIAMODE_INTERACTIVEVOICE, extVersion);
  return r;
}

TEST(CallInfoExtensions, CallerExtensionsReachTheDeviceSpecificPart) {
  CTspCallInfo info;
  IncomingSipCallFromBob(info);
  const auto changes = info.UpdateLineCallInfo(ContextAtA0(8));
  EXPECT_NE(changes.callInfoStates & LINECALLINFOSTATE_CALLERID, 0u);
  // Partition, SIP URL (with the extended reason), number type, server call id.
  EXPECT_EQ(info.TakeHeldDevSpecificBits(), 0x4u | 0x8u | 0x80u | 0x20u);
  const Read r = ReadCallInfo(info, 0xA0000);
  // The rest follows offsets taken from the record, so the test stops here if the read failed.
  ASSERT_EQ(r.result, 0);
  const DWORD part = r.Info()->dwDevSpecificOffset;
  ASSERT_NE(part, 0u);
  EXPECT_EQ(r.Wide(r.Word(part), r.Word(part + 4)), u"B\u00f3b");
  EXPECT_EQ(r.Word(part + 8), 1031u);
  // Two hops lead to the text: this word gives the place of the partition table, and the table's
  // first word gives the place of the caller's partition.
  const DWORD partitions = r.Word(part + 60 + 32);
  EXPECT_EQ(r.Text(r.Word(partitions)), "P1");
  // The extended record starts with the call reason, and its second word leads on to the SIP URL.
  const DWORD extended = r.Word(part + 60 + 48);
  EXPECT_EQ(r.Word(extended), 1u);  // extended call reason: direct
  const DWORD sip = r.Word(extended + 4);
  ASSERT_NE(sip, 0u);
  EXPECT_EQ(r.Wide(r.Word(sip), r.Word(sip + 4)), u"bob");
  EXPECT_EQ(r.Word(sip + 16), 5060u);
  EXPECT_EQ(r.Word(r.Word(part + 124 + 16)), 0x77u);  // server call id
  EXPECT_EQ(r.Word(r.Word(part + 180)), 2u);           // caller number type
  // Used and needed size are equal only when nothing had to be left out.
  EXPECT_EQ(r.Info()->dwUsedSize, r.Info()->dwNeededSize);
}

// Each presentation value acts on its own data: 0 for the number empties the partition and 0 for
// the name empties the Unicode name. Only both together make the caller ID BLOCKED. The value
// 0xFFFFFFFF restricts nothing.
TEST(CallInfoExtensions, RestrictedCallerLosesNameAndPartitionWithoutAChangeBit) {
  const struct {
    DWORD pi, namePi;
    bool name, partition, blocked;
  } rows[] = {{0xFFFFFFFF, 0xFFFFFFFF, true, true, false},
              {1, 0, false, true, false},
              {0, 1, true, false, false},
              {0, 0, false, false, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "PI " << row.pi << ", name PI " << row.namePi);
    CTspCallInfo info;
    IncomingSipCallFromBob(info);
    // The first update puts name and partition into the TAPI side while they are unrestricted, so
    // the second one really has something to empty.
    info.UpdateLineCallInfo(ContextAtA0(2));
    info.TakeHeldDevSpecificBits();  // from now on the bits come with each update
    info.SetCtiCallingPartyPI(row.pi);
    info.SetCtiCallingPartyNamePI(row.namePi);
    const auto changes = info.UpdateLineCallInfo(ContextAtA0(2));
    const auto& caller = info.GetTapiPartyExtensions().party[halvo::calls::kCaller];
    EXPECT_EQ(caller.nameUnicode[0] != 0, row.name);
    EXPECT_EQ(caller.partition[0] != '\0', row.partition);
    EXPECT_EQ(info.GetTemplate().dwCallerIDFlags == LINECALLPARTYID_BLOCKED, row.blocked);
    EXPECT_EQ(changes.devSpecificBits & 0x4u, 0u) << "emptying a partition raises no bit";
    if (row.blocked) {
      EXPECT_EQ(changes.callInfoStates & LINECALLINFOSTATE_CALLERID, 0u);
    }
  }
}

TEST(CallInfoExtensions, KeysFromTheLockedStoreReachTheApplicationOnlyUnmasked) {
  // The trace capture is in place before any key is handled, so the lines checked at the end cover
  // both rounds of the loop.
  trace_test::FreshRoot root;
  trace_test::CaptureOVQ capture;
  root.Configure(0x3FFFFFF);
  root.root->Add(&capture);
  // The store is handed to each call by pointer, so it is declared outside the loop and outlives
  // them.
  CQuenfelTSPSecureMemMgr store;
  for (DWORD mask : {0u, 0x1u}) {
    SCOPED_TRACE(mask);
    CTspCallInfo info;
    info.SetSecureMemMgr(&store);
    // Bit 0x1 of this mask blanks the key bytes for the application; 0 lets them through.
    info.SetBlockDynamicData(mask);
    IncomingSipCallFromBob(info);
    ASSERT_EQ(info.SetCtiSRTPinfo(halvo::calls::testing::Key(1, 0xA0)), 0u);
    info.UpdateLineCallInfo(ContextAtA0(8));
    const Read r = ReadCallInfo(info, 0x70000);
    ASSERT_EQ(r.result, 0);
    const DWORD srtp = r.Word(r.Info()->dwDevSpecificOffset + 60);
    EXPECT_EQ(r.Word(srtp), 1u);
    // The lengths 16 and 14 are reported under either mask, so only the bytes themselves tell
    // whether the keys were masked.
    EXPECT_EQ(r.Word(srtp + 12), 16u);
    EXPECT_EQ(r.Word(srtp + 20), 14u);
    const DWORD keyAt = r.Word(srtp + 8);
    EXPECT_EQ(r.bytes[keyAt], mask == 0 ? 0xA0 : 0);
    EXPECT_EQ(r.bytes[r.Word(srtp + 16)], mask == 0 ? 0xE0 : 0);
    info.ResetSRTP();
    // The record is read again without another UpdateLineCallInfo, so releasing the keys must show
    // in the very next read.
    const Read after = ReadCallInfo(info, 0x70000);
    EXPECT_EQ(after.Word(after.Word(after.Info()->dwDevSpecificOffset + 60) + 12), 0u) << "released keys are gone";
  }
  // The same sample key is made again to search each trace line for its first bytes in three
  // written forms: raw, joined upper-case hex and spaced lower-case hex.
  const SRTPKeyInfo k = halvo::calls::testing::Key(1, 0xA0);
  for (const auto& line : capture.Lines()) {
    EXPECT_EQ(line.find(std::string(reinterpret_cast<const char*>(k.key), 6)), std::string::npos) << line;
    EXPECT_EQ(line.find("A0A1A2"), std::string::npos) << line;
    EXPECT_EQ(line.find("a0 a1 a2"), std::string::npos) << line;
  }
}

TEST(CallInfoExtensions, KeysTheServerWillNotPassServeTheMediaButNeverTheApplication) {
  CQuenfelTSPSecureMemMgr store;
  CTspCallInfo info;
  info.SetSecureMemMgr(&store);
  IncomingSipCallFromBob(info);
  SRTPKeyInfo key = halvo::calls::testing::Key(1, 0xA0);
  // This flag comes with the key itself, so the keys are withheld here although no blocking mask
  // was set.
  key.isKeyPassingallowed = 0;
  ASSERT_EQ(info.SetCtiSRTPinfo(key), 0u);
  EXPECT_EQ(info.GetSRTPinfo(1).key[0], 0xA0) << "the call's media still gets its keys";
  info.UpdateLineCallInfo(ContextAtA0(8));
  const Read r = ReadCallInfo(info, 0x70000);
  ASSERT_EQ(r.result, 0);
  const DWORD srtp = r.Word(r.Info()->dwDevSpecificOffset + 60);
  // The word after the offset of the SRTP block is its size. With 72 it holds just the fixed
  // fields, and the key length further down is 0.
  EXPECT_EQ(r.Word(r.Info()->dwDevSpecificOffset + 64), 72u) << "no key bytes";
  EXPECT_EQ(r.Word(srtp), 1u);
  EXPECT_EQ(r.Word(srtp + 4), 2u) << "reported as not kept";
  EXPECT_EQ(r.Word(srtp + 12), 0u);
}

TEST(CallInfoExtensions, DataOnlySettingReplacesThePartAndLowBitsLeaveIt) {
  // Mask 0x100 swaps the whole device-specific part for a layout of locales and names; 0x0F lies
  // in the low bits and leaves the usual layout in place.
  for (DWORD mask : {0x100u, 0x0Fu}) {
    SCOPED_TRACE(mask);
    CTspCallInfo info;
    info.SetBlockDynamicData(mask);
    IncomingSipCallFromBob(info);
    info.UpdateLineCallInfo(ContextAtA0(8));
    const Read r = ReadCallInfo(info, 0x60000);
    EXPECT_EQ(r.result, 0);
    const DWORD part = r.Info()->dwDevSpecificOffset;
    if (mask == 0x100) {
      // Five locales, the caller's and the connected party's name, three empty names.
      EXPECT_EQ(r.Info()->dwDevSpecificSize, 20u + 8 + 2 + 8 + 2 + 2);
      // The replaced part opens directly with the five locales, 20 bytes, so the caller's locale
      // is at its start and the first name follows at 20. "Bób" takes 8 bytes and an empty name 2,
      // which makes 42 in all.
      EXPECT_EQ(r.Word(part), 1031u);
      EXPECT_EQ(r.Wide(part + 20, 8), u"B\u00f3b");
    } else {
      // The usual layout at 0x60000 has 60 fixed bytes followed by two names of 8 bytes each, 76
      // in all, and keeps the caller's locale at offset 8.
      EXPECT_EQ(r.Info()->dwDevSpecificSize, 60u + 8 + 8);
      EXPECT_EQ(r.Word(part + 8), 1031u);
    }
  }
}

TEST(CallInfoExtensions, ShortBufferGetsTheStandardPartAndTheWholeSize) {
  CTspCallInfo info;
  IncomingSipCallFromBob(info);
  info.UpdateLineCallInfo(ContextAtA0(8));
  const Read full = ReadCallInfo(info, 0xB0000);
  ASSERT_EQ(full.result, 0);
  // The needed size from the roomy read is used as the buffer size, so a record that fits to the
  // last byte must still succeed.
  const Read exact = ReadCallInfo(info, 0xB0000, full.Info()->dwNeededSize);
  EXPECT_EQ(exact.result, 0);
  std::vector<uint8_t> expected(full.bytes.begin(), full.bytes.begin() + full.Info()->dwNeededSize);
  // dwTotalSize is the first DWORD and differs by design, 4000 against the needed size, so it is
  // taken over before the comparison.
  std::memcpy(expected.data(), exact.bytes.data(), 4);  // all but dwTotalSize alike
  EXPECT_EQ(exact.bytes, expected);
  // One byte less drops the device-specific part as a whole and not just its tail. The needed size
  // still names the full amount, so an application can allocate that much and ask again.
  const Read shorter = ReadCallInfo(info, 0xB0000, full.Info()->dwNeededSize - 1);
  EXPECT_EQ(shorter.result, LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(shorter.Info()->dwNeededSize, full.Info()->dwNeededSize);
  EXPECT_EQ(shorter.Info()->dwDevSpecificSize, 0u);
  EXPECT_NE(shorter.Info()->dwCallerIDSize, 0u) << "the standard texts still fit";
}

}  // namespace

namespace {

TEST(CallInfoExtensions, PartyInformationEventTakesOnlyTheChangedParties) {
  CTspCallInfo info;
  IncomingSipCallFromBob(info);
  info.UpdateLineCallInfo(ContextAtA0(8));
  info.TakeHeldDevSpecificBits();
  auto event = std::make_unique<CtiPartyInfoChangedData>();
  event->bCalledPartyChanged = 1;
  // Eight bytes are three UTF-16 letters and their terminator.
  std::memcpy(event->parties.unicodeNames[0], u"Eve", 8);  // calling side not flagged: ignored
  std::memcpy(event->parties.unicodeNames[1], u"Zo\u00eb", 8);
  event->parties.locales[1] = 1036;
  event->parties.dnInfo[1].dwNumberType = 4;
  event->parties.presentation[2] = 1;
  event->parties.presentation[3] = 1;
  // A name filling the event's whole field is cut to the record's, never read past it.
  std::fill(std::begin(event->parties.unicodeNames[0]), std::end(event->parties.unicodeNames[0]), u'x');
  // The globalized calling number is not tied to the changed flags: it is taken although only the
  // called party is flagged, and it raises bit 0x100.
  std::strcpy(event->globalizedCallingPartyNumber, "+492000");
  info.Update(*event);
  const auto changes = info.UpdateLineCallInfo(ContextAtA0(8));
  const auto& ext = info.GetTapiPartyExtensions();
  EXPECT_EQ(std::u16string(ext.party[halvo::calls::kCaller].nameUnicode), u"B\u00f3b");
  // The called id was set once already; the connected party (the caller) is unchanged.
  EXPECT_EQ(changes.devSpecificBits & 0x100u, 0x100u) << "globalized calling number";
  // The update ran at 0xA0000 and the read asks for 0x80001; the block found through offset 180
  // holds the globalized number's offset at 64.
  const Read r = ReadCallInfo(info, 0x80001);
  const DWORD cpn = r.Word(r.Info()->dwDevSpecificOffset + 180);
  EXPECT_EQ(r.Text(r.Word(cpn + 64)), "+492000");
}

}  // namespace

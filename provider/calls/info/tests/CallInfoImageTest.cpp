// An application's read of a call's information through the prepared image:
// the same bytes as filling the structure afresh, for every buffer size and
// version, and a new image after any change of the record or its context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "provider/calls/CTspCallInfo.h"
#include "provider/calls/info/tests/CallInfoRecordSamples.h"
#include "provider/calls/info/tests/TestKeys.h"
#include "provider/cti/session/events/CallEventObjects.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/foundation/CQuenfelTSPSecureMemMgr.h"

namespace {

using halvo::calls::CallInfoUpdateContext;
using Bytes = std::vector<uint8_t>;
using halvo::calls::testing::PopulateEveryParty;

// The "line device" change moves to 4 and the "first-party media" change adds a second mode bit,
// so both differ from these defaults.
constexpr DWORD kDevice = 3;
constexpr DWORD kVoice = LINEMEDIAMODE_INTERACTIVEVOICE;
// The highest version these tests read at and the default of ReadInputs, so the flags in Changes()
// that say whether a change shows in the structure are stated for it.
constexpr DWORD kTopVersion = 0xB0000;

// What a read depends on besides the record.
struct ReadInputs {
  // State 8 is the connected state, in which the record has a connected party; the "call state"
  // change leaves it for 14.
  DWORD state = 8;
  bool validParent = false;
  std::string lineDN = "1000";
  std::string lineName;
  DWORD extVersion = kTopVersion;
  bool parked = false;
  bool idleTransfer = false;
  bool calledPartyDisplay = false;
  DWORD device = kDevice;
  DWORD mediaMode = kVoice;

  // Device and media mode have no place in the context, so the readers below pass them as
  // arguments of their own. The extension version travels both ways, in the context and as an
  // argument, and must be the same in both. With notify off, the reads ask for no change report.
  CallInfoUpdateContext Context() const {
    CallInfoUpdateContext c;
    c.ctiCallState = state;
    c.validConferenceParent = validParent;
    c.lineDN = lineDN;
    c.lineName = lineName;
    c.extVersion = extVersion;
    c.parkedReasonEnabled = parked;
    c.idleTransferReasonEnabled = idleTransfer;
    c.calledPartyDisplay = calledPartyDisplay;
    c.notify = false;
    return c;
  }
};

// Fills the block with 0xEE so that a byte the read never wrote can be told from one it set to
// zero. The first DWORD of a LINECALLINFO is dwTotalSize, which must be in place before the read
// because it says how much may be written. The copy needs a total of at least 4; callers here
// start at sizeof(LINECALLINFO).
Bytes Buffer(DWORD total) {
  Bytes b(total, 0xEE);
  const DWORD t = total;
  std::memcpy(b.data(), &t, 4);
  return b;
}
// A view into the vector's own storage, not a copy: it is valid only while the vector lives and is
// not resized.
LINECALLINFO* Lci(Bytes& b) { return reinterpret_cast<LINECALLINFO*>(b.data()); }
const LINECALLINFO* Lci(const Bytes& b) { return reinterpret_cast<const LINECALLINFO*>(b.data()); }

// A read through the prepared image.
Bytes ReadCached(CTspCallInfo& info, const ReadInputs& in, DWORD total = 4096, LONG* result = nullptr) {
  Bytes b = Buffer(total);
  // One call takes everything the direct path splits between UpdateLineCallInfo and
  // GetLineCallInfo. The result comes back through the pointer, so that both paths can be compared
  // on it as well as on the bytes.
  info.ReadLineCallInfo(Lci(b), in.Context(), in.device, in.mediaMode, in.extVersion, result);
  return b;
}

// The read as it was before images: a refresh and a fill every time.
Bytes ReadDirect(CTspCallInfo& info, const ReadInputs& in, DWORD total = 4096, LONG* result = nullptr) {
  Bytes b = Buffer(total);
  // The refresh has to come before the fill: GetLineCallInfo takes no context, so the read's call
  // state and directory number reach the structure through this call.
  info.UpdateLineCallInfo(in.Context());
  const LONG r = info.GetLineCallInfo(Lci(b), in.device, in.mediaMode, in.extVersion, in.calledPartyDisplay);
  if (result != nullptr) *result = r;
  return b;
}

// The same structure up to dwUsedSize; behind it the copy left the caller's
// bytes alone, where a fill may have wiped a part it withdrew.
::testing::AssertionResult SameRead(const Bytes& got, const Bytes& expected) {
  if (got.size() != expected.size()) return ::testing::AssertionFailure() << "sizes differ";
  // The limit is taken from the expected read alone. That is enough, since dwUsedSize itself lies
  // within the compared bytes, so a different size in the other read fails there.
  const DWORD used = Lci(expected)->dwUsedSize;
  for (size_t i = 0; i < got.size(); ++i) {
    // With 400 bytes used, byte 399 must match exactly. Byte 400 passes as 0xEE whatever the fill
    // left there, and as 0 only if the fill has 0 there too. A 0 against an expected 0xEE fails,
    // because then the cached read alone touched the caller's memory.
    const bool same = i < used ? got[i] == expected[i] : got[i] == 0xEE || (got[i] == 0 && expected[i] == 0);
    if (!same) {
      return ::testing::AssertionFailure() << "byte " << i << " of " << used << " used: 0x" << std::hex << int{got[i]}
                                           << " against 0x" << int{expected[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

// One row of the table below, filled in member order. A row that sets record must therefore also
// write out changesBytes and lineDN, which is why the context changes repeat true and "1000".
struct Change {
  const char* name;
  // Runs twice per row, once for the cached and once for the direct record, so it must do the same
  // each time and keep no state between the calls.
  std::function<void(CTspCallInfo&, ReadInputs&)> apply;
  bool changesBytes = true;  // at the top version, in the connected state
  // The line's number: the called party's changes show on the caller's line.
  const char* lineDN = "1000";
  bool record = true;  // a change of the record (else of the read's context)
};

// Lengths count the characters without the terminator: "carol" gives 5 and the host "h" gives 1.
PartyDNSIPInfo Sip(const char* user) {
  PartyDNSIPInfo sip;
  std::strcpy(sip.second.user, user);
  sip.second.userLength = static_cast<DWORD>(std::strlen(user));
  std::strcpy(sip.second.host, "h");
  sip.second.hostLength = 1;
  sip.second.port = 5060;
  sip.second.urlType = 1;
  return sip;
}

// The type picks the attribute, as with 3 for the recording that PopulateEveryParty sets and
// "recording removed" takes away. Device name and transaction stay the same for each type, so rows
// differ by type and number.
CallAttributeInfo Attribute(DWORD type, const char* dn) {
  CallAttributeInfo a;
  a.AttType = type;
  std::strcpy(a.DN, dn);
  std::strcpy(a.DeviceName, "DEV");
  a.transID = 9;
  return a;
}

// The calling number that PopulateEveryParty gives the call. As the line's directory number it
// makes this line the calling side, so the other end is the called party 1000. With line "1000"
// the other end is 5550100 instead.
constexpr const char* kCallerLine = "5550100";
const uint8_t kIPv6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};

std::vector<Change> Changes() {
  using I = CTspCallInfo;
  using R = ReadInputs;
  // Each row starts from freshly populated records, so rows do not build on one another. A row
  // that claims changed bytes needs a value other than the sample's, such as a globalized number
  // ending in 11 where the sample ends in 10.
  return {
      {"call handle", [](I& i, R&) { i.SetCtiCallHandle(CtiCallHandle{1, 0x78}); }},
      {"global call handle", [](I& i, R&) { i.SetCtiGlobalCallHandle(CtiGlobalCallHandle{1, 6}); }},
      {"reason", [](I& i, R&) { i.SetCtiCallReason(2); }},
      {"reason override", [](I& i, R&) { i.SetCtiCallReasonOverride(4); }},
      {"bearer mode", [](I& i, R&) { i.SetCtiBearerMode(1); }},
      {"calling party", [](I& i, R&) { i.SetCtiUnmodifiedCallingParty("5550111"); }},
      {"calling number", [](I& i, R&) { i.SetCtiCallingParty("5550112"); }, false},
      {"calling name", [](I& i, R&) { i.SetCtiCallingPartyName("Dave"); }},
      {"calling unicode name", [](I& i, R&) { i.SetCtiCallingPartyNameUnicode(u"D\u00e4ve"); }},
      {"calling locale", [](I& i, R&) { i.SetCtiCallingPartyNameLocale(1031); }},
      {"calling partition", [](I& i, R&) { i.SetCtiCallingPartyPartition("PT-Other"); }},
      {"calling number type", [](I& i, R&) { i.SetCtiCallingPartyNumberType(2); }},
      {"calling presentation", [](I& i, R&) { i.SetCtiCallingPartyPI(0); }},
      {"calling name presentation", [](I& i, R&) { i.SetCtiCallingPartyNamePI(0); }},
      {"calling SIP URL", [](I& i, R&) { i.SetCtiCallingPartyDNSIPInfo(Sip("carol")); }},
      {"calling hunt", [](I& i, R&) { i.SetCtiCallingPartyHunt(4, "5550100", "", "8000", "PT-Hunt"); }},
      {"called name", [](I& i, R&) { i.SetCtiCalledPartyName("Back Office"); }, true, kCallerLine},
      {"called presentation", [](I& i, R&) { i.SetCtiCalledPartyPI(0); }, true, kCallerLine},
      {"called unicode name", [](I& i, R&) { i.SetCtiCalledPartyNameUnicode(u"B\u00e4ck"); }, true, kCallerLine},
      {"called partition", [](I& i, R&) { i.SetCtiCalledPartyPartition("PT-Other"); }, true, kCallerLine},
      {"called number type", [](I& i, R&) { i.SetCtiCalledPartyNumberType(3); }, true, kCallerLine},
      {"called SIP URL", [](I& i, R&) { i.SetCtiCalledPartyDNSIPInfo(Sip("desk")); }, true, kCallerLine},
      {"called hunt", [](I& i, R&) { i.SetCtiCalledPartyHunt(4, "1000", "", "8001", "PT-Hunt"); }, true, kCallerLine},
      {"last redirecting party",
       [](I& i, R&) {
         // Three setters make up one change: no read happens between them, so the next read has to
         // show them together.
         i.SetCtiLastRedirectingParty("3000");
         i.SetCtiUnmodifiedLastRedirectingParty("3000");
         i.SetCtiLastRedirectingPartyName("Redirector");
       }},
      {"DSCP", [](I& i, R&) { i.SetCtiDSCPInfo(46); }},
      {"security status", [](I& i, R&) { i.SetCtiCallSecurityStatus(2); }},
      {"attribute bit mask", [](I& i, R&) { i.SetCtiCallAttributeBitMask(0x10); }},
      {"unique call reference", [](I& i, R&) { i.SetCtiUniqueCallRefID("FEDCBA"); }},
      {"globalized number", [](I& i, R&) { i.SetCtiGlobalizedCallingPartyNumber("+4930555011"); }},
      {"far-end IPv6", [](I& i, R&) { i.SetCtiFarEndIPv6Address(kIPv6); }},
      {"far-end addressing mode", [](I& i, R&) { i.SetCtiFarEndIPAddressingMode(2); }},
      {"transmission IPv6", [](I& i, R&) { i.SetCtiTransmissionIPv6Address(kIPv6); }},
      {"reception IPv6", [](I& i, R&) { i.SetCtiReceptionIPv6Address(kIPv6); }},
      {"calling IP address", [](I& i, R&) { i.SetCallingPartyIpAddr(0x0100007F); }},
      {"intercom side", [](I& i, R&) { i.SetCallAttributeType(2); }},
      {"monitoring attribute", [](I& i, R&) { i.SetCTICallAttributeInfo(Attribute(1, "7100")); }},
      {"normal attribute", [](I& i, R&) { i.SetCTICallAttributeInfo(Attribute(6, "7200")); }, false},
      {"recording removed", [](I& i, R&) { i.RemoveCtiCallAttributeInfo(3); }},
      {"TAPI-side attribute", [](I& i, R&) { i.SetTapiNormalCallAttributeInfo(Attribute(0, "7300")); }, false},
      {"TAPI-side security status", [](I& i, R&) { i.SetTapiCallSecurityStatus(3); }, false},
      {"keys the server keeps", [](I& i, R&) {
         // With passing not allowed the keys stay out of the structure, and the test still expects
         // a prepared image after this change. Passable keys have their own test below, where no
         // image is kept.
         SRTPKeyInfo k = halvo::calls::testing::Key(1, 0xA0);
         k.isKeyPassingallowed = 0;
         i.SetCtiSRTPinfo(k);
       }},
      {"data-only setting", [](I& i, R&) { i.SetBlockDynamicData(0x100); }},
      {"party information event",
       [](I& i, R&) {
         // This row and the next reach the record through Update with an event instead of a
         // setter, so they check that this path moves the generation too.
         auto event = std::make_unique<CtiPartyInfoChangedData>();
         event->bCallingPartyChanged = 1;
         event->parties.locales[0] = 1036;
         event->dwEndpointType = 2;
         event->CallAttributeType = 0x4;
         i.Update(*event);
       }},
      {"security status event",
       [](I& i, R&) {
         CtiCallEventDataOf<CtiSecurityStatusFields> event{};
         event.dwOverallCallSecurityStatus = 4;
         i.Update(event);
       }},
      {"call state", [](I&, R& r) { r.state = 14; }, true, "1000", false},
      {"line directory number", [](I&, R& r) { r.lineDN = kCallerLine; }, true, "1000", false},
      {"extension version", [](I&, R& r) { r.extVersion = 0x90000; }, true, "1000", false},
      {"line device", [](I&, R& r) { r.device = 4; }, true, "1000", false},
      {"hunt list", [](I& i, R&) { i.SetCtiHuntListData(4, "5550100", "PT-External", 0, "", ""); }, false},
      {"line identity", [](I& i, R&) { i.SetLineIdentity("1000", "Desk", u"Desk", "PT-Internal"); }, false},
      {"called-party display", [](I&, R& r) { r.calledPartyDisplay = true; }, true, "1000", false},
      {"first-party media", [](I&, R& r) { r.mediaMode = kVoice | LINEMEDIAMODE_AUTOMATEDVOICE; }, true, "1000",
       false},
  };
}

TEST(CallInfoImage, EveryChangeOfTheRecordOrItsContextReachesTheNextRead) {
  // Declared outside the loop, so it outlives the records that are given its address.
  CQuenfelTSPSecureMemMgr store;
  for (const Change& change : Changes()) {
    SCOPED_TRACE(change.name);
    CTspCallInfo cached, direct;
    // Both records get the same start, so a later difference can come only from the way they are
    // read.
    for (CTspCallInfo* i : {&cached, &direct}) {
      i->SetSecureMemMgr(&store);
      PopulateEveryParty(*i);
    }
    ReadInputs cachedIn, directIn;
    cachedIn.lineDN = directIn.lineDN = change.lineDN;
    const Bytes before = ReadCached(cached, cachedIn);
    ASSERT_EQ(ReadCached(cached, cachedIn), before) << "a second read is the same";
    // The direct record needs a read before the change as well. A refresh leaves state behind, for
    // example a called id that is kept once set, so a record refreshed for the first time after
    // the change could differ for that reason alone.
    ReadDirect(direct, directIn);
    // Taken after the reads and right before the change, so that nothing but the change can
    // account for a difference.
    const uint64_t generation = cached.Generation();
    change.apply(cached, cachedIn);
    EXPECT_EQ(cached.Generation() != generation, change.record) << "the record's generation moves with it";
    change.apply(direct, directIn);
    // The two start values differ, so results that neither read wrote cannot pass as equal.
    LONG cachedResult = -1, directResult = -2;
    const Bytes after = ReadCached(cached, cachedIn, 4096, &cachedResult);
    EXPECT_TRUE(SameRead(after, ReadDirect(direct, directIn, 4096, &directResult)));
    EXPECT_EQ(cachedResult, directResult);
    // A false flag only drops this check; it does not assert that the bytes stay the same. The
    // comparison with the direct read and the generation check still apply to such a row.
    if (change.changesBytes) {
      EXPECT_NE(after, before) << "the change shows in the structure";
    }
    EXPECT_NE(cached.PreparedImageSize(), 0u);
  }
}

TEST(CallInfoImage, AReadWithNothingNewNeitherRefreshesNorRewrites) {
  CTspCallInfo info;
  PopulateEveryParty(info);
  const ReadInputs in;
  Bytes first = ReadCached(info, in);
  // Taken after the first read, which had to prepare the image. The three reads that follow must
  // leave the number alone, as a refresh that found something new would move it.
  const uint64_t generation = info.Generation();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadCached(info, in), first);
  EXPECT_EQ(info.Generation(), generation);
  EXPECT_EQ(info.PreparedImageSize(), Lci(first)->dwUsedSize);
}

// Every version boundary and the data-only form, every buffer size from the
// fixed part to past the whole: the same bytes (the caller's own bytes behind
// the structure untouched), sizes and result as a fresh fill.
TEST(CallInfoImage, EveryBufferSizeAndVersionReadsLikeAFreshFill) {
  for (DWORD blockMask : {0u, 0x1FF00u}) {
    for (DWORD version : {0u, 0x5FFFFu, 0x60000u, 0x70000u, 0x80000u, 0x90000u, 0x90002u, 0xA0000u, 0xB0000u}) {
      SCOPED_TRACE(testing::Message() << std::hex << "version " << version << " mask " << blockMask);
      CTspCallInfo cached, direct;
      for (CTspCallInfo* i : {&cached, &direct}) {
        // The mask is set before the parties here, while the "data-only setting" row sets it on a
        // record already filled, so both orders are covered.
        i->SetBlockDynamicData(blockMask);
        PopulateEveryParty(*i);
      }
      ReadInputs in;
      in.extVersion = version;
      // Read from the direct record on purpose: the cached one is still unread when the loop
      // starts, so its first read has room for the fixed part alone, and the larger buffers after
      // it must still come out right.
      Bytes whole = ReadDirect(direct, in);
      const DWORD full = Lci(whole)->dwNeededSize;
      // Guards the loop: with a needed size far below the fixed part it would run zero times and
      // the test would pass without comparing anything.
      ASSERT_GE(full, sizeof(LINECALLINFO));
      for (DWORD total = sizeof(LINECALLINFO); total <= full + 8; ++total) {
        LONG cachedResult = -1, directResult = -2;
        const Bytes got = ReadCached(cached, in, total, &cachedResult);
        const Bytes expected = ReadDirect(direct, in, total, &directResult);
        ASSERT_TRUE(SameRead(got, expected)) << "total " << total;
        ASSERT_EQ(cachedResult, directResult) << "total " << total;
      }
    }
  }
}

TEST(CallInfoImage, PassableKeysAreWrittenStraightAndNeverKept) {
  CQuenfelTSPSecureMemMgr store;
  CTspCallInfo info;
  info.SetSecureMemMgr(&store);
  PopulateEveryParty(info);
  ASSERT_EQ(info.SetCtiSRTPinfo(halvo::calls::testing::Key(1, 0xA0)), 0u);
  ReadInputs in;
  // The same record is read at rising versions, so the image kept at 0x60000 exists when the
  // 0x70000 read comes, and the size of 0 there shows that it was not held on to.
  for (DWORD version : {0x60000u, 0x70000u, kTopVersion}) {
    in.extVersion = version;
    Bytes b = ReadCached(info, in);
    const LINECALLINFO* lci = Lci(b);
    if (version < 0x70000) {
      EXPECT_NE(info.PreparedImageSize(), 0u) << "below the keys' version the image is kept";
      continue;
    }
    EXPECT_EQ(info.PreparedImageSize(), 0u);
    // Follows two offsets, both counted from the start of the structure. The DWORD at 60 in the
    // device-specific part leads to the key block, and the DWORD at 8 in that block leads to the
    // key bytes. They are copied out with memcpy because a variable part need not be aligned.
    DWORD srtp;
    std::memcpy(&srtp, b.data() + lci->dwDevSpecificOffset + 60, 4);
    DWORD keyAt;
    std::memcpy(&keyAt, b.data() + srtp + 8, 4);
    EXPECT_EQ(b[keyAt], 0xA0) << "the application still gets its keys";
  }
  // Once the keys are gone the image comes back.
  info.ResetSRTP();
  // The inputs still carry the top version from the last turn of the loop, so the image returns at
  // a version that had none while the keys were there.
  ReadCached(info, in);
  EXPECT_NE(info.PreparedImageSize(), 0u);
}

}  // namespace

namespace {

// The data-only form replaces a part that carried the keys: none of their
// bytes may stay behind dwUsedSize in the application's buffer.
TEST(CallInfoImage, TheDataOnlyFormLeavesNoKeyBytesBehind) {
  CQuenfelTSPSecureMemMgr store;
  CTspCallInfo info;
  info.SetSecureMemMgr(&store);
  info.SetBlockDynamicData(0x100);
  PopulateEveryParty(info);
  ASSERT_EQ(info.SetCtiSRTPinfo(halvo::calls::testing::Key(1, 0xA0)), 0u);
  ReadInputs in;
  // The previous test finds the keys in the structure from this version on, so there is something
  // for the data-only form to replace.
  in.extVersion = 0x70000;
  LONG result = -1;
  const Bytes b = ReadCached(info, in, 4096, &result);
  EXPECT_EQ(result, 0);
  const uint8_t key[] = {0xA0, 0xA1, 0xA2, 0xA3};
  const uint8_t salt[] = {0xE0, 0xE1, 0xE2, 0xE3};
  // Searches all 4096 bytes, not just those up to dwUsedSize, since leftovers would lie behind it.
  // Four bytes in a row are needed for a match, so a lone 0xA0 elsewhere does not count, and the
  // 0xEE fill matches neither pattern.
  for (const auto& secret : {key, salt}) {
    EXPECT_EQ(std::search(b.begin(), b.end(), secret, secret + 4), b.end());
  }
}

}  // namespace

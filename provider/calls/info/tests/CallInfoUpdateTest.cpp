// A call's information record end to end: CTI values in, the derived TAPI
// side, the change bits, the LINECALLINFO an application reads, and the
// SRTP keys that must never reach a trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "provider/calls/CTspCallInfo.h"
#include "provider/calls/info/tests/CallInfoRecordSamples.h"
#include "provider/calls/info/tests/TestKeys.h"
#include "provider/foundation/CQuenfelTSPSecureMemMgr.h"
#include "provider/trace/tests/TraceTestUtil.h"

namespace {

using halvo::calls::CallInfoUpdateContext;
using halvo::calls::TextOf;
using halvo::calls::testing::IncomingCall;

// The directory number is the called number of IncomingCall, so this line is the called side and
// 2000 is the other end. Version 0xA0000 lies above the 0x90002 from which the completion id is
// filled.
CallInfoUpdateContext Context(DWORD state, bool notify = true) {
  CallInfoUpdateContext c;
  c.ctiCallState = state;
  c.lineDN = "1000";
  c.extVersion = 0xA0000;
  c.notify = notify;
  return c;
}

TEST(CallInfoUpdate, AFirstUpdateReportsEveryNewValueAndASecondNothing) {
  CTspCallInfo info;
  IncomingCall(info);
  // The comparison is exact, so an extra bit fails as well as a missing one. The call id joins
  // both parts of the handle {1, 5}: 1 shifted by 22 is 4194304, plus 5 gives 4194309.
  const auto first = info.UpdateLineCallInfo(Context(8));
  EXPECT_EQ(first.callInfoStates, LINECALLINFOSTATE_CALLID | LINECALLINFOSTATE_ORIGIN | LINECALLINFOSTATE_REASON |
                                      LINECALLINFOSTATE_CALLERID | LINECALLINFOSTATE_CALLEDID |
                                      LINECALLINFOSTATE_CONNECTEDID);
  EXPECT_EQ(info.GetTemplate().dwCallID, (1u << 22) | 5u);
  EXPECT_EQ(info.GetTemplate().dwOrigin, LINECALLORIGIN_EXTERNAL);
  EXPECT_EQ(info.GetTemplate().dwReason, LINECALLREASON_DIRECT);
  EXPECT_EQ(TextOf(info.GetTapiParties().connectedId), "2000");  // the called side is this line
  EXPECT_EQ(info.UpdateLineCallInfo(Context(8)).callInfoStates, 0u);
  // Leaving the connected state takes the connected id away, once.
  EXPECT_EQ(info.UpdateLineCallInfo(Context(14)).callInfoStates, LINECALLINFOSTATE_CONNECTEDID);
  EXPECT_EQ(info.UpdateLineCallInfo(Context(14)).callInfoStates, 0u);
}

TEST(CallInfoUpdate, TheCalledIdIsKeptOnceSet) {
  CTspCallInfo info;
  IncomingCall(info);
  // This update has to run before the numbers change, because it is what sets the called id to
  // "1000". Both the modified and the unmodified number then move to "1999", so neither can be the
  // source of the old text.
  info.UpdateLineCallInfo(Context(4));
  info.SetCtiUnmodifiedCalledParty("1999");
  info.SetCtiCalledParty("1999");
  EXPECT_EQ(info.UpdateLineCallInfo(Context(4)).callInfoStates & LINECALLINFOSTATE_CALLEDID, 0u);
  EXPECT_EQ(TextOf(info.GetTapiParties().calledId), "1000");
}

TEST(CallInfoUpdate, CompletionIdFollowsTheAttributeMaskFromItsVersionOn) {
  // The two values sit on either side of the boundary. At 0x90001 the id stays 0 and no change is
  // reported; at 0x90002 the mask 0x5 is taken over as it is and its bit is raised.
  for (DWORD version : {0x90001u, 0x90002u}) {
    CTspCallInfo info;
    IncomingCall(info);
    info.SetCtiCallAttributeBitMask(0x5);
    CallInfoUpdateContext c = Context(4);
    c.extVersion = version;
    const DWORD states = info.UpdateLineCallInfo(c).callInfoStates;
    EXPECT_EQ(info.GetTemplate().dwCompletionID, version >= 0x90002 ? 0x5u : 0u) << std::hex << version;
    EXPECT_EQ((states & LINECALLINFOSTATE_COMPLETIONID) != 0, version >= 0x90002);
  }
}

TEST(CallInfoUpdate, DeviceSpecificBitsWaitForTheFirstReadThenGoAtOnce) {
  CTspCallInfo info;
  IncomingCall(info);
  info.SetCtiDSCPInfo(46);
  // The result is 0 although notify is on: until TakeHeldDevSpecificBits is first called, the bits
  // are gathered in the record.
  EXPECT_EQ(info.UpdateLineCallInfo(Context(8)).devSpecificBits, 0u);
  info.SetCtiCallSecurityStatus(2);
  EXPECT_EQ(info.UpdateLineCallInfo(Context(8, false)).devSpecificBits, 0u);
  // Gives the bits of both updates at once, 0x2 + 0x40 + 0x8 = 0x4A, including those of the update
  // with notify off. From here on a change is returned by the update itself, as the new DSCP value
  // shows, and nothing is held.
  EXPECT_EQ(info.TakeHeldDevSpecificBits(), 0x2u | 0x40u | 0x8u);  // DSCP, security, extended reason
  info.SetCtiDSCPInfo(34);
  EXPECT_EQ(info.UpdateLineCallInfo(Context(8)).devSpecificBits, 0x2u);
  EXPECT_EQ(info.TakeHeldDevSpecificBits(), 0u);
}

TEST(CallInfoUpdate, ApplicationReadsTheDerivedTextsBoundedByItsBuffer) {
  CTspCallInfo info;
  IncomingCall(info);
  info.UpdateLineCallInfo(Context(8));
  // caller "2000", caller name "Bob", called "1000", connected "2000", connected name "Bob"
  const DWORD needed = 324 + 10 + 8 + 10 + 10 + 8;
  for (DWORD total : {324u, needed - 1, needed, needed + 64}) {
    SCOPED_TRACE(total);
    // The block has exactly the announced size, so a write past dwTotalSize leaves the allocation,
    // where a sanitizer can catch it.
    auto block = std::make_unique<uint8_t[]>(total);
    std::memset(block.get(), 0, total);
    auto* lci = reinterpret_cast<LINECALLINFO*>(block.get());
    lci->dwTotalSize = total;
    info.GetLineCallInfo(lci, 3, LINEMEDIAMODE_INTERACTIVEVOICE);
    EXPECT_EQ(lci->dwNeededSize, needed);
    EXPECT_LE(lci->dwUsedSize, total);
    EXPECT_EQ(lci->dwLineDeviceID, 3u);
    if (total >= needed) {
      EXPECT_EQ(lci->dwUsedSize, needed);
      // Stops the test on a wrong size, because the comparison below reads 8 bytes at the offset.
      ASSERT_EQ(lci->dwConnectedIDNameSize, 8u);
      const uint8_t bob[] = {'B', 0, 'o', 0, 'b', 0, 0, 0};
      EXPECT_EQ(0, std::memcmp(block.get() + lci->dwConnectedIDNameOffset, bob, sizeof bob));
    }
  }
}

using halvo::calls::testing::Key;

TEST(CallInfoKeys, KeysNeverReachAFullMaskTraceAndGoWithTheRelease) {
  trace_test::FreshRoot root;
  trace_test::CaptureOVQ capture;
  root.Configure(0x3FFFFFF);
  root.root->Add(&capture);
  // Lives outside the inner block, so it is still there when the record is destroyed.
  CQuenfelTSPSecureMemMgr store;
  {
    CTspCallInfo info;
    info.SetSecureMemMgr(&store);
    IncomingCall(info);
    ASSERT_EQ(info.SetCtiSRTPinfo(Key(1, 0xA0)), 0u);
    ASSERT_EQ(info.SetCtiSRTPinfo(Key(2, 0x10)), 0u);
    // Shows that the key really is in the record; without this, a trace free of key bytes would
    // prove nothing.
    EXPECT_EQ(info.GetSRTPinfo(1).key[0], 0xA0);
    info.UpdateLineCallInfo(Context(8));
    LINECALLINFO lci{};
    lci.dwTotalSize = sizeof lci;
    info.GetLineCallInfo(&lci, 0, LINEMEDIAMODE_INTERACTIVEVOICE);
    info.Print();
    info.ResetSRTP();
    EXPECT_EQ(info.GetSRTPStatus(), 3u);
    EXPECT_EQ(info.GetSRTPinfo(1).key[0], 0u);
  }
  // Collected after the inner block ends, so lines traced while the record is destroyed are
  // searched too.
  const auto lines = capture.Lines();
  // With no lines captured the searches below would pass without looking at anything.
  ASSERT_FALSE(lines.empty());
  for (const SRTPKeyInfo& k : {Key(1, 0xA0), Key(2, 0x10)}) {
    for (const auto& line : lines) {
      EXPECT_EQ(line.find(std::string(reinterpret_cast<const char*>(k.key), 6)), std::string::npos) << line;
      char hex[16];
      // Tries the 15 neighbouring pairs of 16 bytes, so a partial dump is found too. Key bytes
      // 0xA0 and 0xA1 would show as "A0A1" or "160,161"; the salt is looked for in lower case with
      // a space between.
      for (int i = 0; i + 1 < 16; ++i) {
        std::snprintf(hex, sizeof hex, "%02X%02X", k.key[i], k.key[i + 1]);
        EXPECT_EQ(line.find(hex), std::string::npos) << line;
        std::snprintf(hex, sizeof hex, "%02x %02x", k.salt[i], k.salt[i + 1]);
        EXPECT_EQ(line.find(hex), std::string::npos) << line;
        std::snprintf(hex, sizeof hex, "%u,%u", k.key[i], k.key[i + 1]);
        EXPECT_EQ(line.find(hex), std::string::npos) << line;
      }
    }
  }
}

}  // namespace

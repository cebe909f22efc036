/*
 * Pins down the text the message dumpers write, down to spaces and line breaks. The MessageTracer
 * tests hand messages to the dispatchers and read back what a Captured object collected; the
 * TraceFormatters tests call the field formatters directly, into a string or through a JyrDump. A
 * Captured has to exist before the traced call, since its constructor attaches the capturing child
 * to the trace root and its destructor removes it. Messages and parsed records are laid out as
 * little-endian words at fixed offsets, and descriptors among them point to the text behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "provider/cti/wire/JyrGetMessage.h"
#include "provider/cti/wire/MessageTracer.h"
#include "provider/cti/wire/TraceFormatters.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"
#include "provider/cti/wire/tests/WireTestUtil.h"
#include "provider/trace/tests/TraceTestUtil.h"

using namespace wire_test;
using trace_test::CaptureOVQ;
using trace_test::FreshRoot;

namespace {
// Expected header text of a 32-byte heartbeat: dwLen is 24 because it leaves out the 8 bytes of
// the dummy header. The magic cookie and version print in hex, the other fields in decimal.
const char kHeartbeatHeader[] =
    "\n        dummyHeader.dwLen =24\n        dummyHeader.dwType =0\n        dwMagicCookie =0xFFFFDDDD"
    "\n        dwProtocolVersion =0x000C0000\n        dwPDUNumber =120\n        dwHeaderSize =32"
    "\n        dwFixedSize =0\n        dwVariableSize =0";
}  // namespace

TEST(MessageTracer, HeartbeatIsPrintedInWireAndOutgoingForm) {
  Captured c;
  const Bytes heartbeat = Words({24, 0, kMagic, kVersion, 120, 32, 0, 0});
  jyrTraceWire(nullptr, heartbeat.data(), heartbeat.size());
  jyrTraceOut(nullptr, heartbeat.data(), heartbeat.size());
  const auto lines = c.capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string("   Heartbeat::Trace ") + kHeartbeatHeader);
  EXPECT_EQ(lines[1], lines[0]);
}

TEST(MessageTracer, NothingIsWrittenWhenTheMessageCategoryIsOff) {
  // This mask leaves out 0x200 and 0x400000, which Captured sets by default, so neither dispatcher
  // may produce a line.
  Captured c(0x1 | 0x20000 | 0x100000);
  const Bytes heartbeat = Words({24, 0, kMagic, kVersion, 120, 32, 0, 0});
  jyrTraceWire(nullptr, heartbeat.data(), heartbeat.size());
  jyrTraceIn(nullptr, heartbeat.data(), heartbeat.size());
  EXPECT_TRUE(c.capture.Lines().empty());
}

TEST(MessageTracer, ParsedResponseGoldenText) {
  Captured c;
  const Bytes close = Words({32, 0, kMagic, kVersion, 10, 32, 8, 0, 5, 0x8CCC0001});
  jyrTraceIn(nullptr, close.data(), close.size());  // no in dumper: the shared parsed dumper
  const auto lines = c.capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "   ProviderCloseResponse::jyrTrace seq# =0x00000005 result =0x8CCC0001"
            "\n        dummyHeader.dwLen =32\n        dummyHeader.dwType =0\n        dwMagicCookie =0xFFFFDDDD"
            "\n        dwProtocolVersion =0x000C0000\n        dwPDUNumber =10\n        dwHeaderSize =32"
            "\n        dwFixedSize =8\n        dwVariableSize =0");
}

TEST(MessageTracer, ParsedStringShowsInnerNulsAndGoesOn) {
  Captured c;
  // The descriptor at offset 40 says 48 and 6: the text starts right behind the 48 bytes of words,
  // which makes 54 bytes in total and a dwLen of 46.
  const Bytes raw = Concat({Words({46, 0, kMagic, kVersion, 0, 32, 16, 6, 9, 0x8CCC0012, 48, 6}),
                            Bytes({'a', 'b', 0, 'c', 'd', 0})});
  Bytes parsed(JYR_PARSED_BUFFER_SIZE);
  ASSERT_EQ(jyrGetMessage(nullptr, raw.data(), raw.size(), parsed.data(), parsed.size()), 0u);
  jyrTraceIn(nullptr, parsed.data(), 54);
  const auto lines = c.capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // Six characters stand for the declared 6 bytes: a and b, then 0x0F for the first NUL and for
  // the three places after it. The string keeps its length in the dump although c and d do not
  // appear.
  EXPECT_EQ(lines[1], "   FailureResponse::jyrTrace \n        Description ={0x00000030, 6, ab\x0F\x0F\x0F\x0F}");
}

TEST(MessageTracer, ProviderOpenRequestHidesThePassword) {
  BYTE buffer[JYR_MESSAGE_BUFFER_SIZE] = {};
  JyrWriter out(buffer, sizeof buffer);
  ProviderOpenRequest rec;
  JYR_VarDataTable table(ProviderOpenRequest::VARDATA_CAPACITY);
  const std::u16string login = u"jdoe";
  const char password[] = "s3cr3t-Pa55";
  rec.dwSequenceNumber = 1;
  rec.ProviderName = table.AddString("TSP");
  rec.JYRClientVersion = table.AddString("");
  rec.Login = table.AddData(login.c_str(), static_cast<DWORD>(login.size() + 1));
  rec.Password = table.AddData(password, 11);
  rec.ApplicationID = table.AddString("HalvoTSP001-host");
  rec.dwWantServerHeartbeat = 30;
  ASSERT_EQ(jyrPutProviderOpenRequest(rec, out, table), 0u);

  Captured c;
  jyrTraceWire(nullptr, buffer, out.Next());
  const std::string all = c.All();
  EXPECT_EQ(all.find("s3cr3t"), std::string::npos);
  // Offset 0x97 is 151: the variable part starts at 136, followed by 4 bytes of provider name, 1
  // of the empty version string and 10 of login (5 elements of 2 bytes). Offset and size stay
  // readable while the content is replaced.
  EXPECT_NE(all.find("Password ={0x00000097, 11, <hidden>}"), std::string::npos) << all;
  EXPECT_NE(all.find(":dwSequenceNumber = 0x00000001"), std::string::npos);
  EXPECT_NE(all.find("\n        dwProviderNameOffset =136\n        dwProviderNameSize =4\n        ProviderName =TSP"),
            std::string::npos);
  EXPECT_NE(all.find("LoginElementCount =5\n        LoginElementSize =2\n        Login =jdoe"), std::string::npos);
  EXPECT_NE(all.find("ProviderEventFilter_t.bDirectoryChangeNotify =0x00000000"), std::string::npos);
  EXPECT_NE(all.find("ApplicationID =HalvoTSP001-host"), std::string::npos);
  EXPECT_NE(all.find("dwWantServerHeartbeat =30"), std::string::npos);
  EXPECT_NE(all.find("dwPluginNameSize =0\n        PluginName =\n"), std::string::npos);  // absent: no bytes
}

TEST(MessageTracer, WireDumpOfHostileDescriptorsStaysInsideTheMessage) {
  Captured c;
  // ProviderOpenCompletedEvent whose descriptors point far outside.
  Image raw(104);
  // The first descriptor starts far past the end, and its start plus size wraps to 0xF0 in 32
  // bits. The other two start inside the 104 bytes, at 96 and 102, but claim far more than is
  // left.
  raw.Words(40, {0xFFFFFFF0, 0x100}).Words(56, {96, 0xFFFF}).Words(80, {102, 0xFFFF, 0x7FFFFFFF, 2}).Header(126, 64);
  raw.Put(96, Bytes({'o', 'k', 'x', 'y', 'z', 'w', 'a', 'b'}));
  jyrTraceWire(nullptr, raw.data(), raw.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("ProviderInfo =\n"), std::string::npos) << all;
  // The claim of 0xFFFF bytes is cut to the 8 between offset 96 and the end, while the descriptor
  // that starts outside yields an empty value.
  EXPECT_NE(all.find("Description =okxyzwab\n"), std::string::npos) << all;
  EXPECT_NE(all.find("unicodeLoginUserID =\xE6\x89\xA1"), std::string::npos);  // one character fits: U+6261
}

TEST(MessageTracer, ParsedFormStopsAbove229) {
  Captured c;
  const Bytes raw = Words({28, 0, kMagic, kVersion, 230, 32, 4, 0, 1});
  jyrTrace(nullptr, raw.data(), raw.size());
  EXPECT_TRUE(c.capture.Lines().empty());
}

TEST(TraceFormatters, CallStateTextsDifferBetweenForms) {
  std::string wire, parsed;
  // The last argument picks the wire form, which names states 0 to 17; the parsed form stops at
  // 15. So 16 has a name in one and is invalid in the other, and 18 is the first value past the
  // wire range.
  jyrFmtCallState(wire, "dwState", 16, true);
  jyrFmtCallState(parsed, "dwState", 16, false);
  EXPECT_EQ(wire, "\n        dwState = CtiRemoteInUseState = 16");
  EXPECT_EQ(parsed, "\n        dwState = Invalid CtiCallState");
  std::string seventeen, fifteen;
  jyrFmtCallState(seventeen, "s", 18, true);
  jyrFmtCallState(fifteen, "s", 15, false);
  EXPECT_EQ(seventeen, "\n        s = Invalid CtiCallState");
  EXPECT_EQ(fifteen, "\n        s = CtiCallWaitingState = 15");
}

// The protocol's numbering of the CTI call states, written out from its
// state table; both forms share it, only the range differs.
TEST(TraceFormatters, CallStateTextsFollowTheProtocolNumbering) {
  const char* const names[] = {
      "CtiUnknownState",        "CtiIdleState",          "CtiOfferingState",
      "CtiAcceptedState",       "CtiDialtoneState",      "CtiDialingState",
      "CtiRingbackState",       "CtiBusyState",          "CtiConnectedState",
      "CtiProceedingState",     "CtiOnholdState",        "CtiOnholdPendingState",
      "CtiTransferOnholdState", "CtiTransferOnholdPendingState",
      "CtiDisconnectedState",   "CtiCallWaitingState",   "CtiRemoteInUseState",
      "CtiProgressingState",
  };
  for (DWORD state = 0; state < 18; ++state) {
    SCOPED_TRACE(state);
    const std::string expected = std::string(names[state]) + " = " + std::to_string(state);
    // A null text has to end the test here, because comparing a null pointer with a std::string is
    // undefined.
    ASSERT_NE(jyrCallStateText(state, true), nullptr);
    EXPECT_EQ(jyrCallStateText(state, true), expected);
    if (state <= 15) {
      ASSERT_NE(jyrCallStateText(state, false), nullptr);
      EXPECT_EQ(jyrCallStateText(state, false), expected);
    } else {
      EXPECT_EQ(jyrCallStateText(state, false), nullptr);
    }
  }
}

TEST(TraceFormatters, ParsedStringAndUnicodeAreBounded) {
  std::vector<BYTE> msg(2000, 'q');
  const JyrMessageView v(msg.data(), msg.size());
  std::string s;
  jyrFmtParsedString(s, v, {100, 1000});
  EXPECT_EQ(s.size(), 250u);  // a 250-byte text with its closing brace
  // 0x64 is the offset 100, and the 100 after it is the start of the declared size 1000, which
  // prints as given although the text is shortened.
  EXPECT_EQ(s.substr(0, 16), "{0x00000064, 100");
  std::string u;
  jyrFmtParsedUnicode(u, v, {100, 1000, 500, 2});
  EXPECT_LE(u.size(), 151u);
  std::string absent;
  // Offset 0 marks an absent string: the size 5 is still printed, but no text, although the view
  // holds readable bytes there.
  jyrFmtParsedString(absent, v, {0, 5});
  EXPECT_EQ(absent, "{0x00000000, 5, }");
}

TEST(TraceFormatters, DeviceInfoPrintsEachStringFromItsOwnField) {
  // A parsed DeviceInfo_t record at 40 with its strings behind it.
  Image parsed(140);
  // Eighteen words fill 40 to 112, where the strings begin. P1 with its terminator takes 3 bytes,
  // so the next string sits at 115 and the third at 119. The differing offsets and sizes expose a
  // field printed from another field's descriptor.
  parsed.Words(40, {112, 3, 7, 0xFFFFFFFF, 0x1234, 0, 2, 0, 115, 4, 119, 2, 1, 2, 0, 1, 0, 0})
      .Put(112, Concat({Text("P1"), Text("alt"), Text("T")}));
  const JyrMessageView view(parsed.data(), parsed.size());
  auto dumpText = [&view](bool shortForm) {
    Captured c;
    {
      // The inner block destroys the dump before the capture is read, so text written at its end
      // is included.
      JyrDump dump("Test::jyrTrace");
      jyrTraceDeviceInfoParsed(dump, view, 40, 0, shortForm);
    }
    return c.All();
  };
  const std::string all = dumpText(false);
  EXPECT_NE(all.find("DeviceInfo[0]\n        DeviceName ={0x00000070, 3, P1\x0F}"), std::string::npos) << all;
  EXPECT_NE(all.find("\n        AltScript ={0x00000073, 4, alt\x0F}"), std::string::npos) << all;
  EXPECT_NE(all.find("\n        dwDeviceId =0x00001234"), std::string::npos);
  EXPECT_NE(all.find("\n        dwOutboundCallRollOverMode =2"), std::string::npos);
  EXPECT_NE(all.find("bIsVisitingDevice"), std::string::npos);
  const std::string shortText = dumpText(true);
  EXPECT_EQ(shortText.find("bIsVisitingDevice"), std::string::npos);
  EXPECT_EQ(shortText.find("dwDeviceIpAddrMode"), std::string::npos);
}

TEST(TraceFormatters, LineEventFilterOrderAndLines) {
  Image parsed(200);
  parsed.Words(32, {44, 156, 39});
  // Flags 7 and 37 of the 39 stand out, so a flag read from a neighbouring word would put
  // 0xFFFFFFFF behind the wrong name.
  parsed.Word(44 + 4 * 7, 0xFFFFFFFF).Word(44 + 4 * 37, 0xFFFFFFFF);
  Captured c;
  {
    JyrDump dump("Test::Trace");
    jyrTraceLineEventFilter(dump, JyrMessageView(parsed.data(), parsed.size()), 32);
  }
  const auto lines = c.capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("LineEventFilter_t.bLineForwardStatus =0x00000000\n        LineEventFilter_t.bExistingCallEvent "
                          "=0x00000000\n        LineEventFilter_t.bNewCallEvent =0xFFFFFFFF"),
            std::string::npos);
  // A long dump is split, and the continuation repeats the title; the last line holds just two
  // flags.
  EXPECT_EQ(lines[2], "   Test::Trace \n        LineEventFilter_t.bSendMediaToBIBEvents =0x00000000"
                      "\n        LineEventFilter_t.bCallMonitorUpdatedEvent =0xFFFFFFFF");
}

TEST(TraceFormatters, SrtpKeyAndSaltAreNeverPrinted) {
  Image parsed(120);
  parsed.Words(40, {1, 0, 0, 80, 16, 96, 14, 0, 0, 1}).Put(80, Bytes(30, 0x4B));
  Captured c;
  {
    JyrDump dump("Test::jyrTraceIn");
    jyrTraceSRTPInfo(dump, JyrMessageView(parsed.data(), parsed.size()), 40);
  }
  const std::string all = c.All();
  EXPECT_NE(all.find("dwKeySize =16"), std::string::npos);
  EXPECT_NE(all.find("Key =<hidden>"), std::string::npos);
  EXPECT_NE(all.find("Salt =<hidden>"), std::string::npos);
  EXPECT_EQ(all.find("0x4B"), std::string::npos);
  // 0x4B is the letter K, so key or salt bytes printed as text are caught here, and as hex by the
  // check before.
  EXPECT_EQ(all.find("KKKK"), std::string::npos);
}

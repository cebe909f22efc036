/*
 * Checks the call-control family byte for byte: requests are built from records and compared with
 * hand-made images, responses and events are made as images and then parsed, and the dumpers are
 * judged by text they leave in a Captured object. In an image the body starts at 32 and variable
 * data follows the fixed part, so the first string lies at 32 plus the fixed size given to Header.
 * Strings count their terminating NUL. A Captured object is created before the trace calls whose
 * text it is asked for.
 */
#include <gtest/gtest.h>

#include "provider/cti/wire/messages/CallControlMessages.h"
#include "provider/cti/wire/tests/CallWireTestUtil.h"

using namespace call_wire_test;
using wire_test::Text;

// The expected numbers are 50 to 53, 58 to 83, 141 to 142, 172 to 175 and 252 to 254.
TEST(CallControlMessages, TableSlotsFollowTheDispatcherLists) {
  ExpectFamilySlots({50, 51, 52, 53, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74,
                     75, 76, 77, 78, 79, 80, 81, 82, 83, 141, 142, 172, 173, 174, 175, 252, 253, 254});
}

// These four requests have nothing beyond the sequence number, line handle and call handle, so one
// expected image fits them all apart from the message number.
TEST(CallControlMessages, BareRequestsAreTheCallBase) {
  struct Case {
    uint32_t pdu;
    // A plain function pointer, so the lambdas in the table may not capture anything.
    DWORD (*put)(JyrWriter&);
  };
  const Case cases[] = {
      {58, [](JyrWriter& w) { CallCloseRequest r; r.dwSequenceNumber = 4; r.lineHandle = {1, 2}; r.callHandle = {1, 3};
                              return jyrPutCallCloseRequest(r, w); }},
      {66, [](JyrWriter& w) { CallDisconnectRequest r; r.dwSequenceNumber = 4; r.lineHandle = {1, 2};
                              r.callHandle = {1, 3}; return jyrPutCallDisconnectRequest(r, w); }},
      {74, [](JyrWriter& w) { CallHoldRequest r; r.dwSequenceNumber = 4; r.lineHandle = {1, 2}; r.callHandle = {1, 3};
                              return jyrPutCallHoldRequest(r, w); }},
      {78, [](JyrWriter& w) { CallRetrieveRequest r; r.dwSequenceNumber = 4; r.lineHandle = {1, 2};
                              r.callHandle = {1, 3}; return jyrPutCallRetrieveRequest(r, w); }},
  };
  for (const Case& c : cases) {
    // Adds the message number to a failure report; without it the four cases would look alike.
    SCOPED_TRACE(c.pdu);
    Encoded e;
    ASSERT_EQ(c.put(e.out), 0u);
    // Thirteen words make 52 bytes. The first word, 44, leaves out the first 8 bytes of the
    // message, and the fixed size 20 is the 4-byte sequence number plus two 8-byte handles.
    EXPECT_EQ(e.bytes(), wire_test::Words({44, 0, kMagic, kVersion, c.pdu, 32, 20, 0, 4, 1, 2, 1, 3}));
  }
}

// The handles have different values, so an exchange of the two would show up in the image.
TEST(CallControlMessages, CompleteConferenceCarriesTheBaseCallThenTheConsultation) {
  CallCompleteConferenceRequest rec;
  rec.lineHandle = {1, 2};
  rec.callHandle = {1, 0x10};         // the call the conference completes with
  rec.ConsultCallHandle = {1, 0x20};  // the consultation call
  Encoded e;
  ASSERT_EQ(jyrPutCallCompleteConferenceRequest(rec, e.out), 0u);
  // One more handle than the bare requests: the length word grows from 44 to 52 and the fixed size
  // from 20 to 28.
  EXPECT_EQ(e.bytes(), wire_test::Words({52, 0, kMagic, kVersion, 60, 32, 28, 0, 0, 1, 2, 1, 0x10, 1, 0x20}));

  CallConferenceDropPartyRequest drop;
  drop.callHandle = {1, 0x30};
  drop.PartyToDropCallHandle = {2, 0x40};
  Encoded d;
  ASSERT_EQ(jyrPutCallConferenceDropPartyRequest(drop, d.out), 0u);
  // The sequence number and line handle were not set and are expected as zeros, which fixes the
  // defaults of the record too.
  EXPECT_EQ(d.bytes(), wire_test::Words({52, 0, kMagic, kVersion, 252, 32, 28, 0, 0, 0, 0, 1, 0x30, 2, 0x40}));
  Captured c;
  const Bytes b = d.bytes();
  jyrTraceWire(nullptr, b.data(), b.size());
  // The dump labels the base call handle as the requestor's, to keep it apart from the party being
  // dropped.
  EXPECT_NE(c.All().find("Requestor CallHandle.callLegId =0x00000030"), std::string::npos);
}

TEST(CallControlMessages, AcceptAnswerAndDial) {
  JYR_VarDataTable table(5);
  CallAnswerRequest answer;
  answer.MediaDeviceName = table.AddString("CTI7");
  answer.MediaResourceId = 3;
  Encoded a;
  ASSERT_EQ(jyrPutCallAnswerRequest(answer, a.out, table), 0u);
  Image want(69);
  // The fixed part ends at 32 + 32 = 64, where the text goes. "CTI7" with its NUL is 5 bytes,
  // hence the pair 64, 5 and a message of 69 bytes; the 3 after it is the resource id.
  want.Header(52, 32).Words(52, {64, 5, 3}).Put(64, Text("CTI7"));
  EXPECT_EQ(a.bytes(), want.bytes());

  CallAcceptRequest accept;
  Encoded ac;
  // The table still holds "CTI7" from the answer request, yet 64 bytes without text are expected:
  // data in the table is written only if the record refers to it.
  ASSERT_EQ(jyrPutCallAcceptRequest(accept, ac.out, table), 0u);
  EXPECT_EQ(ac.bytes(), Image(64).Header(50, 32).bytes());

  JYR_VarDataTable t2(5);
  CallDialRequest dial;
  dial.DestAddress = t2.AddString("9");
  Encoded di;
  ASSERT_EQ(jyrPutCallDialRequest(dial, di.out, t2), 0u);
  // The fixed part is 4 bytes shorter than that of the answer request, so the address lands at 60:
  // 32 + 28.
  EXPECT_EQ(di.bytes(), Image(62).Header(64, 28).Words(52, {60, 2}).Put(60, Text("9")).bytes());
}

TEST(CallControlMessages, RedirectPriorityAndCodes) {
  // Priorities 0 and 4 are both sent as 1, while 2 and 3 go out unchanged. The first element
  // spells out the pair type so that the others can be plain braces.
  for (auto [asked, sent] : {std::pair<DWORD, uint32_t>{0, 1}, {4, 1}, {2, 2}, {3, 3}}) {
    SCOPED_TRACE(asked);
    JYR_VarDataTable table(5);
    CallRedirectRequest rec;
    rec.RedirectAddress = table.AddString("300");
    rec.dwCallingSearchSpace = 2;
    rec.dwOriginalCalled = 2;
    rec.dwRedirectReason = 1;
    rec.SpecifiedOrigCalledAddress = table.AddString("400");
    rec.FAC = table.AddString("12");
    rec.CMC = table.AddString("34");
    rec.dwFeaturePriority = asked;
    Encoded e;
    ASSERT_EQ(jyrPutCallRedirectRequest(rec, e.out, table), 0u);
    Image want(116 + 4 + 4 + 3 + 3);
    want.Header(76, 84);
    // Each string starts where the one before ends: 116 + 4 = 120, 120 + 4 = 124, 124 + 3 = 127,
    // and 127 + 3 = 130 is the full size. The three zeros before 124 are the reserved string's
    // offset and size and the reserved number, all left unset here.
    want.Words(52, {116, 4, 0, 2, 2, 1, 120, 4, 0, 0, 0, 124, 3, 127, 3, sent});
    want.Put(116, Text("300")).Put(120, Text("400")).Put(124, Text("12")).Put(127, Text("34"));
    EXPECT_EQ(e.bytes(), want.bytes());
  }
}

// Counterpart of the test above with the reserved fields filled in, which shows that they are
// neither dropped nor replaced.
TEST(CallControlMessages, RedirectCarriesTheReservedFieldsAsGiven) {
  JYR_VarDataTable table(10);
  CallRedirectRequest rec;
  rec.RedirectAddress = table.AddString("300");
  rec.SpecifiedOrigCalledAddress = table.AddString("400");
  rec.RedirectReserved = table.AddString("R");
  rec.dwRedirectReserved = 7;
  rec.FAC = table.AddString("12");
  rec.CMC = table.AddString("34");
  rec.dwFeaturePriority = 2;
  Encoded e;
  ASSERT_EQ(jyrPutCallRedirectRequest(rec, e.out, table), 0u);
  // The five strings behind the fixed part in field order.
  Image want(116 + 4 + 4 + 2 + 3 + 3);
  want.Header(76, 84);
  // The 2-byte "R" takes 124, which moves the next two strings by 2, from 124 and 127 to 126 and
  // 129. The 7 is the reserved number.
  want.Words(52, {116, 4, 0, 0, 0, 0, 120, 4, 124, 2, 7, 126, 3, 129, 3, 2});
  want.Put(116, Text("300")).Put(120, Text("400")).Put(124, Text("R")).Put(126, Text("12")).Put(129, Text("34"));
  EXPECT_EQ(e.bytes(), want.bytes());
}

TEST(CallControlMessages, SetupTransferAndConference) {
  JYR_VarDataTable table(5);
  CallSetupTransferRequest rec;
  rec.newGlobalCallHandle = {1, 0x55};
  rec.DestAddress = table.AddString("200");
  rec.bNeverConnectMediaForConsultCall = 1;
  Encoded e;
  ASSERT_EQ(jyrPutCallSetupTransferRequest(rec, e.out, table), 0u);
  Image want(92);
  // The flag was set to 1 but goes out as 0xFFFFFFFF, so true is sent with all bits set. The
  // address follows the fixed part at 32 + 56 = 88.
  want.Header(82, 56).Words(52, {1, 0x55, 0, 0, 88, 4, 0, 0, 0xFFFFFFFF}).Put(88, Text("200"));
  EXPECT_EQ(e.bytes(), want.bytes());

  const BYTE user[] = {9, 8};
  JYR_VarDataTable t2(5);
  CallSetupConferenceRequest conf;
  conf.CallingAddress = t2.AddString("1");
  conf.UserData = t2.AddData(user, 2);
  Encoded c;
  ASSERT_EQ(jyrPutCallSetupConferenceRequest(conf, c.out, t2), 0u);
  Image wantConf(88);
  // Both entries have size 2 for different reasons: "1" is counted with its NUL, while the user
  // data is two raw bytes with nothing added.
  wantConf.Header(80, 52).Words(60, {84, 2, 0, 0, 86, 2}).Put(84, Text("1")).Put(86, {9, 8});
  EXPECT_EQ(c.bytes(), wantConf.bytes());
}

TEST(CallControlMessages, JoinCarriesHandlesLowWordFirst) {
  const CtiCallHandle calls[] = {{1, 0x11}, {2, 0x22}};
  JYR_VarDataTable table(5);
  CallJoinRequest rec;
  // The count is in elements, not bytes: two handles of 8 bytes give a size of 16.
  rec.CallInfo = table.AddData(calls, 2);
  Encoded e;
  ASSERT_EQ(jyrPutCallJoinRequest(rec, e.out, table), 0u);
  Image want(84);
  // An array reference takes four words: offset 68, size 16, count 2 and element size 8. In each
  // handle the call leg id is the second word.
  want.Header(174, 36).Words(52, {68, 16, 2, 8, 1, 0x11, 2, 0x22});
  EXPECT_EQ(e.bytes(), want.bytes());
  Captured c;
  const Bytes b = e.bytes();
  jyrTraceWire(nullptr, b.data(), b.size());
  EXPECT_NE(c.All().find("CallInfo[1].callLegId =0x00000022"), std::string::npos);

  JYR_VarDataTable none(5);
  CallJoinRequest empty;
  Encoded e0;
  ASSERT_EQ(jyrPutCallJoinRequest(empty, e0.out, none), 0u);
  // With no calls all four words of the reference are zero, the element size included, and the
  // message ends with the fixed part at 68.
  EXPECT_EQ(e0.bytes(), Image(68).Header(174, 36).bytes());
}

// A failure code inside a response is data for the caller. The decoder's own result is separate
// and stays 0.
TEST(CallControlMessages, ResponsesDecodeWhateverTheirResult) {
  for (uint32_t pdu : {51u, 53u, 59u, 61u, 63u, 65u, 67u, 69u, 71u, 75u, 77u, 79u, 173u, 175u, 253u}) {
    SCOPED_TRACE(pdu);
    Image m(40);
    m.Header(pdu, 8).Words(32, {12, 0x8CCC0005});
    Parsed p(m.bytes());
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(32, 2), (std::vector<uint32_t>{12, 0x8CCC0005}));
    EXPECT_EQ(p.Word(28), 0u);
  }
  Image setup(70);
  // The fixed part ends at 64; "50" takes 64 to 67 and "PT" 67 to 70, each counted with its NUL.
  setup.Header(83, 32).Words(32, {3, 0x8CCC0001, 1, 0x66, 64, 3, 67, 3}).Put(64, Text("50")).Put(67, Text("PT"));
  Parsed s(setup.bytes());
  ASSERT_EQ(s.result, 0u);
  EXPECT_EQ(s.Words(32, 8), (std::vector<uint32_t>{3, 0x8CCC0001, 1, 0x66, 64, 3, 67, 3}));
  Captured c;
  jyrTraceIn(nullptr, s.parsed.data(), s.length);
  const std::string all = c.All();
  EXPECT_NE(all.find("CallSetupTransferResponse::jyrTraceIn seq# =0x00000003 result =0x8CCC0001"),
            std::string::npos);
  EXPECT_NE(all.find("consultCallHandle.callLegId =0x00000066"), std::string::npos);
  // The line breaks on both sides are part of the match, so the label has to be indented exactly
  // so and nothing may follow the number.
  EXPECT_NE(all.find("\n        Consult Call DN=50\n"), std::string::npos);
  EXPECT_NE(all.find("\n        Consult Call Partition=PT\n"), std::string::npos);
}

TEST(CallControlMessages, ParkResponseAndParkStatusEvent) {
  Image park(62);
  // Text begins at 32 + 24 = 56, and the second string at 56 + 3 = 59.
  park.Header(142, 24).Words(32, {1, 0, 56, 3, 59, 3}).Put(56, Text("77")).Put(59, Text("PP"));
  Parsed p(park.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(40, 4), (std::vector<uint32_t>{56, 3, 59, 3}));

  Image status(96 + 2 + 3 + 3);
  status.Header(254, 64).Words(32, {1, 2, 1, 0x88, 96, 2, 4, 98, 3, 0, 0, 101, 3, 0, 0, 0xFFFFFFFF});
  status.Put(96, Text("7")).Put(98, Text("S1")).Put(101, Text("PY"));
  Parsed st(status.bytes());
  ASSERT_EQ(st.result, 0u);
  EXPECT_EQ(st.Words(48, 2), (std::vector<uint32_t>{96, 2}));
  // Offset 92 is the last word of the fixed part, which ends at 32 + 64 = 96, so this checks that
  // decoding reaches its end.
  EXPECT_EQ(st.Word(92), 0xFFFFFFFFu);
  Captured c;
  jyrTraceIn(nullptr, st.parsed.data(), st.length);
  jyrTraceWire(nullptr, park.data(), park.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("LineParkStatusEvent::jyrTraceIn"), std::string::npos);
  EXPECT_LT(all.find("ParkedParty ="), all.find("ParkSlotPartition ="));
  EXPECT_NE(all.find("CallParkResponse::Trace"), std::string::npos);
  // The response does contain a second string, "PP", but its wire dump has no line of this name.
  EXPECT_EQ(all.find("CallParkDNPartition"), std::string::npos);
}

TEST(CallControlMessages, BuilderLaidRequestsAreDumped) {
  // CallPlayDTMFRequest with three digits, as its builder lays it out.
  Image dtmf(84);
  // The digits are an array of three 4-byte words at 72, so the reference reads 72, 12, 3, 4. The
  // 100 after it is the rate, and the digits 1, 2 and 0xA fill the last 12 bytes.
  dtmf.Header(68, 40).Words(32, {6, 1, 2, 1, 3, 72, 12, 3, 4, 100, 1, 2, 0xA});
  // Checks the image itself before it is dumped: 84 bytes less the first 8 gives 76.
  ASSERT_EQ(WordAt(dtmf.bytes(), 0), 76u);
  Image park(69);
  park.Header(141, 32).Words(52, {1, 64, 5}).Put(64, Text("1234"));
  Captured c;
  jyrTraceWire(nullptr, dtmf.data(), dtmf.size());
  jyrTraceWire(nullptr, park.data(), park.size());
  Image tone(60);
  tone.Header(70, 28).Words(52, {2, 1});
  // Goes through jyrTraceOut, unlike the other three messages, so its text is looked for under
  // that name and not under Trace.
  jyrTraceOut(nullptr, tone.data(), tone.size());
  Image removed(40);
  removed.Header(253, 8);
  jyrTraceWire(nullptr, removed.data(), removed.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("DtmfDigitsArrayOffset =0x00000048"), std::string::npos);
  EXPECT_NE(all.find("DtmfDigitsArrayElementCount =3"), std::string::npos);
  EXPECT_NE(all.find("dwRate =100"), std::string::npos);
  // Digits are written in hexadecimal: the word 0xA appears as the letter A.
  EXPECT_NE(all.find("Digits are 1 2 A"), std::string::npos);
  EXPECT_NE(all.find("dwCallParkDNOffSet =0x00000040"), std::string::npos);
  EXPECT_NE(all.find("CallParkDN =1234"), std::string::npos);
  EXPECT_NE(all.find("CallPlayToneRequest::jyrTraceOut seq# ="), std::string::npos);
  EXPECT_NE(all.find("dwToneDirection =1"), std::string::npos);
  EXPECT_NE(all.find("CallRemoveFromConferenceResponse::Trace"), std::string::npos);
}

TEST(CallControlMessages, GetInfoResponseIsDumpedFromTheMessageAsReceived) {
  Image m(345);
  m.Header(73, 308).Words(32, {8, 0, 340, 5}).Put(340, Text("SEP9"));
  m.Words(116, {0, 0});
  m.Word(208, 0xFFFFFFFF);
  // The family has a slot for this message but no decoder, so parsing reports that, and the dump
  // below works on the raw bytes.
  EXPECT_EQ(Parsed(m.bytes()).result, JYR_RESULT_NO_DECODER);
  Captured c;
  jyrTraceWire(nullptr, m.data(), m.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("DeviceName =SEP9"), std::string::npos);
  EXPECT_NE(all.find("bLastRedirectingPartyNamePi =0xFFFFFFFF"), std::string::npos);
  EXPECT_NE(all.find("UserData:size = 0"), std::string::npos);
  EXPECT_EQ(all.find("unicodeCallingPartyName"), std::string::npos);
}

TEST(CallControlMessages, EncodersRefuseWhatTheBufferCannotHold) {
  // At 8 bytes each, 3000 handles come to 24000 bytes of variable data.
  std::vector<CtiCallHandle> calls(3000, CtiCallHandle{1, 2});
  JYR_VarDataTable table(5);
  CallJoinRequest join;
  join.CallInfo = table.AddData(calls.data(), DWORD(calls.size()));
  Encoded e;
  // Filling the table goes through; the builder is where the size is refused, so callers have to
  // check its result.
  EXPECT_EQ(jyrPutCallJoinRequest(join, e.out, table), JYR_RESULT_MESSAGE_TOO_LARGE);

  // With its NUL and the 116 bytes in front the message would need 17117 bytes, which shows that
  // text is held to a limit as arrays are.
  const std::string longAddress(17000, '5');
  JYR_VarDataTable t2(5);
  CallRedirectRequest redirect;
  redirect.RedirectAddress = t2.AddString(longAddress.c_str());
  Encoded r;
  EXPECT_EQ(jyrPutCallRedirectRequest(redirect, r.out, t2), JYR_RESULT_MESSAGE_TOO_LARGE);
}

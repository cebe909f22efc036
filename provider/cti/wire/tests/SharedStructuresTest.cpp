/*
 * Checks the handles, the common starts of requests and responses, and the records that many
 * messages share. Encoder tests fill a buffer, set next behind an imagined fixed part and compare
 * descriptor, record and strings. Decoder tests place records at odd or scattered offsets in an
 * Image and follow them into the parsed copy, where a record is written first and its nested
 * records and strings behind it. A record outside the variable part is dropped, while an array
 * with impossible sizes makes the message malformed. The last test sends random records through
 * both directions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/tests/WireTestUtil.h"

using namespace wire_test;

namespace {
// Runs the first decoding steps on a hand-made image: header, fixed part
// copied as received, next at the end of the fixed part.
struct Decoded : FixedPartDecoder {
  Decoded(const Image& image, size_t fixedEnd, size_t capacity = 8192) : FixedPartDecoder(image, fixedEnd, capacity) {}
};
}  // namespace

TEST(CtiHandles, SetWhenEitherWordIsNonZero) {
  EXPECT_TRUE((CtiLineHandle{1, 0}).IsSet());
  EXPECT_TRUE((CtiDeviceHandle{0, 2}).IsSet());
  EXPECT_FALSE(CtiCallHandle{}.IsSet());
  EXPECT_FALSE(CtiGlobalCallHandle{}.IsSet());
  // The first word is the low half of the 64-bit value.
  EXPECT_EQ((CtiCallHandle{1, 2}).ToQword(), 0x0000000200000001ull);
}

TEST(WireBases, LineRequestWithSequenceSevenIs44Bytes) {
  BYTE buffer[JYR_MESSAGE_BUFFER_SIZE] = {};
  JyrWriter out(buffer, sizeof buffer);
  JYR_Header header(41, 12);
  jyrPutLineRequest(header, 7, CtiLineHandle{3, 0x22}, out);
  // jyrFinishMessage gets the end of the fixed part, 44. Nothing was written behind it, so the
  // variable size is 0 and the length word is 44 - 8 = 36.
  ASSERT_EQ(jyrFinishMessage(header, out, 44), 0u);
  EXPECT_EQ(Bytes(buffer, buffer + out.Next()),
            Words({36, 0, 0xFFFFDDDD, 0x000C0000, 41, 32, 12, 0, 7, 3, 0x22}));
}

TEST(WireBases, RequestBasesEndWhereTheirFieldsEnd) {
  BYTE buffer[128] = {};
  JyrWriter out(buffer, sizeof buffer);
  JYR_Header header(50, 20);
  jyrPutCallRequest(header, 9, CtiLineHandle{1, 2}, CtiCallHandle{3, 4}, out);
  EXPECT_EQ(out.Next(), 52u);
  EXPECT_EQ(Bytes(buffer + 32, buffer + 52), Words({9, 1, 2, 3, 4}));
  // The same writer is used again without a reset. Next goes back from 52 to 40, so each base sets
  // it to the end of its own fields and does not add to the old value.
  jyrPutEnumerationRequest(JYR_Header(94, 12), 5, 77, out);
  EXPECT_EQ(out.Next(), 40u);
  EXPECT_EQ(Bytes(buffer + 32, buffer + 40), Words({5, 77}));
  jyrPutDeviceRequest(JYR_Header(22, 12), 6, CtiDeviceHandle{1, 0x22}, out);
  EXPECT_EQ(out.Next(), 44u);
  EXPECT_EQ(Bytes(buffer + 32, buffer + 44), Words({6, 1, 0x22}));
}

TEST(WireBases, DecodersCopyTheirFields) {
  Image raw(48);
  raw.Words(32, {11, 0x8CCC0005, 4, 5}).Header(23, 16);
  Decoded d(raw, 32);
  // The response base is copied from offset 32 and leaves next behind its 16 bytes, at 48.
  d.in.SetNext(32);
  jyrGetDeviceResponse(d.in);
  EXPECT_EQ(d.in.Next(), 48u);
  EXPECT_EQ(d.At(32, 16), Words({11, 0x8CCC0005, 4, 5}));
  jyrGetCallEvent(d.in);
  EXPECT_EQ(d.in.Next(), 48u);
  Image shortMsg(36);
  shortMsg.Header(23, 4);
  Decoded s(shortMsg, 32);
  s.in.SetNext(32);
  jyrGetLineResponse(s.in);  // the response base does not fit in 36 bytes
  EXPECT_TRUE(s.in.Malformed());
}

TEST(SharedStructures, LineEventFilterSetsOnlyTheWantedElement) {
  BYTE buffer[512] = {};
  JyrWriter out(buffer, sizeof buffer);
  out.SetNext(100);
  BYTE filter[LINE_EVENT_FILTER_COUNT] = {};
  filter[7] = 1;  // bNewCallEvent
  jyrPutBoolArray(out, 40, LINE_EVENT_FILTER_COUNT, filter, LINE_EVENT_FILTER_COUNT);
  // The descriptor holds offset, size and element count: 39 elements of 4 bytes make 156. Element
  // 7 is at 100 + 28.
  EXPECT_EQ(Bytes(buffer + 40, buffer + 52), Words({100, 156, 39}));
  for (size_t i = 0; i < 39; ++i) EXPECT_EQ(WordAt(buffer, 100 + 4 * i), i == 7 ? 0xFFFFFFFFu : 0u) << i;
  EXPECT_EQ(WordAt(buffer, 100 + 28), 0xFFFFFFFFu);
}

TEST(SharedStructures, ForwardInfoArrayPutsStringsBehindTheBlock) {
  BYTE buffer[512] = {};
  JyrWriter out(buffer, sizeof buffer);
  out.SetNext(64);
  JYR_VarDataTable table(5);
  ForwardInfo entries[2];
  entries[0].FwdType = 1;
  entries[0].FwdDestn = table.AddString("100");
  entries[1].FwdType = 0;
  entries[1].FwdDestn = table.AddString("");
  jyrPutForwardInfoArray(out, 40, entries, 2, table);
  // Two 12-byte entries fill 64..87 and their strings follow at 88 and 92. The size word covers
  // entries and strings, 24 + 4 + 1 = 29, and the element size is that of an entry alone.
  EXPECT_EQ(Bytes(buffer + 40, buffer + 56), Words({64, 29, 2, 12}));
  EXPECT_EQ(Bytes(buffer + 64, buffer + 93),
            Concat({Words({1, 88, 4, 0, 92, 1}), Text("100"), Text("")}));
  EXPECT_EQ(out.Next(), 93u);
  EXPECT_STREQ(jyrForwardTypeText(4), "Forward No Answer");
  // A type without a text gives an empty string, not a null pointer.
  EXPECT_STREQ(jyrForwardTypeText(6), "");
}

TEST(SharedStructures, IntercomSpeeddialRecordAndItsItems) {
  BYTE buffer[512] = {};
  JyrWriter out(buffer, sizeof buffer);
  out.SetNext(100);
  IntercomSpeeddialInfo_t info;
  std::strcpy(info.intercomSpeeddialDN, "12");
  std::strcpy(info.intercomSpeeddialName, "ab");
  info.unicodeName[0] = u'A';
  info.unicodeName[1] = u'B';
  // The encoder takes the UTF-16 name up to this terminator but does not send it: "AB" goes out as
  // 4 bytes, count 2.
  info.unicodeName[2] = 0;
  jyrPutIntercomSpeeddialInfo(out, 40, info);
  // Size 42 is the 32-byte record plus 3 + 3 + 4 bytes of names.
  EXPECT_EQ(Bytes(buffer + 40, buffer + 52), Words({100, 42, 32}));
  EXPECT_EQ(Bytes(buffer + 100, buffer + 142),
            Concat({Words({132, 3, 135, 3, 138, 4, 2, 2}), Text("12"), Text("ab"), Bytes({'A', 0, 'B', 0})}));

  IntercomSpeeddialInfo_t empty;
  out.SetNext(200);
  jyrPutIntercomSpeeddialInfo(out, 40, empty);
  // An empty narrow string still takes one byte for its NUL, at 232 and 233. An empty UTF-16 name
  // is sent as absent, with four zero words.
  EXPECT_EQ(Bytes(buffer + 200, buffer + 232), Words({232, 1, 233, 1, 0, 0, 0, 0}));
}

TEST(SharedStructures, MediaCapabilityArray) {
  BYTE buffer[256] = {};
  JyrWriter out(buffer, sizeof buffer);
  out.SetNext(64);
  const CtiMediaCapabilityStructure caps[] = {{4, 20, 64000}, {2, 30, 8000}};
  jyrPutArray12(out, 40, caps, 2);
  // These elements contain no strings, so size is exactly 2 x 12 = 24.
  EXPECT_EQ(Bytes(buffer + 40, buffer + 56), Words({64, 24, 2, 12}));
  EXPECT_EQ(Bytes(buffer + 64, buffer + 88), Words({4, 20, 64000, 2, 30, 8000}));
}

TEST(SharedStructures, PartyInfoOutsideTheVariablePartIsNotFollowed) {
  // Fixed part 32..56; the descriptor at 44 points into the fixed part.
  Image raw(100);
  raw.Words(44, {36, 44, 44}).Header(48, 24);
  Decoded d(raw, 56);
  jyrGetPartyDNInfo(d.in, 44);
  EXPECT_FALSE(d.in.Malformed());
  // Offset 36 is below the end of the fixed part at 56. Following it would read the message's own
  // fields as a record, so the descriptor is zeroed, next stays put and the message remains valid.
  EXPECT_EQ(d.At(44, 12), Words({0, 0, 0}));
  EXPECT_EQ(d.in.Next(), 56u);
}

TEST(SharedStructures, PartyInfoWithSipUrlsAndStrings) {
  // Fixed part ends at 56; record at 56: SIP URL 1 at 100, no SIP URL 2,
  // party string "7" and voice mailbox "vm".
  Image raw(160);
  raw.Words(44, {56, 44, 44})
      .Words(56, {100, 28, 28, 0, 0, 0, 128, 2, 130, 3, 5})
      .Words(100, {133, 2, 135, 2, 5060, 1, 2})
      .Put(128, Text("7"))
      .Put(130, Text("vm"))
      .Put(133, Text("u"))
      .Put(135, Text("h"))
      .Header(48, 24);
  Decoded d(raw, 56);
  // Next starts at an unaligned 57 so that the record has to be moved to 60.
  d.in.SetNext(57);
  jyrGetPartyDNInfo(d.in, 44);
  ASSERT_FALSE(d.in.Malformed());
  EXPECT_EQ(d.At(44, 12), Words({60, 44, 44}));
  // SIP URL 1 copied behind the record at 104 with its strings at 132, 134;
  // the absent second URL takes no room; then the party string and mailbox.
  EXPECT_EQ(d.At(60, 44), Words({104, 28, 28, 0, 0, 0, 136, 2, 138, 3, 5}));
  EXPECT_EQ(d.At(104, 28), Words({132, 2, 134, 2, 5060, 1, 2}));
  EXPECT_EQ(d.At(132, 9), Concat({Text("u"), Text("h"), Text("7"), Text("vm")}));
  EXPECT_EQ(d.in.Next(), 141u);
}

TEST(SharedStructures, DeviceInfoArrayKeepsEachStringAndRefusesOverlappingRecords) {
  // One record at 60 (element size 80): name "P1", AltScript absent, type "T".
  Image raw(200);
  raw.Words(40, {60, 80, 1, 80})
      .Words(60, {150, 3, 9, 0xFFFFFFFF, 77, 0, 2, 0, 0, 0, 153, 2, 1, 2, 0, 4, 0, 0})
      .Put(150, Text("P1"))
      .Put(153, Text("T"))
      .Header(95, 24);
  Decoded d(raw, 56);
  jyrGetDeviceInfoArray(d.in, 40);
  ASSERT_FALSE(d.in.Malformed());
  // The sender's elements have 80 bytes, but the copy keeps the 72 bytes that are known here and
  // states 72 as the element size. Readers must step by the size in the parsed descriptor, not by
  // the one on the wire.
  EXPECT_EQ(d.At(40, 16), Words({56, 72, 1, 72}));
  // Strings start behind the record, 56 + 72 = 128. The absent AltScript takes no room, so the
  // type name follows the 3 bytes of "P1" at 131.
  EXPECT_EQ(d.Word(56 + 0), 128u);  // DeviceName behind the record
  EXPECT_EQ(d.At(56 + 32, 16), Words({0, 0, 131, 2}));  // AltScript absent, type name
  EXPECT_EQ(d.View().Text(d.View().ByteArrayAt(56)), "P1");

  // An element must have at least the 72 bytes that are read from it. With a smaller size, records
  // would overlap; 71 is the largest value that is refused.
  for (uint32_t elementSize : {0u, 8u, 71u}) {
    Image bad(raw);
    bad.Word(52, elementSize);
    Decoded b(bad, 56);
    jyrGetDeviceInfoArray(b.in, 40);
    EXPECT_TRUE(b.in.Malformed()) << elementSize;
  }
  Image huge(raw);
  // The word at 48 is the element count, the third word of the descriptor at 40.
  huge.Word(48, 0x04000000);  // count x 80 far past the message
  Decoded h(huge, 56);
  jyrGetDeviceInfoArray(h.in, 40);
  EXPECT_TRUE(h.in.Malformed());
}

TEST(SharedStructures, SingleDeviceInfoIsRangeChecked) {
  Image raw(140);
  raw.Words(40, {60, 72, 72}).Words(60, {132, 2}).Put(132, Text("X")).Header(131, 24);
  Decoded d(raw, 56);
  EXPECT_EQ(jyrGetDeviceInfo(d.in, 40), 0);
  // The record moves to 56 and its name to 128. The size word is worked out again and covers the
  // name, 72 + 2 = 74, although the sender had put 72.
  EXPECT_EQ(d.At(40, 12), Words({56, 74, 72}));

  Image outside(raw);
  outside.Words(40, {36, 72, 72});  // starts inside the fixed part
  Decoded o(outside, 56);
  // The -1 tells the caller that the record was left out. The message itself is not marked
  // malformed, so the caller can go on with its other fields.
  EXPECT_EQ(jyrGetDeviceInfo(o.in, 40), -1);
  EXPECT_FALSE(o.in.Malformed());
  EXPECT_EQ(o.At(40, 12), Words({0, 0, 0}));
}

TEST(SharedStructures, CapabilitiesIPv6AndCallHandles) {
  Image raw(200);
  raw.Words(32, {100, 36, 36, 137, 28, 12, 180, 16, 2, 8})
      .Words(100, {0xFFFFFFFF, 5, 0, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 3, 0})
      .Words(137, {149, 16, 5004})
      .Put(149, Bytes(16, 0xEE))
      .Words(180, {1, 2, 3, 4})
      .Header(128, 40);
  Decoded d(raw, 72);
  // An odd next shows which records are aligned and which are not.
  d.in.SetNext(73);
  jyrGetCapabilitiesInfo(d.in, 32);  // not aligned: 73
  EXPECT_EQ(d.At(32, 12), Words({73, 36, 36}));
  EXPECT_EQ(d.At(73, 36), Words({0xFFFFFFFF, 5, 0, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 3, 0}));
  // The capabilities end at 73 + 36 = 109, so the address record is aligned to 112. The 16 address
  // bytes follow its 12 bytes at 124, and the received record may itself start at an odd offset,
  // here 137.
  jyrGetIPv6Address(d.in, 44);  // aligned: 112
  EXPECT_EQ(d.At(44, 12), Words({112, 28, 12}));
  EXPECT_EQ(d.At(112, 12), Words({124, 16, 5004}));
  EXPECT_EQ(d.At(124, 16), Bytes(16, 0xEE));
  jyrGetCallHandleArray(d.in, 56);
  // The address ends at 140, which is already aligned. An element size of 8 is accepted here,
  // unlike in jyrGetArray.
  EXPECT_EQ(d.At(56, 16), Words({140, 16, 2, 8}));
  EXPECT_EQ(d.At(140, 16), Words({1, 2, 3, 4}));
  EXPECT_FALSE(d.in.Malformed());
}

TEST(SharedStructures, LineInfoRecordWithIntercomAndPickupGroup) {
  Image raw(259);
  // One 132-byte line record from 60 to 191. Word 17 starts the descriptor of the intercom record
  // at 216, whose size 37 is 32 bytes plus its strings "12" and "i".
  raw.Words(40, {60, 132, 1, 132})
      .Words(60, {200, 4, 204, 4, 0x55, 4, 0, 2, 208, 6, 3, 2, 214, 2, 0, 1, 0, 216, 37, 32, 0, 0, 0, 0, 0, 0, 0,
                  0, 0, 253, 3, 256, 3})
      .Put(200, Concat({Text("100"), Text("Bob"), Bytes({'B', 0, 'o', 0, 'b', 0}), Text("P")}))
      .Words(216, {248, 3, 251, 2, 0, 0, 0, 0})
      .Put(248, Concat({Text("12"), Text("i"), Text("77"), Text("PG")}))
      .Header(99, 24);
  Decoded d(raw, 56);
  jyrGetLineInfo(d.in, 40);
  ASSERT_FALSE(d.in.Malformed());
  const JyrMessageView v = d.View();
  EXPECT_EQ(d.At(40, 16), Words({56, 132, 1, 132}));
  // The first string lands behind the record, 56 + 132 = 188.
  EXPECT_EQ(d.At(56, 16), Words({188, 4, 192, 4}));
  EXPECT_EQ(d.At(56 + 32, 16), Words({196, 6, 3, 2}));  // aligned 16-bit name
  EXPECT_EQ(d.At(56 + 48, 8), Words({202, 2}));
  EXPECT_EQ(d.At(56 + 68, 12), Words({204, 37, 32}));   // intercom record aligned, size as received
  EXPECT_EQ(d.At(204, 8), Words({236, 3}));
  // The intercom strings end at 241, but the next string starts at 244. Room up to the next
  // multiple of four is skipped although the intercom record has no 16-bit name.
  EXPECT_EQ(d.At(56 + 116, 16), Words({244, 3, 247, 3}));
  EXPECT_EQ(v.Text(v.ByteArrayAt(56)), "100");
  EXPECT_EQ(v.Utf16(v.ArrayAt(56 + 32)), u"Bob");
  EXPECT_EQ(v.Text(v.ByteArrayAt(204 + 8)), "i");
  EXPECT_EQ(v.Text(v.ByteArrayAt(56 + 124)), "PG");
  EXPECT_EQ(d.in.Next(), 250u);
}

TEST(SharedStructures, ForwardFeatureAndAddressModeRecordsDecode) {
  // Forward array (2 elements, element size 16 on the wire) at 32, feature
  // party record at 48, device address-mode array at 60.
  Image raw(400);
  raw.Words(32, {100, 32, 2, 16})
      .Words(100, {1, 300, 4, 0, 4, 0, 0, 0})
      .Put(300, Text("100"))
      .Words(48, {140, 80, 80})
      .Words(140, {16, 1, 2, 3, 0, 304, 2, 0, 0, 306, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0})
      .Put(304, Concat({Text("P"), Text("55")}))
      .Words(60, {230, 20, 1, 20})
      .Words(230, {310, 3, 250, 4, 4})
      .Put(310, Text("SE"))
      .Word(250, 2)
      .Header(133, 44);
  Decoded d(raw, 76);
  jyrGetForwardInfoArray(d.in, 32);
  jyrGetFeaturePartyInfo(d.in, 48);
  jyrGetDeviceAddrModeArray(d.in, 60);
  ASSERT_FALSE(d.in.Malformed());
  const JyrMessageView v = d.View();
  EXPECT_EQ(d.At(32, 16), Words({76, 24, 2, 12}));
  // Entries are read 16 bytes apart on the wire and stored 12 bytes apart, dropping the fourth
  // word. The destination string follows the two stored entries, 76 + 24 = 100.
  EXPECT_EQ(d.At(76, 24), Words({1, 100, 4, 4, 0, 0}));  // second destination absent
  EXPECT_EQ(v.Text(v.ByteArrayAt(80)), "100");
  const JYR_Struct party = v.StructAt(48);
  EXPECT_EQ(party.dwSize, 80u);
  // The exact offset depends on what the forward array left in front, so only the alignment and
  // the contents are checked.
  EXPECT_EQ(party.dwOffset % 4, 0u);
  EXPECT_EQ(v.Dword(party.dwOffset), 16u);
  EXPECT_EQ(v.Text(v.ByteArrayAt(party.dwOffset + 20)), "P");
  EXPECT_EQ(v.Text(v.ByteArrayAt(party.dwOffset + 36)), "55");
  const JYR_Array modes = v.ArrayAt(60);
  EXPECT_EQ(modes.dwElementCount, 1u);
  EXPECT_EQ(v.Text(v.ByteArrayAt(modes.dwOffset)), "SE");
  // The mode descriptor follows the 8-byte name descriptor inside the element and leads to a
  // separate 4-byte record.
  const JYR_Struct mode = v.StructAt(modes.dwOffset + 8);
  EXPECT_EQ(mode.dwSize, 4u);
  EXPECT_EQ(v.Dword(mode.dwOffset), 2u);
}

// ---- round trip over randomised records ----------------------------------------
namespace {
// Characters run from '!' to '~', so there is never a NUL inside the text. That matters because
// string decoding cuts at the first NUL and the round trip would then not give back the same text.
// A length of 0 is possible.
std::string RandomText(std::mt19937& rng, size_t maxLength) {
  std::uniform_int_distribution<size_t> length(0, maxLength);
  std::uniform_int_distribution<int> ch('!', '~');
  std::string s(length(rng), ' ');
  for (char& c : s) c = static_cast<char>(ch(rng));
  return s;
}
}  // namespace

TEST(SharedStructures, RandomisedRecordsSurviveEncodeAndDecode) {
  // The fixed seed makes each run produce the same 300 rounds, so a failing round number can be
  // reproduced.
  std::mt19937 rng(20261213);
  for (int round = 0; round < 300; ++round) {
    // Fixed part: string at 32, 16-bit array at 40, DWORD array at 56,
    // forward array at 72, intercom struct at 88, IPv6 at 100, bool array at 112.
    constexpr size_t kFixedEnd = 124;
    const std::string text = RandomText(rng, 60);
    std::u16string name;
    // Adding 0x100 gives units with a non-zero high byte, so a loss or swap of either byte shows
    // up.
    for (char c : RandomText(rng, 20)) name.push_back(char16_t(c) + 0x100);
    // Between 0 and 5 elements, so empty arrays are covered too. The number of forward entries
    // below is 0 to 3, which stays within the capacity of fwdTable.
    std::vector<DWORD> dwords(rng() % 6);
    for (DWORD& w : dwords) w = rng();
    std::vector<std::string> dests(rng() % 4);
    for (std::string& s : dests) s = RandomText(rng, 30);
    IntercomSpeeddialInfo_t ic;
    // The copies are unchecked, so the maximum lengths here plus the NUL have to fit the arrays of
    // the record.
    std::strcpy(ic.intercomSpeeddialDN, RandomText(rng, 48).c_str());
    std::strcpy(ic.intercomSpeeddialName, RandomText(rng, 100).c_str());
    const std::u16string icName = u"Ic" + name.substr(0, 50);
    // The terminator is copied too, because the encoder finds the end of the name by it. The "Ic"
    // in front means this name is never empty.
    std::memcpy(ic.unicodeName, icName.c_str(), (icName.size() + 1) * 2);
    CtiIPv6Address ip;
    for (BYTE& b : ip.address) b = BYTE(rng());
    ip.port = rng() & 0xFFFF;
    BYTE flags[LINE_EVENT_FILTER_COUNT];
    for (BYTE& f : flags) f = BYTE(rng() % 2);

    BYTE buffer[JYR_MESSAGE_BUFFER_SIZE] = {};
    JyrWriter out(buffer, sizeof buffer);
    JYR_Header header(0, kFixedEnd - 32);
    jyrPutMessage(header, out);
    // Data must start behind all the descriptors. With a lower next, the first string would
    // overwrite the descriptors written later, or be overwritten by them.
    out.SetNext(kFixedEnd);
    JYR_VarDataTable table(10);
    jyrPutStringVar(out, 32, table.AddString(text.c_str()), table);
    jyrPutWordArray(out, 40, reinterpret_cast<const WORD*>(name.data()), static_cast<DWORD>(name.size()));
    jyrPutDWORDArray(out, 56, dwords.data(), static_cast<DWORD>(dwords.size()));
    JYR_VarDataTable fwdTable(5);
    std::vector<ForwardInfo> fwd(dests.size());
    for (size_t i = 0; i < dests.size(); ++i) fwd[i] = {DWORD(i), fwdTable.AddString(dests[i].c_str())};
    jyrPutForwardInfoArray(out, 72, fwd.data(), static_cast<DWORD>(fwd.size()), fwdTable);
    jyrPutIntercomSpeeddialInfo(out, 88, ic);
    jyrPutIPv6Address(out, 100, &ip);
    jyrPutBoolArray(out, 112, LINE_EVENT_FILTER_COUNT, flags, LINE_EVENT_FILTER_COUNT);
    ASSERT_EQ(jyrFinishMessage(header, out, kFixedEnd), 0u);

    // Alignment can make the parsed copy longer than the message, so its buffer is sized by the
    // helper and not by out.Next().
    std::vector<BYTE> parsed(jyrParsedBufferSizeFor(out.Next()));
    JyrParser in(buffer, out.Next(), parsed.data(), parsed.size());
    jyrGetHeader(in);
    jyrBeginFixedPart(in, kFixedEnd);
    // The descriptors are copied as received first, because each jyrGet call below reads its
    // descriptor from the parsed buffer and replaces the offset there.
    in.Copy(32, 32, kFixedEnd - 32);
    jyrGetString(in, 32);
    jyrGetArray(in, 40);
    jyrGetArray(in, 56);
    jyrGetForwardInfoArray(in, 72);
    jyrGetIntercomSpeeddialInfo(in, 88);
    jyrGetIPv6Address(in, 100);
    ASSERT_EQ(jyrFinishParsed(in, kFixedEnd), 0u) << round;

    // The view covers only what was decoded, up to in.Next(), and not the whole buffer.
    const JyrMessageView v(parsed.data(), in.Next());
    EXPECT_EQ(v.Text(v.ByteArrayAt(32)), text);
    EXPECT_EQ(v.Utf16(v.ArrayAt(40)), name);
    const JYR_Array da = v.ArrayAt(56);
    ASSERT_EQ(da.dwElementCount, dwords.size());
    for (size_t i = 0; i < dwords.size(); ++i) EXPECT_EQ(v.Dword(da.dwOffset + 4 * i), dwords[i]);
    const JYR_Array fa = v.ArrayAt(72);
    ASSERT_EQ(fa.dwElementCount, dests.size());
    // Forward entries are 12 bytes apart: the type first, then the descriptor of the destination
    // at + 4.
    for (size_t i = 0; i < dests.size(); ++i) {
      EXPECT_EQ(v.Dword(fa.dwOffset + 12 * i), i);
      EXPECT_EQ(v.Text(v.ByteArrayAt(fa.dwOffset + 12 * i + 4)), dests[i]);
    }
    const JYR_Struct is = v.StructAt(88);
    EXPECT_EQ(is.dwFixedSize, 32u);
    EXPECT_EQ(v.Text(v.ByteArrayAt(is.dwOffset)), std::string(ic.intercomSpeeddialDN));
    EXPECT_EQ(v.Text(v.ByteArrayAt(is.dwOffset + 8)), std::string(ic.intercomSpeeddialName));
    EXPECT_EQ(v.Utf16(v.ArrayAt(is.dwOffset + 16)), icName);
    const JYR_Struct ipd = v.StructAt(100);
    const JYR_ByteArray ipBytes = v.ByteArrayAt(ipd.dwOffset);
    ASSERT_EQ(ipBytes.dwSize, 16u);
    EXPECT_EQ(std::memcmp(v.Bytes(ipBytes).data(), ip.address, 16), 0);
    EXPECT_EQ(v.Dword(ipd.dwOffset + 8), ip.port);
    const JYR_Struct fl = v.StructAt(112);  // carried as received (wire offsets)
    for (size_t i = 0; i < LINE_EVENT_FILTER_COUNT; ++i)
      EXPECT_EQ(WordAt(buffer, fl.dwOffset + 4 * i), flags[i] ? 0xFFFFFFFFu : 0u);
  }
}

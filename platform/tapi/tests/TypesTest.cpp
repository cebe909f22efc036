// The TAPI structures against their public layouts, and the name tables.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/tapi/CallParamsBuilder.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/Names.h"
#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/PhoneModes.h"
#include "platform/tapi/TspiExports.h"

namespace {

using namespace halvo::tapi;

// One row of the size table. The name is kept beside the two sizes because the rows are checked by
// one shared line, which could not otherwise tell which structure failed.
struct Layout {
  const char* name;
  size_t size;
  size_t expected;
};

// The total exposes padding as well as a missing field: 324 is not a multiple of 8, so an 8-byte
// aligned member in LINECALLINFO would round its size up to at least 328. Two swapped fields of
// equal width keep the total, which is why some offsets are tested separately.
TEST(TapiTypesTest, FixedPartsHaveTheirPublicSizes) {
  const Layout layouts[] = {
      {"LINEDEVCAPS", sizeof(LINEDEVCAPS), 252},       {"LINEDEVSTATUS", sizeof(LINEDEVSTATUS), 88},
      {"LINEADDRESSCAPS", sizeof(LINEADDRESSCAPS), 228}, {"LINEADDRESSSTATUS", sizeof(LINEADDRESSSTATUS), 64},
      {"LINECALLINFO", sizeof(LINECALLINFO), 324},     {"LINECALLSTATUS", sizeof(LINECALLSTATUS), 56},
      {"LINECALLPARAMS", sizeof(LINECALLPARAMS), 176}, {"LINEFORWARD", sizeof(LINEFORWARD), 24},
      {"LINEFORWARDLIST", sizeof(LINEFORWARDLIST), 32}, {"LINEDIALPARAMS", sizeof(LINEDIALPARAMS), 16},
      {"LINEEXTENSIONID", sizeof(LINEEXTENSIONID), 16}, {"LINEGENERATETONE", sizeof(LINEGENERATETONE), 16},
      {"LINEMONITORTONE", sizeof(LINEMONITORTONE), 20}, {"PHONECAPS", sizeof(PHONECAPS), 180},
      {"PHONESTATUS", sizeof(PHONESTATUS), 104},       {"VARSTRING", sizeof(VARSTRING), 24},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports each wrong structure.
  for (const Layout& l : layouts) EXPECT_EQ(l.size, l.expected) << l.name;
}

// Comparing with a pointer's size instead of 8 keeps the test valid on 32-bit and 64-bit builds.
// The offset of 16 at the end leaves room for four 32-bit fields, so a pointer-wide handle among
// them would push dwLineDeviceID further on a 64-bit build.
TEST(TapiTypesTest, HandlesArePointerSized) {
  EXPECT_EQ(sizeof(HDRVLINE), sizeof(void*));
  EXPECT_EQ(sizeof(HDRVCALL), sizeof(void*));
  EXPECT_EQ(sizeof(HDRVPHONE), sizeof(void*));
  EXPECT_EQ(sizeof(HTAPICALL), sizeof(void*));
  EXPECT_EQ(sizeof(HPROVIDER), sizeof(void*));
  // Inside structures the line handle stays 32 bits wide.
  EXPECT_EQ(offsetof(LINECALLINFO, dwLineDeviceID), 16u);
}

TEST(TapiTypesTest, ResultNamesAndTexts) {
  EXPECT_STREQ(ResultName(LINEERR_OPERATIONFAILED), "LINEERR_OPERATIONFAILED");
  EXPECT_STREQ(ResultName(PHONEERR_RESOURCEUNAVAIL), "PHONEERR_RESOURCEUNAVAIL");
  // Zero has no name, so a caller of ResultName must expect null; ResultText falls back to the
  // number instead.
  EXPECT_EQ(ResultName(0), nullptr);
  EXPECT_EQ(ResultText(0), "0");
  // The cast makes this a negative LONG, yet an unnamed code is printed as its unsigned 32-bit
  // pattern.
  EXPECT_EQ(ResultText(static_cast<LONG>(0xC000000F)), "0xC000000F");
  EXPECT_EQ(ResultText(LINEERR_INCOMPATIBLEAPIVERSION), "LINEERR_INCOMPATIBLEAPIVERSION");
}

TEST(TapiTypesTest, MessageNamesBothWays) {
  EXPECT_STREQ(LineMessageName(LINE_CREATE), "LINE_CREATE");
  EXPECT_STREQ(LineMessageName(LINE_CALLDEVSPECIFIC), "LINE_CALLDEVSPECIFIC");
  EXPECT_STREQ(PhoneMessageName(PHONE_REMOVE), "PHONE_REMOVE");
  EXPECT_EQ(LineMessageName(999), nullptr);
  DWORD m = 0;
  // ASSERT stops the test here on a failed lookup, since m would then say nothing about the
  // message.
  ASSERT_TRUE(LineMessageFromName("LINE_NEWCALL", &m));
  EXPECT_EQ(m, 500u);
  ASSERT_TRUE(PhoneMessageFromName("PHONE_CREATE", &m));
  EXPECT_EQ(m, 20u);
  // Line and phone names are looked up apart: the name just found among the phone messages is
  // refused here.
  EXPECT_FALSE(LineMessageFromName("PHONE_CREATE", &m));
}

TEST(TapiTypesTest, CallStateAndLineStateNames) {
  // Values from the public constant lists.
  EXPECT_STREQ(CallStateName(0x00000002), "LINECALLSTATE_OFFERING");
  EXPECT_STREQ(CallStateName(0x00004000), "LINECALLSTATE_DISCONNECTED");
  EXPECT_STREQ(CallStateName(0x00008000), "LINECALLSTATE_UNKNOWN");
  // A call state is a single value, not a mask: 3 combines the bits of idle (1) and offering (2)
  // and gets no name.
  EXPECT_EQ(CallStateName(0x00000003), nullptr);
  EXPECT_EQ(CallStateName(0), nullptr);
  EXPECT_EQ(LineDevStateText(0), "0");
  EXPECT_EQ(LineDevStateText(0x00000040), "LINEDEVSTATE_INSERVICE");
  // Device states are a mask. 0x80000081 splits into 0x1, 0x80 and 0x80000000: named bits come
  // first, lowest first, and the unnamed rest follows in hex.
  EXPECT_EQ(LineDevStateText(0x80000081), "LINEDEVSTATE_OTHER|LINEDEVSTATE_OUTOFSERVICE|0x80000000");
  EXPECT_EQ(PhoneStateText(0), "0");
  EXPECT_EQ(PhoneStateText(0x00040000), "PHONESTATE_SUSPEND");
  EXPECT_EQ(PhoneStateText(0x01080020), "PHONESTATE_DISPLAY|PHONESTATE_RESUME|0x01000000");
}

// The mode beside a call state is named by that state's family of modes
// (values from the public headers' definitions).
TEST(TapiTypesTest, CallStateModesAreNamedByTheirState) {
  // The same number means different things under different states: mode 1 is NORMAL, ACTIVE or
  // STATION depending on the state beside it. Without a mode to name the text is empty, not "0" as
  // for the state masks.
  const struct {
    DWORD state;
    DWORD mode;
    const char* text;
  } cases[] = {
      {0x00004000, 0x00000020, "LINEDISCONNECTMODE_BUSY"},
      {0x00004000, 0x00000001, "LINEDISCONNECTMODE_NORMAL"},
      {0x00004000, 0x00008000, "LINEDISCONNECTMODE_TEMPFAILURE"},
      {0x00004000, 0x80000040, "LINEDISCONNECTMODE_NOANSWER|0x80000000"},
      {0x00000100, 0x00000001, "LINECONNECTEDMODE_ACTIVE"},
      {0x00000100, 0x00000002, "LINECONNECTEDMODE_INACTIVE"},
      {0x00000002, 0x00000002, "LINEOFFERINGMODE_INACTIVE"},
      {0x00000040, 0x00000001, "LINEBUSYMODE_STATION"},
      {0x00000008, 0x00000001, "LINEDIALTONEMODE_NORMAL"},
      {0x00004000, 0, ""},           // no mode
      {0x00000001, 0x00000001, ""},  // idle has no modes
      {0x00000800, 0x12345678, ""},  // conferenced: the conference call, no mode
  };
  for (const auto& c : cases) {
    // Hex output lets a failure be matched with its row; 0x4000 would otherwise appear as 16384.
    EXPECT_EQ(CallStateModeText(c.state, c.mode), c.text) << std::hex << c.state << " " << c.mode;
  }
}

TEST(TapiTypesTest, CallStructureOffsetsFollowThePublicLayout) {
  // Hand-counted DWORD positions of the public layouts.
  EXPECT_EQ(offsetof(LINECALLSTATUS, dwCallState), 12u);
  EXPECT_EQ(offsetof(LINECALLSTATUS, dwCallFeatures), 24u);
  // A size and offset pair of 8 bytes lies between the two feature fields: 24 + 4 + 8 = 36.
  EXPECT_EQ(offsetof(LINECALLSTATUS, dwCallFeatures2), 36u);
  EXPECT_EQ(offsetof(LINECALLINFO, dwCallID), 40u);
  EXPECT_EQ(offsetof(LINECALLINFO, dwCallerIDSize), 112u);
  EXPECT_EQ(offsetof(LINECALLINFO, dwCalledIDOffset), 136u);
  EXPECT_EQ(offsetof(LINECALLPARAMS, dwMediaMode), 16u);
  EXPECT_EQ(offsetof(LINECALLPARAMS, dwDevSpecificOffset), 108u);
  // The last field: 172 + 4 gives the 176 bytes of the fixed part, where the variable data begins.
  EXPECT_EQ(offsetof(LINECALLPARAMS, dwCallingPartyIDOffset), 172u);
}

TEST(TapiTypesTest, CallParamsCarryTheirVariablePartAfterTheFixedPart) {
  CallParamsBuilder b;
  b.Fixed().dwMediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
  const DWORD priority = 3;
  // The member pointers tell the builder which size and offset fields describe the appended bytes.
  // The order of the calls sets the offsets: these 4 bytes land at 176, the text after them at
  // 180.
  b.Append(&LINECALLPARAMS::dwDevSpecificSize, &LINECALLPARAMS::dwDevSpecificOffset, &priority, sizeof priority);
  b.AppendText(&LINECALLPARAMS::dwCalledPartySize, &LINECALLPARAMS::dwCalledPartyOffset, u"Ann");
  const LINECALLPARAMS* p = b.Get();
  EXPECT_EQ(p->dwTotalSize, 176u + 4 + 8);
  EXPECT_EQ(b.Size(), 188u);
  EXPECT_EQ(p->dwDevSpecificOffset, 176u);
  EXPECT_EQ(p->dwDevSpecificSize, 4u);
  EXPECT_EQ(p->dwCalledPartyOffset, 180u);
  // The size is in bytes and includes the terminator: (3 + 1) UTF-16 units of 2 bytes.
  EXPECT_EQ(p->dwCalledPartySize, 8u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(p);
  // Little-endian 3, then "Ann" and its terminator in UTF-16LE.
  const uint8_t tail[] = {3, 0, 0, 0, 'A', 0, 'n', 0, 'n', 0, 0, 0};
  // The 12 bytes compared are the whole variable part, from 176 up to the total of 188.
  EXPECT_EQ(std::memcmp(bytes + 176, tail, sizeof tail), 0);
  // SetRaw stores the offset as given, even one far beyond the structure, and appends nothing, so
  // the total stays 188.
  b.SetRaw(&LINECALLPARAMS::dwCommentSize, &LINECALLPARAMS::dwCommentOffset, 0xFFFFFFFF, 0xFFFFFFF0);
  EXPECT_EQ(b.Get()->dwCommentOffset, 0xFFFFFFF0u);
  EXPECT_EQ(b.Get()->dwTotalSize, 188u);
}

TEST(TapiTypesTest, ExportListHasSeventyInOrdinalOrder) {
  // Starting last at 0 requires the first ordinal to be 1.
  int count = 0, last = 0;
  bool ordered = true;
#define HALVO_COUNT(ordinal, name) \
  ++count;                         \
  ordered = ordered && ordinal == last + 1;    \
  last = ordinal;
  // Each list entry expands to the three statements above. A gap, repeat or swap clears ordered
  // for good: after 1, 2 an entry 4 fails against the expected 3.
  HALVO_TSPI_EXPORTS(HALVO_COUNT)
#undef HALVO_COUNT
  EXPECT_EQ(count, kTspiExportCount);
  EXPECT_TRUE(ordered);
}

}  // namespace

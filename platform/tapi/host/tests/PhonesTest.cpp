// The host's phones against the fake provider's phones: open, display, lamps,
// ring and device-specific requests read back, the structures checked against
// byte images typed from their public layouts, PHONE_CLOSE answered from the
// service thread, and every phone breach the host catches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tapi/Messages.h"
#include "platform/tapi/Names.h"
#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/PhoneModes.h"
#include "platform/tapi/PhoneStructs.h"
#include "platform/tapi/VarStruct.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "platform/tapi/host/tests/fake/FakeAccess.h"
#include "platform/tapi/host/tests/fake/FakeProviderControl.h"

namespace {

using namespace halvo::tapi;

using fake_access::kWait;

// Little-endian bytes of a list of 32-bit words, then of UTF-16 text.
std::vector<uint8_t> Image(std::initializer_list<uint32_t> words, std::u16string_view text = {}) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) {
    // Takes the lowest byte first: 206 becomes CE 00 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// Each test loads the fake with two phones and no lines unless it passes other words, so the
// journal entries it looks at come from phones.
class PhonesTest : public ::testing::Test {
 protected:
  void Start(Host& host, const char* behaviour = "lines=0 phones=2") {
    ASSERT_TRUE(host.Load(HALVO_FAKE_TSP_PATH)) << JournalText(host);
    // Set after Load and before Init, so the fake knows its phones when the host initialises it.
    fake_access::Symbol<FakeTspConfigure>(HALVO_FAKE_TSP_PATH, "FakeTsp_Configure")(behaviour);
    ASSERT_EQ(host.Init().result, 0) << JournalText(host);
  }

  void Raise(const std::string& words) {
    fake_access::Symbol<FakeTspRaisePhone>(HALVO_FAKE_TSP_PATH, "FakeTsp_RaisePhone")(words.c_str());
  }

  // Checks for a pending request first, because one refused at once has no completion to wait for.
  void Completes(Host& host, const AsyncCall& request) {
    ASSERT_TRUE(request.Pending()) << ResultText(request.result) << JournalText(host);
    EXPECT_EQ(host.WaitForCompletion(request.requestId, kWait), 0) << JournalText(host);
  }

  static size_t Count(const std::vector<JournalEntry>& entries, const std::string& exportName) {
    size_t n = 0;
    // Adds 1 for each provider call of that name; events are of another kind and are not counted.
    for (const JournalEntry& e : entries) n += e.kind == EntryKind::Call && e.exportName == exportName;
    return n;
  }
};

TEST_F(PhonesTest, DisplayLampsAndRingAreSetAndReadBack) {
  Host host;
  Start(host);
  ASSERT_EQ(host.OpenPhone(1), 0);
  auto phone = host.Phone(1);
  ASSERT_TRUE(phone.has_value());
  EXPECT_EQ(phone->phase, LinePhase::Open);
  EXPECT_NE(phone->hdPhone, nullptr);
  EXPECT_EQ(phone->version, 0x00020001u);
  EXPECT_EQ(host.OpenPhone(1), 0) << "a second open of an open phone is the host's own business";

  // Taken before the request, because the PHONE_STATE event may be journaled before the
  // completion.
  const uint64_t from = host.GetJournal().NextSeq();
  Completes(host, host.SetDisplay(1, 1, 18, u"Hello"));
  EXPECT_TRUE(host.WaitFor(EventMatch::PhoneMessage(PHONE_STATE), kWait, from).has_value()) << JournalText(host);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(host.GetDisplay(1, &bytes), 0);
  VARSTRING display;
  std::memcpy(&display, bytes.data(), sizeof display);
  // Two rows of 20 characters at two bytes each make 80. The copy below uses this size to fill a
  // text of 40 characters, so a larger value must stop the test here.
  ASSERT_EQ(display.dwStringSize, 80u);
  std::u16string text(40, u' ');
  std::memcpy(text.data(), bytes.data() + display.dwStringOffset, display.dwStringSize);
  // Row 1, column 18 is position 1 * 20 + 18 = 38. Of the 40 positions only 38 and 39 are left, so
  // "He" fits and "llo" is lost.
  EXPECT_EQ(text, std::u16string(38, u' ') + u"He") << "text is cut at the display's end";

  Completes(host, host.SetLamp(1, 3, PHONELAMPMODE_FLASH));
  DWORD mode = 0;
  EXPECT_EQ(host.GetLamp(1, 3, &mode), 0);
  EXPECT_EQ(mode, PHONELAMPMODE_FLASH);
  EXPECT_EQ(host.GetLamp(1, 4, &mode), 0);
  EXPECT_EQ(mode, PHONELAMPMODE_OFF);
  // The fake's phones have ten lamps, numbered 0 to 9, so 10 is the first id out of range.
  EXPECT_EQ(host.GetLamp(1, 10, &mode), PHONEERR_INVALBUTTONLAMPID);
  // A lamp takes one mode at a time, so two mode bits together are refused at once and nothing is
  // left pending.
  EXPECT_EQ(host.SetLamp(1, 3, PHONELAMPMODE_FLASH | PHONELAMPMODE_WINK).result, PHONEERR_INVALLAMPMODE);

  // Starts at 7 so that the 0 expected below must have been written by the call.
  DWORD ring = 7, volume = 0;
  EXPECT_EQ(host.GetRing(1, &ring, &volume), 0);
  EXPECT_EQ(ring, 0u);
  EXPECT_EQ(volume, 0x8000u);
  EXPECT_EQ(host.SetPhoneStatusMessages(1, PHONESTATE_DISPLAY, 0, 0), 0);

  DWORD params = 42;
  Completes(host, host.PhoneDevSpecific(1, &params, sizeof params));
  // The same block with a length of 2 in place of its full size is refused at once, so no
  // completion follows.
  EXPECT_EQ(host.PhoneDevSpecific(1, &params, 2).result, PHONEERR_INVALPARAM);

  // Every call and event above is in the phone's journal, none in the other's.
  const auto journal = host.PhoneJournal(1);
  // The refused SetLamp counts as well, which shows that the bad mode went to the provider and was
  // not stopped by the host. The same goes for the third GetLamp, with lamp 10.
  EXPECT_EQ(Count(journal, "TSPI_phoneSetLamp"), 2u);
  EXPECT_EQ(Count(journal, "TSPI_phoneGetLamp"), 3u);
  EXPECT_TRUE(host.PhoneJournal(0).empty());

  EXPECT_EQ(host.ClosePhone(1), 0);
  EXPECT_FALSE(host.Phone(1).has_value());
  EXPECT_EQ(host.Unload(), true);
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(PhonesTest, PhoneCapsMatchTheirByteImages) {
  Host host;
  Start(host);
  // The length is given because a plain literal would end at the first zero. Twelve characters and
  // the terminator make 13, or 26 bytes.
  const std::u16string name(u"Fake phone 0\0", 13);
  // PHONECAPS: 45 words, then the name (26 bytes) at offset 180.
  const auto fitting = Image({206, 206, 206, 0, 0, 0, 0, 0x700, 26, 180, 3, 0x001000E0, 0, 0, 0, 0, 0, 0, 2, 20, 3, 10,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00810604, 0, 0, 0, 0, 0, 0},
                             name);
  struct Case {
    DWORD size;
    LONG result;
    std::vector<uint8_t> image;  // empty: not compared
  };
  // Needed size stays 206 while used size is 180, and the name's size and offset are both 0. A
  // caller learns from this how large a buffer to bring.
  auto fixedOnly = Image({180, 206, 180, 0, 0, 0, 0, 0x700, 0, 0, 3, 0x001000E0, 0, 0, 0, 0, 0, 0, 2, 20, 3, 10,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00810604, 0, 0, 0, 0, 0, 0});
  auto oneShort = fixedOnly;
  // The 25 bytes after the fixed part stay zero, because a name that does not fit whole is left
  // out whole.
  oneShort.resize(205, 0);
  // Total size is the first word, and 205 fits in its lowest byte, so changing one byte is enough.
  oneShort[0] = 205;
  const Case cases[] = {
      {206, 0, fitting},                          // exactly fitting: the name comes with it
      {205, 0, oneShort},                         // one byte short of the name: sizes only
      {180, 0, fixedOnly},                        // the fixed part alone
      {179, PHONEERR_STRUCTURETOOSMALL, {}},      // too small for the fixed part
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(host.GetPhoneDevCaps(0, &bytes, c.size), c.result);
    if (!c.image.empty()) {
      EXPECT_EQ(bytes, c.image);
    }
  }
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(PhonesTest, PhoneStatusMatchesItsByteImage) {
  Host host;
  Start(host);
  ASSERT_EQ(host.OpenPhone(0), 0);
  // Waits for the completion, so the status read below already has lamp 1 lit; it is the 4 in the
  // second lamp word.
  Completes(host, host.SetLamp(0, 1, PHONELAMPMODE_STEADY));
  // PHONESTATUS: 26 words, then ten lamp modes at offset 104.
  const auto image = Image({144, 144, 144, 1, 1, 0, 0, 0x8000, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 104, 0, 0, 0, 0,
                            0x204,
                            // the lamps
                            0, 4, 0, 0, 0, 0, 0, 0, 0, 0});
  std::vector<uint8_t> bytes;
  ASSERT_EQ(host.GetPhoneStatus(0, &bytes, 144), 0);
  EXPECT_EQ(bytes, image);
  // The fixed part is 26 words, or 104 bytes, so 103 is one too few, while 104 gives the fixed
  // part without its lamps.
  EXPECT_EQ(host.GetPhoneStatus(0, &bytes, 103), PHONEERR_STRUCTURETOOSMALL);
  ASSERT_EQ(host.GetPhoneStatus(0, &bytes, 104), 0);
  PHONESTATUS fixed;
  std::memcpy(&fixed, bytes.data(), sizeof fixed);
  // Still names the full size, 104 + 10 * 4 = 144, although only 104 bytes were used.
  EXPECT_EQ(fixed.dwNeededSize, 144u);
  EXPECT_EQ(fixed.dwUsedSize, 104u);
  EXPECT_EQ(fixed.dwLampModesSize, 0u);
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(PhonesTest, MembersForPhonesTheHostDoesNotHoldAreRefusedWithoutAProviderCall) {
  Host host;
  Start(host);
  const uint64_t from = host.GetJournal().NextSeq();
  DWORD mode = 0, volume = 0;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(host.GetLamp(0, 0, &mode), PHONEERR_INVALPHONEHANDLE);
  EXPECT_EQ(host.GetRing(0, &mode, &volume), PHONEERR_INVALPHONEHANDLE);
  EXPECT_EQ(host.GetPhoneStatus(0, &bytes), PHONEERR_INVALPHONEHANDLE);
  EXPECT_EQ(host.GetDisplay(0, &bytes), PHONEERR_INVALPHONEHANDLE);
  EXPECT_EQ(host.SetDisplay(0, 0, 0, u"x").result, PHONEERR_INVALPHONEHANDLE);
  EXPECT_EQ(host.SetLamp(0, 0, PHONELAMPMODE_OFF).result, PHONEERR_INVALPHONEHANDLE);
  EXPECT_EQ(host.ClosePhone(0), PHONEERR_INVALPHONEHANDLE);
  for (const JournalEntry& e : host.Entries()) {
    // Entries from loading and initialising come before from and are passed over. The ten
    // characters compared are the length of "TSPI_phone".
    if (e.seq >= from) {
      EXPECT_NE(e.exportName.substr(0, 10), "TSPI_phone") << Describe(e);
    }
  }
  // Placed after the loop because an open does reach the provider, and its entry would fail the
  // check above.
  EXPECT_EQ(host.OpenPhone(5), PHONEERR_BADDEVICEID);
  EXPECT_FALSE(host.Phone(5).has_value());
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(PhonesTest, PhoneCloseFromTheProviderIsAnsweredWithThePhoneCloseFromTheServiceThread) {
  Host host;
  Start(host);
  ASSERT_EQ(host.OpenPhone(0), 0);
  ASSERT_EQ(host.OpenPhone(1), 0);
  Raise("close-phone 0");
  // The inner wait finds the PHONE_CLOSE event, and the outer one takes the first provider call
  // from that point on. The close must therefore be the next call made, not just one that comes
  // sometime later.
  auto closed = host.WaitFor(EventMatch::Of(EntryKind::Call, std::nullopt, std::nullopt), kWait,
                             host.WaitFor(EventMatch::PhoneMessage(PHONE_CLOSE), kWait)->seq);
  ASSERT_TRUE(closed.has_value()) << JournalText(host);
  EXPECT_EQ(closed->exportName, "TSPI_phoneClose");
  EXPECT_EQ(closed->phoneDevice, 0u);
  // Closing from the service thread keeps the host from calling back into the provider on the
  // thread that raised the event.
  EXPECT_NE(closed->threadName.find("service"), std::string::npos) << Describe(*closed);
  EXPECT_FALSE(host.Phone(0).has_value());
  // The other phone is still open, and is closed before the provider shuts down.
  EXPECT_TRUE(host.Phone(1).has_value());
  host.Shutdown();
  // Phone 1 was never closed by the test, so this one close is the shutdown's own.
  EXPECT_EQ(Count(host.PhoneJournal(1), "TSPI_phoneClose"), 1u);
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(PhonesTest, ARequestStillPendingWhenItsPhoneClosesIsABreach) {
  Host host;
  // With lamp-pending the fake accepts the lamp request and leaves it uncompleted, so it is still
  // open when the phone closes.
  Start(host, "lines=0 phones=2 lamp-pending");
  ASSERT_EQ(host.OpenPhone(0), 0);
  ASSERT_EQ(host.OpenPhone(1), 0);
  const AsyncCall lamp = host.SetLamp(0, 1, PHONELAMPMODE_STEADY);
  ASSERT_TRUE(lamp.Pending()) << JournalText(host);
  EXPECT_EQ(host.ClosePhone(1), 0);  // another phone's close leaves it be
  EXPECT_TRUE(NoBreach(host));
  EXPECT_EQ(host.ClosePhone(0), 0);
  const auto breaches = host.Breaches();
  ASSERT_EQ(breaches.size(), 1u) << JournalText(host);
  EXPECT_EQ(breaches[0].breach, BreachKind::PendingAtClose);
  EXPECT_EQ(breaches[0].phoneDevice, 0u);
  host.Unload();
  // The request was reported when its phone closed, and unloading must not report it again.
  EXPECT_EQ(host.Breaches().size(), 1u) << JournalText(host);
}

TEST_F(PhonesTest, EventsForPhonesNotOpenAreBreaches) {
  struct Case {
    const char* name;
    bool closeFirst;
    std::string event;  // after "event "; HT stands for the phone's htPhone
  };
  const Case cases[] = {
      {"a handle the host never gave", false, "0x1234 18 0x20 0 0"},
      {"a phone closed", true, "HT 18 0x20 0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    Start(host);
    ASSERT_EQ(host.OpenPhone(0), 0);
    std::string event = c.event;
    // Done before the close below, because Phone finds nothing afterwards. The handle goes in as a
    // decimal number, and substr(2) drops the letters HT.
    if (event.rfind("HT", 0) == 0) event = std::to_string(host.Phone(0)->htPhone) + event.substr(2);
    if (c.closeFirst) {
      ASSERT_EQ(host.ClosePhone(0), 0);
    }
    // A phone still open lends its procedure; when closed the fake keeps it.
    Raise("event " + event);
    auto breach = host.WaitFor(EventMatch::AnyBreach(), kWait);
    ASSERT_TRUE(breach.has_value()) << JournalText(host);
    // A phone once open and a handle never given are reported alike, as UnknownPhone.
    EXPECT_EQ(breach->breach, BreachKind::UnknownPhone) << Describe(*breach);
    host.Unload();
  }
}

TEST_F(PhonesTest, AStatusWrittenPastItsBufferIsABreach) {
  Host host;
  Start(host, "lines=0 phones=1 phonestatus-overrun");
  ASSERT_EQ(host.OpenPhone(0), 0);
  std::vector<uint8_t> bytes;
  // A size of 200 is more than the 144 bytes a full status needs, so the breach cannot come from a
  // buffer too small for the lamps.
  host.GetPhoneStatus(0, &bytes, 200);
  ASSERT_EQ(host.Breaches().size(), 1u) << JournalText(host);
  EXPECT_EQ(host.Breaches()[0].breach, BreachKind::StructureMisfilled);
  EXPECT_EQ(host.Breaches()[0].phoneDevice, 0u);
}

TEST_F(PhonesTest, ButtonPressesReachTheirPhonesJournal) {
  Host host;
  Start(host);
  ASSERT_EQ(host.OpenPhone(1), 0);
  // The first number is the phone and the second the button, which comes back as param1.
  Raise("button 1 4 2");
  auto button = host.WaitFor(EventMatch::PhoneMessage(PHONE_BUTTON), kWait);
  ASSERT_TRUE(button.has_value()) << JournalText(host);
  EXPECT_EQ(button->phoneDevice, 1u);
  EXPECT_EQ(button->param1, 4u);
  EXPECT_EQ(button->param3, PHONEBUTTONSTATE_DOWN);
  EXPECT_TRUE(NoBreach(host));
}

}  // namespace

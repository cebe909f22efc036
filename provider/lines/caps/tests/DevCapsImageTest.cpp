// The line's prepared LINEDEVCAPS image: kept while nothing it holds changes,
// and rebuilt after a change of any one of its inputs, giving the bytes a
// structure filled afresh gives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/ReadSections.h"
#include "provider/cti/session/events/LineEventObjects.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/VarStruct.h"
#include "provider/lines/caps/LineCapsWriters.h"
#include "provider/lines/caps/tests/ByteImage.h"
#include "provider/lines/tests/LineTestFakes.h"

namespace {

using halvo::caps::test::Buffer;

constexpr DWORD kHighest = 0x000B0000;

// A device that counts the changes of its values, as the provider's does.
class CountingDevice : public halvo::test::FakeLineDevice {
 public:
  bool GetLineCapsValues(LineDeviceCapsValues* values) const override {
    values->locale = locale.load();
    values->ipV4Addr = ipV4.load();
    values->activeIpAddrMode = 1;
    return true;
  }
  DWORD GetDNDOption() const override { return dndOption.load(); }
  uint64_t GetCapsGeneration() const override { return generation.load(); }
  void Change(const std::function<void()>& write) {
    write();
    ++generation;
  }
  std::atomic<DWORD> locale{1}, ipV4{0x0100007F}, dndOption{0};
  std::atomic<uint64_t> generation{1};
};

// A device that keeps its open mode and capability generation in the state it
// shares with its lines, as the provider's does.
class SharingDevice : public CountingDevice {
 public:
  SharingDevice() { state->openMode = kCtiOpenModeFirstParty; }
  ~SharingDevice() override { state->gone = true; }
  DWORD GetCtiOpenMode() const override { return state->openMode.load(); }
  uint64_t GetCapsGeneration() const override { return state->capsGeneration.load(); }
  std::shared_ptr<const LineDeviceState> GetLineDeviceState() const override { return state; }
  void ChangeOpenMode(DWORD mode) {
    state->openMode = mode;
    ++state->capsGeneration;
  }
  const std::shared_ptr<LineDeviceState> state = std::make_shared<LineDeviceState>();
};

class SettingProvider : public halvo::test::FakeLineProvider {
 public:
  DWORD GetBlockDynamicDevCapsData() override { return devCapsBlock.load(); }
  std::atomic<DWORD> devCapsBlock{0};
};

// A line of a CTI port, its counting device and the provider.
class ImageRig {
 public:
  explicit ImageRig(std::shared_ptr<CountingDevice> owner = std::make_shared<CountingDevice>())
      : device(std::move(owner)) {
    provider.lineList = &list;
    list.Init(&provider, nullptr);
    device->type = 72;
    device->name = "PORT7";
    LineAttributes a;
    a.dn = "4007";
    a.permLineId = 0x27;
    a.maxNumCalls = 2;
    a.partition = "P1";
    a.lineText = "Desk";
    line = list.AddLine(device, a, false);
    if (!line) std::abort();
  }

  LineProviderTextsSource Texts() {
    LineProviderTextsSource source;
    source.stamp = textsStamp;
    source.make = [this] {
      ++textsMade;
      return LineProviderTexts{"", "1.0", serverVersion, true};
    };
    return source;
  }
  // What the line answers now from its image.
  std::vector<uint32_t> FromImage() {
    auto buffer = Buffer(2048);
    EXPECT_EQ(line->GetDevCaps(0x20000, kHighest, reinterpret_cast<LINEDEVCAPS*>(buffer.data()), Texts()), 0);
    return buffer;
  }
  // What a structure filled afresh holds.
  std::vector<uint32_t> Afresh() {
    auto buffer = Buffer(2048);
    EXPECT_EQ(line->GetDevCaps(0x20000, kHighest, reinterpret_cast<LINEDEVCAPS*>(buffer.data()),
                               LineProviderTexts{"", "1.0", serverVersion, true}),
              0);
    return buffer;
  }

  // The line's LINEADDRESSCAPS from its image, and filled afresh.
  std::vector<uint32_t> AddressFromImage(DWORD version, size_t bytes = 1024) {
    auto buffer = Buffer(bytes);
    EXPECT_EQ(line->GetAddressCaps(0, 0x20000, version, reinterpret_cast<LINEADDRESSCAPS*>(buffer.data()), Texts()), 0);
    return buffer;
  }
  std::vector<uint32_t> AddressAfresh(DWORD version, size_t bytes = 1024) {
    auto buffer = Buffer(bytes);
    EXPECT_EQ(line->GetAddressCaps(0, 0x20000, version, reinterpret_cast<LINEADDRESSCAPS*>(buffer.data()),
                                   LineProviderTexts{"", "1.0", serverVersion, true}),
              0);
    return buffer;
  }

  SettingProvider provider;
  std::shared_ptr<CountingDevice> device;
  CQuenfelTSPLineList list;
  std::shared_ptr<CQuenfelTSPLine> line;
  uint64_t textsStamp = 1;
  std::string serverVersion = "15.0";
  int textsMade = 0;
};

CtiLineIntercomData SpeedDial(const char* dn) {
  CtiLineIntercomData event;
  std::strcpy(event.configured.intercomSpeeddialDN, dn);
  std::strcpy(event.current.intercomSpeeddialDN, dn);
  return event;
}

TEST(DevCapsImageTest, KeptWhileNothingChanges) {
  ImageRig t;
  const auto first = t.FromImage();
  EXPECT_EQ(t.textsMade, 1);
  EXPECT_EQ(t.FromImage(), first);
  EXPECT_EQ(t.textsMade, 1);
  EXPECT_EQ(first, t.Afresh());
}

TEST(DevCapsImageTest, EachInputChangeGivesTheNewBytes) {
  struct Case {
    const char* input;
    std::function<void(ImageRig&)> change;
  };
  const Case cases[] = {
      {"max calls", [](ImageRig& t) { t.line->UpdateMaxNumCalls(5); }},
      {"busy trigger", [](ImageRig& t) { t.line->UpdateBusyTrigger(3); }},
      {"line info value", [](ImageRig& t) { t.line->UpdateLineInfoValue(9); }},
      {"line text", [](ImageRig& t) { t.line->UpdateLineText("Front desk"); }},
      {"line text unicode", [](ImageRig& t) { t.line->UpdateLineTextUnicode(u"Front"); }},
      {"voice mail pilot", [](ImageRig& t) { t.line->UpdateVoiceMailPilotDN("8001"); }},
      {"record type", [](ImageRig& t) { t.line->SetRecordType(2); }},
      {"pickup group number", [](ImageRig& t) { t.line->SetPickupGroupNumber("55"); }},
      {"pickup group partition", [](ImageRig& t) { t.line->SetPickupGroupPartition("PG"); }},
      {"media per call", [](ImageRig& t) {
         t.device->type = 73;  // a route point: its media registration shows in the capabilities
         t.device->Change([] {});
         t.FromImage();
         t.line->SetMediaRegisteredPerCall(true);
       }},
      {"speed dial event", [](ImageRig& t) { t.line->LineIntercomSpeeddialChangedEvent(SpeedDial("2001")); }},
      {"in-service speed dial", [](ImageRig& t) { t.line->InServiceIntercomRefresh(SpeedDial("2002")); }},
      {"device locale", [](ImageRig& t) { t.device->Change([&] { t.device->locale = 7; }); }},
      {"device address", [](ImageRig& t) { t.device->Change([&] { t.device->ipV4 = 0x0200007F; }); }},
      {"device do-not-disturb option", [](ImageRig& t) { t.device->Change([&] { t.device->dndOption = 1; }); }},
      {"device open mode", [](ImageRig& t) {
         t.device->Change([&] { t.device->ctiOpenMode = kCtiOpenModeThirdParty; });
       }},
      {"provider encoding", [](ImageRig& t) { t.provider.devCapsBlock = 1; }},
      {"server version", [](ImageRig& t) {
         t.serverVersion = "16.0";
         ++t.textsStamp;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ImageRig t;
    const auto before = t.FromImage();
    c.change(t);
    const auto after = t.FromImage();
    EXPECT_NE(after, before);
    EXPECT_EQ(after, t.Afresh());
  }
}

// A device that shares its state: the line reads its open mode and the
// image's key from that state, and a destroyed device reads as none.
TEST(DevCapsImageTest, SharedDeviceStateKeepsAndRenewsTheImage) {
  auto sharing = std::make_shared<SharingDevice>();
  ImageRig t(sharing);
  const auto first = t.FromImage();
  EXPECT_EQ(t.FromImage(), first);
  EXPECT_EQ(t.textsMade, 1);
  EXPECT_EQ(t.line->GetDeviceCtiOpenMode(), kCtiOpenModeFirstParty);

  sharing->ChangeOpenMode(kCtiOpenModeThirdParty);
  EXPECT_EQ(t.line->GetDeviceCtiOpenMode(), kCtiOpenModeThirdParty);
  const auto third = t.FromImage();
  EXPECT_EQ(t.textsMade, 2);
  EXPECT_NE(third, first);
  EXPECT_EQ(third, t.Afresh());

  sharing.reset();
  t.device.reset();  // the device is gone; the line stays on the list
  EXPECT_EQ(t.line->GetDeviceCtiOpenMode(), kCtiOpenModeNotOpen);
  const auto without = t.FromImage();
  EXPECT_NE(without, third);
  EXPECT_EQ(without, t.Afresh());
}

TEST(DevCapsImageTest, UntrackedDeviceIsReadEveryTime) {
  ImageRig t;
  auto plain = std::make_shared<halvo::test::FakeLineDevice>();
  LineAttributes a;
  a.dn = "4008";
  a.permLineId = 0x28;
  auto other = t.list.AddLine(plain, a, false);
  ASSERT_TRUE(other);
  auto buffer = Buffer(2048);
  ASSERT_EQ(other->GetDevCaps(0x20000, 0, reinterpret_cast<LINEDEVCAPS*>(buffer.data()), t.Texts()), 0);
  const auto before = buffer;
  plain->name = "SEP0000000FF";  // the line's name shows its device's
  ASSERT_EQ(other->GetDevCaps(0x20000, 0, reinterpret_cast<LINEDEVCAPS*>(buffer.data()), t.Texts()), 0);
  EXPECT_NE(buffer, before);
}

// Readers on TSPI threads while the event thread changes the line: every
// answer is one of the line's states, never a mix.
TEST(DevCapsImageTest, ReadersWhileTheLineChanges) {
  ImageRig t;
  const auto a = t.Afresh();
  t.line->UpdateLineText("Other text");
  const auto b = t.Afresh();
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto buffer = Buffer(2048);
        LineProviderTextsSource source;
        source.stamp = 1;
        source.make = [] { return LineProviderTexts{"", "1.0", "15.0", true}; };
        if (t.line->GetDevCaps(0x20000, kHighest, reinterpret_cast<LINEDEVCAPS*>(buffer.data()), source) != 0 ||
            (buffer != a && buffer != b)) {
          ++mixed;
        }
      }
    });
  }
  for (int i = 0; i < 2000; ++i) t.line->UpdateLineText(i % 2 == 0 ? "Desk" : "Other text");
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mixed.load(), 0);
}

// The lock-free way (no lock, no reference on the line): the line of the id
// answers from its published image exactly as the locked way does, and only
// while the image is current; a line taken off the list answers nothing.
TEST(DevCapsImageTest, PublishedImageAnswersOnlyWhileCurrent) {
  ImageRig t;
  constexpr DWORD kId = 40;
  t.line->SetTAPIDeviceID(kId);
  t.list.AddToTapiLineDeviceIdMap(kId, t.line);
  auto copy = [&](uint64_t stamp, std::vector<uint32_t>* out) {
    auto buffer = Buffer(2048);
    LONG result = -1;
    const halvo::sync::ReadSections::Section section(halvo::sync::ProviderReadSections());
    const bool answered = t.list.CopyPublishedDevCaps(kId, stamp, kHighest,
                                                      reinterpret_cast<LINEDEVCAPS*>(buffer.data()), &result);
    if (answered) {
      EXPECT_EQ(result, 0);
    }
    *out = buffer;
    return answered;
  };
  std::vector<uint32_t> copied;
  EXPECT_FALSE(copy(t.textsStamp, &copied));  // no image yet
  const auto first = t.FromImage();
  ASSERT_TRUE(copy(t.textsStamp, &copied));
  EXPECT_EQ(copied, first);
  EXPECT_FALSE(copy(t.textsStamp + 1, &copied));  // other texts
  t.line->UpdateLineText("Front desk");
  EXPECT_FALSE(copy(t.textsStamp, &copied));  // the line changed
  const auto second = t.FromImage();
  ASSERT_TRUE(copy(t.textsStamp, &copied));
  EXPECT_EQ(copied, second);
  EXPECT_NE(second, first);
  t.device->Change([&] { t.device->locale = 7; });
  EXPECT_FALSE(copy(t.textsStamp, &copied));  // the device changed
  t.FromImage();
  LONG result = 0;
  {
    const halvo::sync::ReadSections::Section section(halvo::sync::ProviderReadSections());
    EXPECT_FALSE(t.list.CopyPublishedDevCaps(kId, t.textsStamp, kHighest, nullptr, &result));
  }
  t.list.RemoveLine(t.line, false);
  EXPECT_FALSE(copy(t.textsStamp, &copied));
}

// Lock-free readers while the line changes, its image is rebuilt and the
// line finally leaves the list: each answer is one of the line's states, and
// no replaced image or removed line is read after it went (the sanitizer
// builds see that).
TEST(DevCapsImageTest, LockFreeReadersWhileTheLineChangesAndGoes) {
  auto t = std::make_unique<ImageRig>();
  constexpr DWORD kId = 41;
  t->line->SetTAPIDeviceID(kId);
  t->list.AddToTapiLineDeviceIdMap(kId, t->line);
  const auto a = t->FromImage();
  t->line->UpdateLineText("Other text");
  const auto b = t->FromImage();
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, answered{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto buffer = Buffer(2048);
        LONG result = 0;
        const halvo::sync::ReadSections::Section section(halvo::sync::ProviderReadSections());
        if (!t->list.CopyPublishedDevCaps(kId, 1, kHighest, reinterpret_cast<LINEDEVCAPS*>(buffer.data()), &result)) {
          continue;
        }
        ++answered;
        if (result != 0 || (buffer != a && buffer != b)) ++mixed;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    t->line->UpdateLineText(i % 2 == 0 ? "Desk" : "Other text");
    t->FromImage();
  }
  std::weak_ptr<CQuenfelTSPLine> gone = t->line;
  t->list.RemoveLine(t->line, false);
  t->line.reset();
  EXPECT_TRUE(gone.expired());
  stop = true;
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(mixed.load(), 0);
}

// The prepared image gives what filling every field in place gives, for every
// line kind, tier and encoding, in a buffer one byte short of the complete
// structure, exactly fitting and larger; the caller's bytes behind what was
// written stay as they were.
TEST(DevCapsImageTest, ImageAndInPlaceFillAgreeAtEverySize) {
  using halvo::caps::LineKind;
  halvo::caps::LineCapsSource line;
  line.dn = "1001";
  line.deviceName = "SEP0001";
  line.permanentLineId = 0x1234;
  line.deviceType = 72;
  line.openMode = 1;
  line.maxCalls = 4;
  line.instanceSuffix = "2";
  line.productVersion = "14.1.0";
  line.serverVersion = "15.0(1)";
  line.ext.partition = "P1";
  line.ext.speedDialDb = {"2001", "Reception", u"Reception"};
  line.ext.lineText = "Desk";
  line.ext.hasDevice = true;
  line.ext.device.valid = true;
  line.ext.device.dndOption = 1;
  for (const LineKind kind : {LineKind::Ordinary, LineKind::Intercom, LineKind::ParkDn, LineKind::PickupGroup}) {
    for (const DWORD encoding : {0u, halvo::caps::kDevCapsDataOnly}) {
      for (const DWORD version : halvo::caps::kDevCapsTierVersions) {
        SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " encoding " << encoding << " version 0x"
                                        << std::hex << version);
        line.kind = kind;
        line.ext.intercom = kind == LineKind::Intercom;
        line.ext.hasDevice = !halvo::caps::IsParkOrPickup(kind);
        line.ext.blockDynamicDevCapsData = encoding;
        const halvo::caps::PreparedDevCaps prepared = halvo::caps::PrepareDevCaps(line);
        auto probe = Buffer(sizeof(VARSTRUCTHEADER));
        ASSERT_EQ(halvo::caps::GetDevCaps(prepared, version, reinterpret_cast<LINEDEVCAPS*>(probe.data())),
                  LINEERR_STRUCTURETOOSMALL);
        const DWORD needed = reinterpret_cast<const LINEDEVCAPS*>(probe.data())->dwNeededSize;
        for (const DWORD size : {needed - 1, needed, needed + 64}) {
          auto image = Buffer(size);
          auto inPlace = Buffer(size);
          const LONG a = halvo::caps::GetDevCaps(prepared, version, reinterpret_cast<LINEDEVCAPS*>(image.data()));
          const LONG b = halvo::caps::FillDevCaps(prepared, version, reinterpret_cast<LINEDEVCAPS*>(inPlace.data()));
          EXPECT_EQ(a, b) << size;
          EXPECT_EQ(image, inPlace) << size;
          const auto* caps = reinterpret_cast<const LINEDEVCAPS*>(image.data());
          EXPECT_EQ(caps->dwNeededSize, needed) << size;
          if (size >= needed) {
            EXPECT_EQ(caps->dwUsedSize, needed);
          } else {
            EXPECT_LT(caps->dwUsedSize, needed);
          }
        }
      }
    }
  }
}

TEST(DevCapsImageTest, AddressCapsFromTheImageFollowEveryChange) {
  struct Case {
    const char* input;
    std::function<void(ImageRig&)> change;
  };
  const Case cases[] = {
      {"nothing", [](ImageRig&) {}},
      {"TAPI device id", [](ImageRig& t) { t.line->SetTAPIDeviceID(12); }},
      {"max calls", [](ImageRig& t) { t.line->UpdateMaxNumCalls(5); }},
      {"device type", [](ImageRig& t) { t.device->Change([&] { t.device->type = 73; }); }},
      {"media per call", [](ImageRig& t) {
         t.device->Change([&] { t.device->type = 73; });
         t.AddressFromImage(0);
         t.line->SetMediaRegisteredPerCall(true);
       }},
  };
  for (const Case& c : cases) {
    for (const DWORD version : {0x0u, 0x50000u, kHighest}) {
      SCOPED_TRACE(testing::Message() << c.input << " version 0x" << std::hex << version);
      ImageRig t;
      const auto before = t.AddressFromImage(version);
      c.change(t);
      EXPECT_EQ(t.AddressFromImage(version), t.AddressAfresh(version));
      if (std::string(c.input) != "nothing") {
        EXPECT_NE(t.AddressFromImage(version), before);
      }
    }
  }
  // Sizes: too small for the fixed part, for the texts, exact and larger.
  ImageRig t;
  auto probe = Buffer(sizeof(VARSTRUCTHEADER));
  ASSERT_EQ(t.line->GetAddressCaps(0, 0x20000, kHighest, reinterpret_cast<LINEADDRESSCAPS*>(probe.data()), t.Texts()),
            LINEERR_STRUCTURETOOSMALL);
  const DWORD needed = reinterpret_cast<const LINEADDRESSCAPS*>(probe.data())->dwNeededSize;
  for (const DWORD size : {DWORD(sizeof(LINEADDRESSCAPS) - 1), needed - 1, needed, needed + 64}) {
    SCOPED_TRACE(size);
    t.AddressFromImage(kHighest);  // the image is there
    auto image = Buffer(size), afresh = Buffer(size);
    const LONG a = t.line->GetAddressCaps(0, 0x20000, kHighest, reinterpret_cast<LINEADDRESSCAPS*>(image.data()),
                                          t.Texts());
    const LONG b = t.line->GetAddressCaps(0, 0x20000, kHighest, reinterpret_cast<LINEADDRESSCAPS*>(afresh.data()),
                                          LineProviderTexts{"", "1.0", t.serverVersion, true});
    EXPECT_EQ(a, b);
    EXPECT_EQ(image, afresh);
    EXPECT_EQ(reinterpret_cast<const LINEADDRESSCAPS*>(image.data())->dwNeededSize, needed);
  }
  auto any = Buffer(1024);
  EXPECT_EQ(t.line->GetAddressCaps(1, 0x20000, 0, reinterpret_cast<LINEADDRESSCAPS*>(any.data()), t.Texts()),
            LINEERR_INVALADDRESSID);
  EXPECT_EQ(t.line->GetAddressCaps(0, 0x20000, 0, nullptr, t.Texts()), LINEERR_OPERATIONFAILED);
}

}  // namespace

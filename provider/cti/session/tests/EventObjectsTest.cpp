// Event objects of the provider, device, line and call scopes, built through
// the receive thread's routing from messages laid out by hand.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/memory/tests/WipeSpy.h"
#include "provider/cti/session/events/CallEventObjects.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/cti/session/events/LineEventObjects.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/session/events/ProviderEventObjects.h"
#include "provider/cti/session/events/TransferConferenceEventObjects.h"
#include "provider/cti/session/tests/ObjectTestUtil.h"
#include "provider/trace/tests/TraceTestUtil.h"

using namespace obj_test;

namespace {

TEST(EventObjects, EveryRoutedEventNumberBuildsItsObject) {
  const DWORD numbers[] = {115, 133, 154, 151, 256, 263, 264, 216, 250, 31,  32,  33,  34,  35,  36,  15,  129,
                           30,  111, 112, 136, 244, 246, 132, 206, 207, 208, 209, 230, 219, 220, 90,  91,  92,
                           93,  163, 276, 221, 222, 182, 185, 188, 191, 192, 193, 205, 47,  113, 114, 226, 227,
                           123, 254, 265, 203, 204, 84,  86,  87,  89,  106, 223, 245, 249, 251, 241, 237, 238,
                           275, 239, 240, 271, 272, 48,  49,  85,  108, 88,  178, 200, 107, 170, 166, 167,
                           168, 169, 171, 176, 177, 196, 197};
  for (DWORD n : numbers) {
    SCOPED_TRACE(n);
    const CtiMessageObjectEntry* e = FindMessageObjectEntry(n);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->route, n == 203 ? CtiRoute::Response : CtiRoute::Event);
    Msg m(n, 600);
    auto o = Build(m.Finish());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetApiID(), int32_t(n));
    EXPECT_EQ(o->GetResult(), -1);
  }
}

// The message-object fuzz corpus holds a seed of every routed number.
TEST(EventObjects, EveryRoutedNumberHasAFuzzSeed) {
  int routed = 0;
  for (DWORD n = 0; n < 1024; ++n) {
    if (FindMessageObjectEntry(n) == nullptr) continue;
    ++routed;
    SCOPED_TRACE(n);
    char name[32];
    std::snprintf(name, sizeof name, "/msg-%03u.bin", n);
    std::ifstream f(std::string(SESSION_CORPUS_DIR) + name, std::ios::binary);
    ASSERT_TRUE(f.is_open());
    const Bytes raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(raw.size(), 36u);
    EXPECT_EQ(jyrLoad32(raw.data() + 16), n);
    EXPECT_EQ(size_t(jyrLoad32(raw.data())) + 8, raw.size());
  }
  EXPECT_GT(routed, 100);
}

TEST(ProviderEvents, UserChangedDeviceRecord) {
  for (DWORD rollover : {5u, 2u}) {
    Msg m(115, 64);
    m.W(32, 3).W(60, 0x77);
    size_t dev = m.Struct(36, 72);
    m.Str(dev, "SEP1").W(dev + 32, 0).W(dev + 36, 5).W(dev + 52, rollover).W(dev + 12, 0xFFFFFFFF);
    size_t caps = m.Struct(48, 36);
    m.W(caps, 1).W(caps + 4, 50).W(caps + 32, 2);
    auto o = Build(m.Finish());
    auto* e = As<CTapiApiCtiProviderUserChangedEvent>(o);
    ASSERT_NE(e, nullptr);
    const auto& d = e->m_Data;
    EXPECT_EQ(d.dwTypeOfNotification, 3u);
    EXPECT_EQ(std::string(d.DeviceName), "SEP1");
    EXPECT_EQ(d.AltScript[0], 0);
    EXPECT_EQ(d.device.AltScript[0], 0);
    EXPECT_EQ(d.device.dwOutboundCallRollOverMode, rollover == 2 ? 2u : 0u);
    EXPECT_EQ(d.device.bAllowsRegistration, 1);
    EXPECT_EQ(d.bControlAnyDevice, 1);
    EXPECT_EQ(d.dwMaximumNumberDevicesOpened, 50u);
    EXPECT_EQ(d.bAutoPickupEnabled, 1);
    EXPECT_EQ(d.dwControlFlags, 0x77u);
  }
}

TEST(ProviderEvents, PickupAlertAndConfigurationCapacity) {
  Msg m(264, 192);
  m.W(32, 9).Str(36, "PG").Str(60, "1001").Str(124, "2002");
  size_t called = m.Struct(176, 44);
  size_t url = m.Struct(called, 28);
  m.Str(url, "bob").W(url + 20, 3);
  auto o = Build(m.Finish());
  auto* e = As<CTapiApiCtiProviderCallPickupAlertEvent>(o);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->m_Data.calling.Party), "1001");
  EXPECT_EQ(e->m_Data.calling.dnInfo.sip.first.transportType, 1u);   // no record: default
  EXPECT_EQ(e->m_Data.calling.dnInfo.sip.second.transportType, 1u);
  EXPECT_EQ(std::string(e->m_Data.called.dnInfo.sip.first.user), "bob");
  EXPECT_EQ(e->m_Data.called.dnInfo.sip.first.transportType, 3u);

  Msg c(250, 48);
  size_t at = c.Array(32, 20, 60);
  for (int i = 0; i < 60; ++i) {
    c.Str(at + 20 * i, "D" + std::to_string(i));
    size_t mode = c.Struct(at + 20 * i + 8, 4);
    c.W(mode, DWORD(i % 3));
  }
  auto co = Build(c.Finish());
  auto* ce = As<CTapiApiCtiDeviceConfigurationChangedEvent>(co);
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->m_Data.dwCount, 49u);
  EXPECT_EQ(std::string(ce->m_Data.entries[48].DeviceName), "D48");
  EXPECT_EQ(ce->m_Data.entries[47].dwDeviceIpAddrMode, 2u);
}

TEST(DeviceEvents, StateFamily) {
  Msg m(35, 52);
  m.H(32, 1, 9).W(40, 3).W(44, 1).W(48, 2);
  auto o = Build(m.Finish());
  auto* e = As<CTapiApiCtiDeviceStateEvent>(o);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_Data.kind, 3u);
  EXPECT_EQ(e->m_Data.buttonOrLamp, 3u);
  EXPECT_EQ(e->m_Data.instance, 1u);
  EXPECT_EQ(e->m_Data.lampMode, 2u);
  EXPECT_EQ(e->m_Data.deviceMode + e->m_Data.key + e->m_Data.ringerMode, 0u);
  EXPECT_EQ(e->m_Data.deviceHandle, (CtiDeviceHandle{1, 9}));
  Msg d(32, 64);
  d.Str(40, std::string(40, 'x')).U16(48, U(u"Hallo"));
  auto od = Build(d.Finish());
  auto* ed = As<CTapiApiCtiDeviceStateEvent>(od);
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->m_Data.kind, 5u);
  EXPECT_EQ(std::string(ed->m_Data.display), std::string(32, 'x'));
  EXPECT_EQ(std::u16string(ed->m_Data.unicodeDisplay), U(u"Hallo"));
}

TEST(DeviceEvents, DoNotDisturbWords) {
  struct Case {
    DWORD pdu, word, kept;
  };
  const Case cases[] = {{244, 1, 2}, {244, 0xFFFFFFFF, 1}, {246, 3, 0}, {246, 2, 2}};
  for (const Case& c : cases) {
    Msg m(c.pdu, 44);
    m.W(40, c.word);
    auto o = Build(m.Finish());
    ASSERT_NE(o, nullptr);
    DWORD value = c.pdu == 244 ? As<CTapiApiDeviceDNDStatusChangedEvent>(o)->m_Data.value
                               : As<CTapiApiDeviceDNDOptionChangedEvent>(o)->m_Data.value;
    EXPECT_EQ(value, c.kept) << c.pdu << " " << c.word;
  }
  for (DWORD status : {1u, 0xFFFFFFFFu}) {
    Msg m(112, 64);
    m.W(56, status).W(60, 7);
    m.W(48, 0).W(52, 5);  // AltScript offset 0, size 5: absent
    auto o = Build(m.Finish());
    auto* e = As<CTapiApiCtiDeviceInServiceEvent>(o);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_Data.dndStatus, status == 1 ? 2u : 1u);
    EXPECT_EQ(e->m_Data.dwDNDOption, 0u);
    EXPECT_EQ(e->m_Data.AltScript[0], 0);
  }
}

// A key event whose record names a key and salt of the given sizes (the
// bytes 0xAB and 0xCD); keyOffset 0 puts the key right behind the record.
Bytes KeyEvent(DWORD pdu, DWORD keySize, DWORD saltSize, DWORD keyOffset = 0) {
  Msg m(pdu, 52);
  m.H(40, 1, 5);
  size_t rec = m.Append(Bytes(40, 0), 4);
  m.W(48, DWORD(rec));
  size_t key = m.Append(Bytes(keySize, 0xAB));
  size_t salt = m.Append(Bytes(saltSize, 0xCD));
  m.W(rec + 0, 3).W(rec + 12, keyOffset ? keyOffset : DWORD(key)).W(rec + 16, keySize);
  m.W(rec + 20, DWORD(salt)).W(rec + 24, saltSize);
  m.W(rec + 28, 1).W(rec + 32, 9).W(rec + 36, 2);
  return m.Finish();
}

TEST(DeviceEvents, KeysThatFitTheirFieldsAreTakenWithTheirParameters) {
  auto o = Build(KeyEvent(222, 16, 14));
  auto* e = As<CTapiApiCtiCallTransmissionKeyEvent>(o);
  ASSERT_NE(e, nullptr);
  const SRTPKeyInfo& k = e->m_Data.keyInfo;
  EXPECT_EQ(k.rtpType, 1);
  EXPECT_EQ(k.keySize, 16);
  EXPECT_EQ(k.key[0], 0xAB);
  EXPECT_EQ(k.key[15], 0xAB);
  EXPECT_EQ(k.saltSize, 14);
  EXPECT_EQ(k.salt[13], 0xCD);
  EXPECT_EQ(k.salt[14], 0);
  EXPECT_EQ(k.algorithmID, 3);
  EXPECT_EQ(k.IsMKIPresent, 1);
  EXPECT_EQ(k.KeyDerivationRate, 9u);
  EXPECT_EQ(k.SecureMediaIndicator, 2);
}

// The key and salt leave memory with the event object, through the wipe the
// optimiser cannot drop: the range wiped at destruction is the object's key
// record and held the key and salt.
TEST(DeviceEvents, KeysAreWipedWhenTheEventObjectIsDestroyed) {
  for (DWORD pdu : {221u, 222u}) {
    SCOPED_TRACE(pdu);
    auto o = Build(KeyEvent(pdu, 16, 14));
    ASSERT_NE(o, nullptr);
    const SRTPKeyInfo* k = pdu == 222 ? &As<CTapiApiCtiCallTransmissionKeyEvent>(o)->m_Data.keyInfo
                                      : &As<CTapiApiCtiCallReceptionKeyEvent>(o)->m_Data.keyInfo;
    ASSERT_EQ(k->keySize, 16);
    const uintptr_t at = reinterpret_cast<uintptr_t>(k);
    halvo::test::WipeSpy spy;
    o.reset();
    bool keyRecordWiped = false;
    for (const auto& w : spy.Wipes()) {
      if (w.data == at && w.size == sizeof(SRTPKeyInfo)) {
        keyRecordWiped = w.before.substr(offsetof(SRTPKeyInfo, key), 16) == std::string(16, '\xAB') &&
                         w.before.substr(offsetof(SRTPKeyInfo, salt), 14) == std::string(14, '\xCD');
      }
    }
    EXPECT_TRUE(keyRecordWiped);
  }
}

// A key or salt longer than its 16-byte field, or lying outside the message,
// is refused whole: no byte and no parameter of it is kept, and an error is
// traced.
TEST(DeviceEvents, KeysLongerThanTheirFieldsOrOutsideTheMessageAreRefused) {
  struct Case {
    const char* name;
    DWORD pdu, keySize, saltSize, keyOffset;
    const char* error;
  } cases[] = {
      {"key of 30 bytes", 222, 30, 14, 0, "Incorrect keylen - 0x0000001E. Keys refused"},
      {"key of 17 bytes", 221, 17, 14, 0, "Incorrect keylen - 0x00000011. Keys refused"},
      {"salt of 17 bytes", 222, 16, 17, 0, "Incorrect saltlen - 0x00000011. Keys refused"},
      {"key past the end", 221, 16, 14, 0x7FFFFFF0, "does not lie inside the message. Keys refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto capture = std::make_unique<trace_test::CaptureOVQ>();
    std::vector<std::string> lines;
    {
      trace_test::FreshRoot fresh;
      fresh.CaptureUntimed(capture.get(), 0x3FFFFFF);
      auto o = Build(KeyEvent(c.pdu, c.keySize, c.saltSize, c.keyOffset));
      ASSERT_NE(o, nullptr);
      const SRTPKeyInfo& k = c.pdu == 222 ? As<CTapiApiCtiCallTransmissionKeyEvent>(o)->m_Data.keyInfo
                                          : As<CTapiApiCtiCallReceptionKeyEvent>(o)->m_Data.keyInfo;
      EXPECT_EQ(k.rtpType, c.pdu == 222 ? 1 : 2);
      EXPECT_EQ(k.keySize, 0);
      EXPECT_EQ(k.saltSize, 0);
      EXPECT_EQ(k.algorithmID, 0);
      EXPECT_EQ(k.KeyDerivationRate, 0u);
      for (BYTE b : k.key) EXPECT_EQ(b, 0);
      for (BYTE b : k.salt) EXPECT_EQ(b, 0);
      lines = capture->Lines();
    }
    bool traced = false;
    for (const auto& line : lines) traced = traced || line.find(c.error) != std::string::npos;
    EXPECT_TRUE(traced) << c.error;
  }
}

TEST(DeviceEvents, MediaStreamPortsAndSnapshotCapacity) {
  for (DWORD mode : {1u, 0u}) {
    Msg m(90, 104);
    m.W(52, 0).W(100, mode);
    size_t rec = m.Struct(88, 12);
    Bytes addr(16, 0x20);
    m.Blob(rec, addr).W(rec + 8, 20000);
    auto o = Build(m.Finish());
    auto* e = As<CTapiApiCtiDeviceStartReceptionEvent>(o);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_Data.rtpPortNumber, mode == 1 ? 20000u : 0u);
    EXPECT_EQ(e->m_Data.ipv6Address[0], mode ? 0x20 : 0);
  }
  Msg s(219, 56);
  size_t at = s.Array(40, 12, 250);
  for (DWORD i = 0; i < 250; ++i) s.W(at + 12 * i + 4, i);
  auto o = Build(s.Finish());
  auto* e = As<CTapiApiCtiDeviceSnapshotEvent>(o);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_Data.dwCount, 200u);
  EXPECT_EQ(e->m_Data.calls[199].callLegId, 199u);
}

TEST(LineEvents, ForwardIndicationOwnsItsEntries) {
  Msg m(123, 56);
  m.H(32, 4, 5);
  size_t at = m.Array(40, 12, 4);
  m.W(at, 1).Str(at + 4, std::string(31, '1'));      // 32 bytes with the NUL: kept
  m.W(at + 12, 7).Str(at + 16, "777");              // type above 5: dropped
  m.W(at + 24, 4).Str(at + 28, std::string(32, '4'));  // 33 bytes: empty destination
  m.W(at + 36, 2).Str(at + 40, "22");
  auto o = Build(m.Finish());
  auto* e = As<CTapiCFwdIndicationEvent>(o);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->m_Data.dwEntryCount, 3u);
  EXPECT_EQ(e->m_Data.vormelId, 4u);
  EXPECT_EQ(e->m_Data.entries[0].FwdType, 1u);
  EXPECT_EQ(std::string(e->m_Data.entries[0].destination), std::string(31, '1'));
  EXPECT_EQ(e->m_Data.entries[1].FwdType, 4u);
  EXPECT_EQ(e->m_Data.entries[1].destination[0], 0);
  EXPECT_EQ(std::string(e->m_Data.entries[2].destination), "22");
  // A worker may take the entries; otherwise the object frees them.
  CtiForwardIndicationEntry* taken = e->TakeEntries();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(e->m_Data.entries, nullptr);
  delete[] taken;
}

TEST(LineEvents, IntercomSpeeddials) {
  Msg m(114, 68);
  size_t db = m.Struct(40, 32);
  m.Str(db, "3000").Str(db + 8, "Boss").U16(db + 16, U(u"Boss"));
  size_t cur = m.Struct(52, 32);
  m.Str(cur, "3001").W(cur + 8, 0).W(cur + 12, 0);
  m.W(64, 1);
  auto o = Build(m.Finish());
  auto* e = As<CTapiApiCtiLineInServiceEvent>(o);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->m_Data.configured.intercomSpeeddialName), "Boss");
  EXPECT_EQ(std::u16string(e->m_Data.configured.unicodeName), U(u"Boss"));
  EXPECT_EQ(std::string(e->m_Data.current.intercomSpeeddialDN), "3001");
  EXPECT_EQ(e->m_Data.current.intercomSpeeddialName[0], 0);
  EXPECT_EQ(e->m_Data.bIsIntercomSpeeddialOverridden, 1);
}

TEST(CallEvents, FlagsAndHandles) {
  struct Case {
    DWORD pdu, word;
    BYTE flag;
  };
  const Case cases[] = {{249, 1, 0}, {249, 0xFFFFFFFF, 1}, {272, 1, 1}, {272, 0, 0}};
  for (const Case& c : cases) {
    Msg m(c.pdu, 56);
    m.H(32, 1, 2).H(40, 3, 4).W(48, c.word);
    auto o = Build(m.Finish());
    ASSERT_NE(o, nullptr);
    BYTE flag = c.pdu == 249 ? As<CTapiApiCallPresentableEvent>(o)->m_Data.bPresentable
                             : As<CTapiApiCtiCallSendMediaToBIBEndedEvent>(o)->m_Data.bSendMediaToBIBEndedFlag;
    EXPECT_EQ(flag, c.flag) << c.pdu;
  }
  Msg closed(84, 52);
  closed.H(32, 1, 2).H(40, 3, 4).W(48, 16);
  auto o = Build(closed.Finish());
  auto* e = As<CTapiApiCtiLineCallCloseEvent>(o);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_Data.lineHandle, (CtiLineHandle{1, 2}));
  EXPECT_EQ(e->m_Data.callHandle, (CtiCallHandle{3, 4}));
  Msg dtmf(106, 56);
  dtmf.H(40, 3, 4).W(48, 77).W(52, 5);
  auto od = Build(dtmf.Finish());
  auto* ed = As<CTapiApiCtiLinePlayDTMFCompleteEvent>(od);
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->m_Data.vormelId, 3u);
  EXPECT_EQ(ed->m_Data.dwSequenceNumber, 77u);
  EXPECT_EQ(ed->m_Data.dwResult, 5u);
  EXPECT_EQ(od->GetSequenceNumber(), 0u);
}

TEST(NewCallEvents, NewAndExistingCall) {
  Msg m(48, 480);
  m.H(32, 1, 2).W(40, 0).Str(44, "SEP1").H(52, 3, 4).Str(68, "1001");
  m.Blob(100, Bytes(2000, 0x11));
  m.Str(400, "FarDN").Str(408, "FarPart").W(416, 0xFFFFFFFF).W(444, 1);
  m.Str(216, "orig-unmodified").W(252, 0xFFFFFFFF).U16(280, U(u"Called"));
  auto o = Build(m.Finish());
  auto* e = As<CTapiApiCtiLineNewCallEvent>(o);
  ASSERT_NE(e, nullptr);
  const auto& d = e->m_Data;
  EXPECT_EQ(d.lineHandle, (CtiLineHandle{0, 0}));  // not specified
  EXPECT_EQ(d.CallHandle, (CtiCallHandle{3, 4}));
  EXPECT_EQ(d.dwBytesSize, 1024u);
  EXPECT_EQ(d.Bytes[1023], 0x11);
  EXPECT_EQ(std::string(d.farEndLineIdDN), "FarDN");
  EXPECT_EQ(std::string(d.farEndLineIdPartition), "FarPart");
  EXPECT_EQ(d.CallPresentable, 1);
  EXPECT_EQ(d.bIsRolloverCall, 0);
  EXPECT_EQ(std::string(d.parties.unmodified[2]), "orig-unmodified");
  EXPECT_EQ(d.parties.presentation[5], 0xFFFFFFFFu);
  EXPECT_EQ(std::u16string(d.parties.unicodeNames[1]), U(u"Called"));
  EXPECT_EQ(d.parties.dnInfo[0].sip.first.transportType, 1u);

  Msg x(49, 576);
  x.H(32, 1, 2).W(40, 1).Str(472, "DN").Str(480, "Partition");
  size_t parts = x.Array(136, 104, 20);
  for (int i = 0; i < 20; ++i) x.Str(parts + 104 * i, "P" + std::to_string(i));
  size_t ctl = x.Struct(192, 104);
  x.Str(ctl, "Controller").H(ctl + 72, 7, 8);
  auto xo = Build(x.Finish());
  auto* xe = As<CTapiApiCtiLineExistingCallEvent>(xo);
  ASSERT_NE(xe, nullptr);
  EXPECT_EQ(xe->m_Data.lineHandle, (CtiLineHandle{1, 2}));
  EXPECT_EQ(std::string(xe->m_Data.farEndLineIdDN), "DN");
  EXPECT_EQ(std::string(xe->m_Data.farEndLineIdPartition), "Partition");
  EXPECT_EQ(xe->m_Data.dwOtherParticipantCount, 16u);
  EXPECT_EQ(std::string(xe->m_Data.OtherParticipants[15].ParticipantNumber), "P15");
  EXPECT_EQ(std::string(xe->m_Data.ControllerParticipant.ParticipantNumber), "Controller");
  EXPECT_EQ(xe->m_Data.ControllerParticipant.ParticipantCallHandle, (CtiCallHandle{7, 8}));
}

TEST(NewCallEvents, StatePrivacySelectAndConference) {
  Msg st(85, 464);
  st.H(40, 5, 6).W(48, 2).Str(68, "Fwd");
  auto so = Build(st.Finish());
  auto* se = As<CTapiApiCtiLineCallStateEvent>(so);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->m_Data.vormelId, 5u);
  EXPECT_EQ(se->m_Data.dwState, 2u);
  EXPECT_EQ(std::string(se->m_Data.FwdDestAddress), "Fwd");
  EXPECT_EQ(se->m_Data.fwdDestPartyDNInfo.sip.first.transportType, 1u);
  EXPECT_EQ(se->m_Data.fwdDestPartyDNInfo.sip.second.transportType, 1u);

  Msg pv(178, 196);
  pv.Str(72, std::string(60, 'n'));
  auto po = Build(pv.Finish());
  ASSERT_NE(As<CTapiApiCtiLineCallPrivacyChangedEvent>(po), nullptr);
  EXPECT_EQ(std::string(As<CTapiApiCtiLineCallPrivacyChangedEvent>(po)->m_Data.CalledPartyName), std::string(48, 'n'));
  Msg sl(200, 200);
  sl.Str(72, std::string(120, 'n')).W(92, 3).Str(192, "trail");
  auto lo = Build(sl.Finish());
  auto* le = As<CTapiApiCtiLineCallSelectChangedEvent>(lo);
  ASSERT_NE(le, nullptr);
  EXPECT_EQ(std::string(le->m_Data.CalledPartyName), std::string(99, 'n'));
  EXPECT_EQ(le->m_Data.dwCallSelectStatus, 3u);
  EXPECT_EQ(std::string(le->m_Data.trailingPartyString), "trail");

  Msg cf(107, 180);
  size_t others = cf.Array(76, 104, 20);
  for (int i = 0; i < 20; ++i) cf.W(others + 104 * i + 36, DWORD(i));
  size_t idle = cf.Array(124, 8, 20);
  for (DWORD i = 0; i < 20; ++i) cf.H(idle + 8 * i, 1, 100 + i);
  auto co = Build(cf.Finish());
  auto* ce = As<CTapiApiCtiLineCallConferenceStateChangedEvent>(co);
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->m_Data.dwOtherParticipantCount, 16u);
  EXPECT_EQ(ce->m_Data.OtherParticipants[15].dwCallState, 15u);
  EXPECT_EQ(ce->m_Data.dwIdleCallHandleCount, 16u);
  EXPECT_EQ(ce->m_Data.IdleCallHandles[15], (CtiCallHandle{1, 115}));
}

TEST(TransferConferenceEvents, ConferenceEnded) {
  Msg m(170, 212);
  m.H(32, 1, 2).W(40, 9).W(44, 0xFFFFFFFF);
  size_t idle = m.Array(52, 8, 2);
  m.H(idle, 1, 10).H(idle + 8, 1, 11);
  m.Str(68, "1001").Str(124, "2002");
  size_t dn = m.Struct(104, 44);
  m.Str(dn + 24, "ctl-party");
  auto o = Build(m.Finish());
  auto* e = As<CTapiApiCtiLineCallConferenceEndedEvent>(o);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_Data.dwIdleCallHandleCount, 2u);
  EXPECT_EQ(e->m_Data.IdleCallHandles[1], (CtiCallHandle{1, 11}));
  EXPECT_EQ(std::string(e->m_Data.controller.number), "1001");
  EXPECT_EQ(std::string(e->m_Data.controller.dnInfo.partyString), "ctl-party");
  EXPECT_EQ(std::string(e->m_Data.requestor.number), "2002");
  EXPECT_EQ(e->m_Data.requestor.dnInfo.partyString[0], 0);
  EXPECT_EQ(e->m_Data.requestor.dnInfo.sip.first.transportType, 1u);
  // More idle handles than the room: the first 14.
  Msg t(167, 68);
  size_t many = t.Array(52, 8, 30);
  for (DWORD i = 0; i < 30; ++i) t.H(many + 8 * i, 1, i);
  auto to = Build(t.Finish());
  auto* te = As<CTapiApiCtiLineCallTransferEndedEvent>(to);
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->m_Data.dwIdleCallHandleCount, 14u);
  EXPECT_EQ(te->m_Data.IdleCallHandles[13].callLegId, 13u);
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/memory/tests/WipeSpy.h"

#include "provider/cti/wire/messages/CallMediaEvents.h"
#include "provider/cti/wire/tests/CallWireTestUtil.h"

using namespace call_wire_test;
using wire_test::Text;

namespace {
// A key event (221 or 222): device and call handle, the record offset at 48,
// the SRTPInfo_t record at 56, the key at 96 and the salt behind it.
Bytes KeyEvent(uint32_t pdu, const Bytes& key, const Bytes& salt, uint32_t keySize, uint32_t saltSize) {
  const uint32_t keyAt = 96, saltAt = 96 + uint32_t(key.size());
  Image m(saltAt + salt.size());
  m.Header(pdu, 24);
  m.Words(32, {1, 0x10, 1, 0x20, 56});
  m.Words(56, {0x30001, 0, 0, keyAt, keySize, saltAt, saltSize, 0xFFFFFFFF, 48, 2});
  m.Put(keyAt, key).Put(saltAt, salt);
  return m.bytes();
}

Bytes Repeat(const char* pattern, size_t n) {
  Bytes b;
  for (size_t i = 0; i < n; ++i) b.push_back(BYTE(pattern[i % std::strlen(pattern)]));
  return b;
}
}  // namespace

TEST(CallMediaEvents, TableSlotsFollowTheDispatcherLists) { ExpectFamilySlots({90, 91, 92, 93, 163, 221, 222, 276}); }

TEST(CallMediaEvents, StartTransmissionPlacesTheIPv6RecordAlignedBehindTheDeviceName) {
  using T = JyrLayout::CallStartTransmissionEvent;
  Image m(145);
  m.Header(91, 80);
  m.Words(32, {1, 2, 1, 3, 0x0100007F, 5004, 20, 4, 0, 0, 1, 8000});
  m.Words(T::MediaDeviceName, {112, 5, 7, 1});
  m.Words(T::IPv6AddressInfo, {117, 28, 12, 2});
  m.Put(112, Text("CTI1"));
  m.Words(117, {129, 16, 5006});
  Bytes v6;
  for (int i = 0; i < 16; ++i) v6.push_back(BYTE(0xF0 + i));
  m.Put(129, v6);
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(48, 8), (std::vector<uint32_t>{0x0100007F, 5004, 20, 4, 0, 0, 1, 8000}));
  EXPECT_EQ(p.Words(T::MediaDeviceName, 4), (std::vector<uint32_t>{112, 5, 7, 1}));
  EXPECT_EQ(p.Words(T::IPv6AddressInfo, 4), (std::vector<uint32_t>{120, 28, 12, 2}));
  EXPECT_EQ(p.Words(120, 3), (std::vector<uint32_t>{132, 16, 5006}));
  EXPECT_EQ(p.Word(132), 0xF3F2F1F0u);
  EXPECT_EQ(p.Word(28), 148u - 112u);

  Captured c;
  jyrTraceIn(nullptr, p.parsed.data(), p.length);
  const std::string all = c.All();
  EXPECT_NE(all.find("CallStartTransmissionEvent::jyrTrace"), std::string::npos);
  EXPECT_NE(all.find("remoteRtpDestination.ipAddr=0x0100007F\n        remoteRtpDestination.rtpPortNumber =0x0000138C"),
            std::string::npos);
  EXPECT_NE(all.find("\n        dwMediaDeviceNameOffset =0x00000070\n\t\tdwMediaDeviceNameSize =5\n\t\tMediaDeviceName ="),
            std::string::npos);
  EXPECT_NE(all.find("\n\t\tMediaResourceId = 7\n\t\tMediaConnType = 1"), std::string::npos);
  EXPECT_NE(all.find("\n        IPv6 Address mode=2\n\tipv6 port=5006\n\tiPv6 Address=F0 F1 F2"), std::string::npos);
}

TEST(CallMediaEvents, StartReceptionDecodes) {
  Image m(104);
  m.Header(90, 72).Words(32, {1, 2, 1, 3, 0x0A00000A, 6000, 30, 2, 0xFFFFFFFF, 64000, 0, 0, 4, 5});
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(48, 6), (std::vector<uint32_t>{0x0A00000A, 6000, 30, 2, 0xFFFFFFFF, 64000}));
  EXPECT_EQ(p.Words(80, 2), (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(p.Words(88, 3), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(p.Word(28), 0u);
}

TEST(CallMediaEvents, StopReceptionAndTransmissionShareTheirLayout) {
  auto build = [](uint32_t pdu) {
    Image m(68);
    m.Header(pdu, 32).Words(32, {1, 2, 1, 3, 64, 4, 9, 1}).Put(64, Text("CTI"));
    return m.bytes();
  };
  Parsed rx(build(92)), tx(build(93));
  ASSERT_EQ(rx.result, 0u);
  ASSERT_EQ(tx.result, 0u);
  Bytes a(rx.parsed.begin(), rx.parsed.begin() + rx.length), b(tx.parsed.begin(), tx.parsed.begin() + tx.length);
  EXPECT_EQ(WordAt(a, 16), 92u);
  a[16] = 93;
  EXPECT_EQ(a, b);
  EXPECT_EQ(rx.Text(64, 4), std::string("CTI\0", 4));
  Captured c;
  const Bytes raw = build(93);
  jyrTraceWire(nullptr, raw.data(), raw.size());
  EXPECT_NE(c.All().find("CallStopTransmissionEvent::Trace"), std::string::npos);
  EXPECT_NE(c.All().find("MediaDeviceName =CTI\n\t\tMediaResourceId = 9"), std::string::npos);
}

TEST(CallMediaEvents, LogicalChannelAndMediaPortEvents) {
  Image ch(68);
  ch.Header(163, 36).Words(32, {1, 2, 1, 3, 20, 4, 1, 2, 1});
  Parsed p(ch.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(48, 5), (std::vector<uint32_t>{20, 4, 1, 2, 1}));
  Image port(52);
  port.Header(276, 20).Words(32, {1, 2, 1, 3, 2});
  Parsed q(port.bytes());
  ASSERT_EQ(q.result, 0u);
  EXPECT_EQ(q.Word(48), 2u);
  Captured c;
  jyrTraceIn(nullptr, q.parsed.data(), q.length);
  EXPECT_NE(c.All().find("DeviceOpenMediaPortForCallEvent::jyrTrace"), std::string::npos);
  EXPECT_NE(c.All().find("\n        MediaIPAddrMode = 0x00000002"), std::string::npos);
}

TEST(CallMediaEvents, KeyMaterialIsReadWithinTheMessage) {
  const Bytes key = Repeat("K", 16), salt = Repeat("s", 14);
  SRTPKeyMaterial m;
  const Bytes raw = KeyEvent(221, key, salt, 16, 14);
  ASSERT_EQ(jyrReadSRTPKeyMaterial(JyrMessageView(raw.data(), raw.size()), &m), 0u);
  EXPECT_EQ(m.keySize, 16);
  EXPECT_EQ(m.saltSize, 14);
  EXPECT_EQ(Bytes(m.key, m.key + 16), key);
  EXPECT_EQ(Bytes(m.salt, m.salt + 14), salt);
  EXPECT_EQ(m.info.dwAlgorithmID, 0x30001u);
  EXPECT_EQ(m.info.bIsMKIPresent, 0xFFFFFFFFu);
  EXPECT_EQ(m.info.dwKeyDerivationRate, 48u);
  EXPECT_EQ(m.info.dwSecurityIndicator, 2u);

  // Only the low 16 bits of the sizes count.
  const Bytes high = KeyEvent(222, key, salt, 0x10010, 0x2000E);
  ASSERT_EQ(jyrReadSRTPKeyMaterial(JyrMessageView(high.data(), high.size()), &m), 0u);
  EXPECT_EQ(m.keySize, 16);
  EXPECT_EQ(m.saltSize, 14);
}

TEST(CallMediaEvents, KeyMaterialIsWipedWhenReleased) {
  const Bytes key = Repeat("K", 16), salt = Repeat("s", 14);
  const Bytes raw = KeyEvent(221, key, salt, 16, 14);
  auto m = std::make_unique<SRTPKeyMaterial>();
  ASSERT_EQ(jyrReadSRTPKeyMaterial(JyrMessageView(raw.data(), raw.size()), m.get()), 0u);
  const BYTE* keyAt = m->key;
  const BYTE* saltAt = m->salt;
  halvo::test::WipeSpy spy;
  m.reset();
  EXPECT_TRUE(spy.Covered(keyAt, sizeof(SRTPKeyMaterial::key)));
  EXPECT_TRUE(spy.Covered(saltAt, sizeof(SRTPKeyMaterial::salt)));
  EXPECT_TRUE(spy.WipedRangeHeld(std::string(key.begin(), key.end())));
  EXPECT_TRUE(spy.WipedRangeHeld(std::string(salt.begin(), salt.end())));
}

TEST(CallMediaEvents, KeyLongerThanItsFieldOrOutsideTheMessageIsRefused) {
  SRTPKeyMaterial m;
  const Bytes longKey = KeyEvent(222, Repeat("K", 30), Repeat("s", 14), 30, 14);
  EXPECT_EQ(jyrReadSRTPKeyMaterial(JyrMessageView(longKey.data(), longKey.size()), &m), JYR_RESULT_MALFORMED);
  EXPECT_EQ(m.keySize, 0);
  EXPECT_EQ(m.info.dwKeySize, 30u);  // for the caller's "Incorrect keylen" trace
  EXPECT_EQ(Bytes(m.key, m.key + 16), Bytes(16, 0));

  const Bytes longSalt = KeyEvent(222, Repeat("K", 16), Repeat("s", 20), 16, 20);
  EXPECT_EQ(jyrReadSRTPKeyMaterial(JyrMessageView(longSalt.data(), longSalt.size()), &m), JYR_RESULT_MALFORMED);

  Bytes pastEnd = KeyEvent(221, Repeat("K", 16), Repeat("s", 14), 16, 14);
  pastEnd[56 + 12] = 0xF0;  // key offset beyond the message
  EXPECT_EQ(jyrReadSRTPKeyMaterial(JyrMessageView(pastEnd.data(), pastEnd.size()), &m), JYR_RESULT_MALFORMED);

  Bytes badRecord = KeyEvent(221, Repeat("K", 16), Repeat("s", 14), 16, 14);
  badRecord[48] = 100;  // record would run past the end
  EXPECT_EQ(jyrReadSRTPKeyMaterial(JyrMessageView(badRecord.data(), badRecord.size()), &m), JYR_RESULT_MALFORMED);
  badRecord[48] = 0;  // inside the header
  EXPECT_EQ(jyrReadSRTPKeyMaterial(JyrMessageView(badRecord.data(), badRecord.size()), &m), JYR_RESULT_MALFORMED);
  const Bytes whole = KeyEvent(221, {}, {}, 0, 0);
  const Bytes shortMessage(whole.begin(), whole.begin() + 50);
  EXPECT_EQ(jyrReadSRTPKeyMaterial(JyrMessageView(shortMessage.data(), shortMessage.size()), &m),
            JYR_RESULT_MALFORMED);
}

TEST(CallMediaEvents, KeysAndSaltsNeverReachTheTrace) {
  const Bytes key = {0x4B, 0xE7, 0x19, 0xC3, 0x5A, 0x2D, 0x88, 0x71, 0x0F, 0xB2, 0x6E, 0x93, 0xD4, 0x37, 0xA8, 0x51};
  const Bytes salt = {0x73, 0x61, 0x6C, 0x74, 0x9E, 0x12, 0xF4, 0x36, 0xCB, 0x8D, 0x47, 0xE2, 0x05, 0xBA};
  Captured c(0x200 | 0x3FF0000);  // every level of the message dumps
  for (uint32_t pdu : {221u, 222u}) {
    const Bytes raw = KeyEvent(pdu, key, salt, 16, 14);
    DumpEveryForm(raw);
    Parsed p(raw);
    jyrTraceIn(nullptr, p.parsed.data(), p.length);
  }
  const std::string all = c.All();
  ASSERT_NE(all.find("CallReceptionKeyEvent::Trace"), std::string::npos);
  ASSERT_NE(all.find("CallTransmissionKeyEvent::Trace"), std::string::npos);
  EXPECT_NE(all.find("\n  SRTP info      dwKeyOffset =0x00000060\n\t\tdwKeySize =16\n\t\tdwSaltOffset =0x00000070"
                     "\n\t\tdwSaltSize = 14\n\t\tdwAlgorithmID = 196609\n\t\tbIsMKIPresent = -1"
                     "\n\t\tdwKeyDerivationRate = 48\n\t\tdwSecurityIndicator = 2"),
            std::string::npos);
  for (const Bytes* secret : {&key, &salt}) {
    // Raw bytes, and every way of writing a run of them in hex.
    EXPECT_EQ(all.find(std::string(secret->begin(), secret->begin() + 4)), std::string::npos);
    for (const char* format : {"%02X", "%02x", "%02X ", "%02x ", "0x%02X ", "0x%02x "}) {
      std::string hex;
      for (int i = 0; i < 4; ++i) {
        char b[8];
        std::snprintf(b, sizeof(b), format, (*secret)[i]);
        hex += b;
      }
      EXPECT_EQ(all.find(hex), std::string::npos) << format;
    }
    // A single distinctive byte run of the tail as well.
    std::string tail;
    for (int i = 10; i < 14; ++i) {
      char b[4];
      std::snprintf(b, sizeof(b), "%02X", (*secret)[i]);
      tail += b;
    }
    EXPECT_EQ(all.find(tail), std::string::npos);
  }
}

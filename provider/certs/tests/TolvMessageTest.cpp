// Message building and reading against hand-computed bytes.
#include <gtest/gtest.h>

#include <vector>

#include "provider/certs/protocol/TolvMessage.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const TOLVmessage& m) { return Bytes(m.buffer(), m.buffer() + m.size()); }

TEST(TolvMessage, HeaderOnlyReplyEchoesTheSessionId) {
  TOLVmessage m(AuthRes, 0x01020304);
  EXPECT_EQ(Of(m), (Bytes{0x55, 0x02, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00}));
  EXPECT_EQ(m.length(), 0);
}

TEST(TolvMessage, ReasonElementAppendsFourBytesAndRaisesTheLength) {
  TOLVmessage m(StoreCertRes, 7);
  EXPECT_EQ(m.addIE(IE_Reason, 1), 4);
  EXPECT_EQ(Of(m), (Bytes{0x55, 10, 0, 0, 0, 7, 0x00, 0x04, 0x01, 0x00, 0x01, 0x01}));
  EXPECT_EQ(m.addIE(IE_DeviceId, "CTI-7", 5), 8);
  EXPECT_EQ(m.length(), 12);
  EXPECT_EQ(m.size(), 20u);
}

TEST(TolvMessage, TypesAndTagsOutsideTheirRangesAreRefused) {
  for (int type : {0, 21, 255}) {
    EXPECT_THROW(TOLVmessage(type, 1), TOLVmessage::ObjException) << type;
    EXPECT_STREQ(TOLVmessage::typeName(type), "Invalid");
  }
  EXPECT_STREQ(TOLVmessage::typeName(20), "AbortProcReq");
  EXPECT_STREQ(TOLVmessage::typeName(1), "AuthReq");
  TOLVmessage m(AuthRes, 1);
  EXPECT_EQ(m.addIE(0, 1), -1);
  EXPECT_EQ(m.addIE(14, 1), -1);
  EXPECT_EQ(m.addIE(14, "x", 1), -1);
  EXPECT_EQ(m.length(), 0);
}

TEST(TolvMessage, SentCertificateListCountsTheTwoBytesAfterTheLength) {
  Bytes cert(600, 0xAB);
  TOLVmessage m(FetchCertRes, 1);
  TOLVmessage::CertOut entry{cert.data(), uint16_t(cert.size()), 1};
  EXPECT_EQ(m.addCertList(&entry, 1), 608);
  Bytes b = Of(m);
  // Element: tag 4, length 605, count 1, then the entry 02 5A 00 01.
  EXPECT_EQ((Bytes{b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]}),
            (Bytes{0x04, 0x02, 0x5D, 0x01, 0x02, 0x5A, 0x00, 0x01}));
  EXPECT_EQ(m.length(), 608);
}

TEST(TolvMessage, ElementsAreFoundAndReadWithinTheArea) {
  const Bytes header{0x55, 16, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 13};
  const Bytes area{0x07, 0x00, 0x01, 0x03,               // Version 3
                   0x0C, 0x00, 0x02, 0x00, 0x3C,         // RetryTime 60
                   0x0A, 0x00, 0x01, 0x08};              // KeySize too short for its value
  TOLVmessage m(header.data(), area.data());
  EXPECT_EQ(m.type(), RetryLater);
  EXPECT_EQ(m.sessionId(), 0xAABBCCDDu);
  EXPECT_EQ(m.getVersion(), 3);
  EXPECT_EQ(m.getRetryTime(), 60);
  EXPECT_EQ(m.getKeySize(), -1);
  EXPECT_EQ(m.getReason(), -1);
}

TEST(TolvMessage, AnElementRunningPastTheAreaIsAbsent) {
  const Bytes header{0x55, 1, 0, 0, 0, 1, 0x00, 5};
  const Bytes area{0x01, 0x00, 0x01, 0x01, 0x07};  // Reason 1, then a tag without length
  TOLVmessage m(header.data(), area.data());
  EXPECT_EQ(m.getReason(), 1);
  EXPECT_EQ(m.findIE(IE_Version), nullptr);
  const Bytes header2{0x55, 1, 0, 0, 0, 1, 0x00, 4};
  const Bytes area2{0x07, 0x00, 0x05, 0x01};  // value claims 5 bytes, 1 present
  TOLVmessage m2(header2.data(), area2.data());
  EXPECT_EQ(m2.getVersion(), -1);
}

TEST(TolvMessage, InvalidHeadersAreRefused) {
  const Bytes area{0};
  for (Bytes header : {Bytes{0x54, 1, 0, 0, 0, 0, 0, 0}, Bytes{0x55, 0, 0, 0, 0, 0, 0, 0},
                       Bytes{0x55, 21, 0, 0, 0, 0, 0, 0}, Bytes{0x55, 1, 0, 0, 0, 0, 0, 1}}) {
    const uint8_t* elements = header[7] ? nullptr : area.data();
    EXPECT_THROW(TOLVmessage(header.data(), elements), TOLVmessage::ObjException);
  }
  EXPECT_THROW(TOLVmessage(nullptr, area.data()), TOLVmessage::ObjException);
}

TEST(TolvMessage, ReceivedCertificateListEntriesStepByTheirLengthPlusFour) {
  Bytes value{2};
  Bytes first(600, 0x11), second(3, 0x22);
  value.insert(value.end(), {0x02, 0x58, 0x09, 0x01});  // 600 bytes, an uninterpreted 9, type 1
  value.insert(value.end(), first.begin(), first.end());
  value.insert(value.end(), {0x00, 0x03, 0x00, 0x02});
  value.insert(value.end(), second.begin(), second.end());
  TOLVmessage out(StoreCertReq, 1);
  ASSERT_GT(out.addIE(IE_CertList, value.data(), value.size()), 0);
  TOLVmessage in(out.buffer(), out.buffer() + 8);
  auto list = in.getCertList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].length, 600);
  EXPECT_EQ(list[0].reserved, 9);
  EXPECT_EQ(list[0].type, 1);
  EXPECT_EQ(list[1].data - list[0].data, 604);
  EXPECT_EQ(Bytes(list[1].data, list[1].data + 3), second);
  EXPECT_EQ(list[1].type, 2);
}

TEST(TolvMessage, CertificateListsThatOverrunTheirElementAreRefusedWhole) {
  struct Case {
    const char* name;
    Bytes value;
  } cases[] = {
      {"count beyond the entries", {2, 0x00, 0x01, 0, 1, 0xAA}},
      {"entry longer than the element", {1, 0x00, 0x05, 0, 1, 0xAA}},
      {"entry header cut short", {1, 0x00}},
      {"empty list", {0}},
  };
  for (const Case& c : cases) {
    TOLVmessage out(StoreCertReq, 1);
    ASSERT_GT(out.addIE(IE_CertList, c.value.data(), c.value.size()), 0);
    TOLVmessage in(out.buffer(), out.buffer() + 8);
    EXPECT_TRUE(in.getCertList().empty()) << c.name;
  }
}

TEST(TolvMessage, AppendsThatWouldPassTheSixteenBitLengthAreRefused) {
  TOLVmessage m(EncrptRes, 1);
  Bytes big(0xFFFF - 3, 0);
  EXPECT_EQ(m.addIE(IE_DataBlock, big.data(), big.size()), int(big.size() + 3));
  EXPECT_EQ(m.addIE(IE_Reason, 1), -1);
  EXPECT_EQ(m.length(), 0xFFFF);
}

}  // namespace

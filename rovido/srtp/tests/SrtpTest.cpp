// Sessions, protect and unprotect: against an RFC 3711 oracle built directly on
// OpenSSL with the published derived keys, round trips under every policy, and
// the refusals of replayed, old, forged, truncated and over-used packets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "rovido/srtp/Srtp.h"
#include "rovido/srtp/SrtpMasterKey.h"
#include "rovido/srtp/kernel/CryptoKernel.h"
#include "rovido/srtp/tests/SrtpTestUtil.h"

using namespace srtp_test;

namespace {
std::map<srtp_event_t, int> g_events;
void CountEvent(srtp_event_data* data) { ++g_events[data->event]; }

class SrtpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const err_status_t init = srtp_init();
    ASSERT_EQ(err_status_ok, init);
  }
  void SetUp() override {
    g_events.clear();
    srtp_event_handler = CountEvent;
  }
  void TearDown() override {
    srtp_event_handler = srtp_event_reporter;
    for (srtp_t s : sessions_) EXPECT_EQ(err_status_ok, srtp_dealloc(s));
  }

  srtp_policy Policy(ssrc_type_t rule, uint32_t ssrc = 0) {
    srtp_policy p = {};
    p.ssrc = {rule, ssrc};
    crypto_policy_set_rtp_default(&p.rtp);
    crypto_policy_set_rtp_default(&p.rtcp);
    p.key = key_.data();
    return p;
  }
  srtp_t Create(const srtp_policy& p) {
    srtp_t s = nullptr;
    EXPECT_EQ(err_status_ok, srtp_create(&s, &p));
    if (s) sessions_.push_back(s);
    return s;
  }
  static int StreamCount(srtp_t s) {
    int n = 0;
    for (srtp_stream* st = s->stream_list; st; st = st->next) ++n;
    return n;
  }

  std::vector<uint8_t> key_ = Rfc3711MasterKey();
  std::vector<srtp_t> sessions_;
};

// RFC 3711 protection of one packet with the session keys that Appendix B.3
// derives from its master key, computed with OpenSSL alone.
Packet OracleProtect(const Packet& plain, int payloadOffset, uint32_t roc) {
  const auto key = Hex("C61E7A93744F39EE10734AFE3FF7A087");
  const auto salt = Hex("30CBBC08863D8C85D49DB34A9AE1");
  const auto authKey = Hex("CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4");
  Packet out = plain;
  uint8_t iv[16] = {};
  std::memcpy(iv, salt.data(), 14);
  for (int i = 0; i < 4; ++i) iv[4 + i] ^= plain.bytes[8 + i];
  const uint64_t index = (uint64_t(roc) << 16) | uint64_t(plain.bytes[2] << 8 | plain.bytes[3]);
  for (int i = 0; i < 6; ++i) iv[8 + i] ^= uint8_t(index >> (40 - 8 * i));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), iv);
  EVP_EncryptUpdate(ctx, out.bytes + payloadOffset, &n, plain.bytes + payloadOffset, plain.length - payloadOffset);
  EVP_CIPHER_CTX_free(ctx);
  std::vector<uint8_t> authenticated(out.bytes, out.bytes + out.length);
  for (int i = 0; i < 4; ++i) authenticated.push_back(uint8_t(roc >> (24 - 8 * i)));
  uint8_t mac[20];
  unsigned macLength = 0;
  HMAC(EVP_sha1(), authKey.data(), int(authKey.size()), authenticated.data(), authenticated.size(), mac, &macLength);
  std::memcpy(out.bytes + out.length, mac, 10);
  out.length += 10;
  return out;
}

bool Same(const Packet& a, const Packet& b) {
  return a.length == b.length && std::memcmp(a.bytes, b.bytes, size_t(a.length)) == 0;
}
}  // namespace

TEST_F(SrtpTest, ProtectMatchesTheRfcConstructionWithTheAppendixB3Keys) {
  srtp_t sender = Create(Policy(ssrc_any_outbound, kSrtpTemplateSsrc));
  for (uint16_t seq : {0, 1, 2, 1000, 65535}) {
    Packet p = RtpPacket(0x12345678, seq, 160);
    const Packet expected = OracleProtect(p, 12, 0);
    ASSERT_EQ(err_status_ok, srtp_protect(sender, p.data(), &p.length));
    EXPECT_EQ(172 + 10, p.length);
    EXPECT_TRUE(Same(expected, p)) << seq << "\n" << ToHex(p.bytes, size_t(p.length)) << "\n"
                                   << ToHex(expected.bytes, size_t(expected.length));
  }
}

// RFC 3711 key derivation (rate 0) of `length` octets for a label, on OpenSSL alone.
std::vector<uint8_t> OracleDerive(const std::vector<uint8_t>& master, uint8_t label, int length) {
  uint8_t iv[16] = {};
  std::memcpy(iv, master.data() + 16, 14);
  iv[7] ^= label;
  std::vector<uint8_t> out(size_t(length), 0);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, master.data(), iv);
  EVP_EncryptUpdate(ctx, out.data(), &n, out.data(), length);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST_F(SrtpTest, RtcpKeysAreDerivedWithTheirOwnLabels) {
  srtp_t s = Create(Policy(ssrc_any_outbound));
  srtp_stream* t = s->stream_template;
  // Labels 0 to 2 give the published RTP keys; the oracle agrees with them.
  EXPECT_EQ(Hex("C61E7A93744F39EE10734AFE3FF7A087"), OracleDerive(key_, 0, 16));
  EXPECT_EQ(Hex("CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4"), OracleDerive(key_, 1, 20));
  EXPECT_EQ(Hex("30CBBC08863D8C85D49DB34A9AE1"), OracleDerive(key_, 2, 14));
  for (bool rtcp : {false, true}) {
    const auto cipherKey = OracleDerive(key_, rtcp ? 3 : 0, 16);
    const auto authKey = OracleDerive(key_, rtcp ? 4 : 1, 20);
    auto salt = OracleDerive(key_, rtcp ? 5 : 2, 14);
    salt.resize(16, 0);
    // The cipher's keystream at IV zero is AES-CM under the derived key and salt.
    uint8_t zeroIv[16] = {}, keystream[32];
    cipher* c = rtcp ? t->rtcp_cipher : t->rtp_cipher;
    ASSERT_EQ(err_status_ok, cipher_set_iv(c, zeroIv));
    ASSERT_EQ(err_status_ok, cipher_output(c, keystream, 32));
    std::vector<uint8_t> expected(32, 0);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, cipherKey.data(), salt.data());
    EVP_EncryptUpdate(ctx, expected.data(), &n, expected.data(), 32);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(expected, std::vector<uint8_t>(keystream, keystream + 32)) << rtcp;
    // The authentication function is HMAC-SHA1 under the derived key.
    auth* a = rtcp ? t->rtcp_auth : t->rtp_auth;
    uint8_t tag[10];
    ASSERT_EQ(err_status_ok, auth_start(a));
    ASSERT_EQ(err_status_ok, auth_compute(a, reinterpret_cast<const uint8_t*>("message"), 7, tag));
    uint8_t mac[20];
    unsigned macLength = 0;
    HMAC(EVP_sha1(), authKey.data(), 20, reinterpret_cast<const uint8_t*>("message"), 7, mac, &macLength);
    EXPECT_EQ(ToHex(mac, 10), ToHex(tag, 10)) << rtcp;
  }
}

TEST_F(SrtpTest, RolloverCounterEntersIvAndTag) {
  srtp_t sender = Create(Policy(ssrc_any_outbound));
  uint32_t roc = 0;
  uint16_t seq = 65000;
  for (int i = 0; i < 1000; ++i, ++seq) {
    if (seq == 0) ++roc;
    Packet p = RtpPacket(0xCAFE0001, seq, 20);
    const Packet expected = OracleProtect(p, 12, roc);
    ASSERT_EQ(err_status_ok, srtp_protect(sender, p.data(), &p.length));
    ASSERT_TRUE(Same(expected, p)) << seq;
  }
  EXPECT_EQ(1u, roc);
}

TEST_F(SrtpTest, UnprotectReadsPacketsOfTheRfcConstruction) {
  srtp_t receiver = Create(Policy(ssrc_any_inbound));
  for (uint16_t seq : {7, 8, 10, 9}) {
    const Packet plain = RtpPacket(0x0BADF00D, seq, 160, uint8_t(seq));
    Packet p = OracleProtect(plain, 12, 0);
    ASSERT_EQ(err_status_ok, srtp_unprotect(receiver, p.data(), &p.length));
    EXPECT_TRUE(Same(plain, p)) << seq;
  }
  EXPECT_EQ(1, StreamCount(receiver));
}

TEST_F(SrtpTest, RoundTripsUnderEveryPolicy) {
  struct CipherChoice {
    int32_t type, keyLen;
  } ciphers[] = {{NULL_CIPHER, 0}, {NULL_CIPHER, 30}, {AES_ICM, 30}, {AES_ICM, 46}};
  struct AuthChoice {
    int32_t type, keyLen, tagLen;
  } auths[] = {{NULL_AUTH, 0, 0}, {NULL_AUTH, 0, 4}, {HMAC_SHA1, 20, 4}, {HMAC_SHA1, 20, 10}, {HMAC_SHA1, 16, 20}};
  const sec_serv_t services[] = {sec_serv_none, sec_serv_conf, sec_serv_auth, sec_serv_conf_and_auth};
  std::vector<uint8_t> master(46);
  for (size_t i = 0; i < master.size(); ++i) master[i] = uint8_t(i * 13 + 1);
  key_ = master;
  int combinations = 0;
  for (auto c : ciphers)
    for (auto a : auths)
      for (auto serv : services) {
        SCOPED_TRACE(testing::Message() << "cipher " << c.type << "/" << c.keyLen << " auth " << a.type << "/"
                                        << a.keyLen << "/" << a.tagLen << " services " << serv);
        const crypto_policy cp = {c.type, c.keyLen, a.type, a.keyLen, a.tagLen, serv};
        for (bool specific : {false, true}) {
          srtp_policy out = Policy(specific ? ssrc_specific : ssrc_any_outbound, 0x01020304);
          srtp_policy in = Policy(specific ? ssrc_specific : ssrc_any_inbound, 0x01020304);
          out.rtp = in.rtp = out.rtcp = in.rtcp = cp;
          srtp_t sender = Create(out), receiver = Create(in);
          ASSERT_TRUE(sender && receiver);
          for (uint16_t seq = 40; seq < 44; ++seq) {
            const Packet plain = seq == 42 ? RtpPacket(0x01020304, seq, 160, 0x30, 2, 1) : RtpPacket(0x01020304, seq, 160);
            Packet p = plain;
            ASSERT_EQ(err_status_ok, srtp_protect(sender, p.data(), &p.length));
            const int growth = (serv & sec_serv_auth) ? a.tagLen : 0;
            EXPECT_EQ(plain.length + growth, p.length);
            const bool encrypted = (serv & sec_serv_conf) && c.type == AES_ICM;
            EXPECT_EQ(encrypted, std::memcmp(p.bytes, plain.bytes, size_t(plain.length)) != 0);
            ASSERT_EQ(err_status_ok, srtp_unprotect(receiver, p.data(), &p.length));
            EXPECT_TRUE(Same(plain, p));
          }
          ++combinations;
        }
      }
  EXPECT_EQ(4 * 5 * 4 * 2, combinations);
  EXPECT_EQ(0, g_events[event_ssrc_collision]);
}

TEST_F(SrtpTest, HeaderCsrcsAndExtensionStayInTheClear) {
  srtp_t sender = Create(Policy(ssrc_any_outbound));
  const Packet plain = RtpPacket(0x55667788, 5, 160, 0x10, 3, 2);  // 12 + 12 + 4 + 8 header octets
  Packet p = plain;
  ASSERT_EQ(err_status_ok, srtp_protect(sender, p.data(), &p.length));
  EXPECT_EQ(0, std::memcmp(p.bytes, plain.bytes, 36));
  const Packet expected = OracleProtect(plain, 36, 0);
  EXPECT_TRUE(Same(expected, p));
}

TEST_F(SrtpTest, HeaderReachingPastThePacketIsRefusedUntouched) {
  srtp_t sender = Create(Policy(ssrc_any_outbound));
  srtp_t receiver = Create(Policy(ssrc_any_inbound));
  struct Case {
    int csrcs, extWords, payload;
  } cases[] = {{15, -1, 0}, {0, 0, 0}, {1, 100, 8}};
  for (auto tc : cases) {
    Packet p = RtpPacket(0x42, 9, tc.payload, 1, tc.csrcs, tc.extWords);
    p.length = tc.csrcs == 15 ? 40 : tc.extWords == 0 ? 14 : 40;  // cut inside the header
    const Packet before = p;
    EXPECT_EQ(err_status_cipher_fail, srtp_protect(sender, p.data(), &p.length));
    EXPECT_TRUE(Same(before, p));
    p.length += 10;
    EXPECT_EQ(err_status_cipher_fail, srtp_unprotect(receiver, p.data(), &p.length));
  }
}

TEST_F(SrtpTest, ShortPacketsAreBadParameters) {
  srtp_t sender = Create(Policy(ssrc_any_outbound));
  srtp_t receiver = Create(Policy(ssrc_any_inbound));
  Packet p = RtpPacket(1, 1, 0);
  p.length = 11;
  EXPECT_EQ(err_status_bad_param, srtp_protect(sender, p.data(), &p.length));
  EXPECT_EQ(err_status_bad_param, srtp_unprotect(receiver, p.data(), &p.length));
  // A packet too short to hold a header and its tag.
  for (int length : {12, 15, 21}) {
    p.length = length;
    EXPECT_EQ(err_status_bad_param, srtp_unprotect(receiver, p.data(), &p.length)) << length;
  }
  p.length = -5;
  EXPECT_EQ(err_status_bad_param, srtp_unprotect(receiver, p.data(), &p.length));
  p.length = 100;
  EXPECT_EQ(err_status_bad_param, srtp_protect(nullptr, p.data(), &p.length));
  EXPECT_EQ(err_status_bad_param, srtp_unprotect(receiver, nullptr, &p.length));
  EXPECT_EQ(err_status_bad_param, srtp_unprotect(receiver, p.data(), nullptr));
  EXPECT_EQ(err_status_bad_param, srtp_dealloc(nullptr));
  EXPECT_EQ(0, StreamCount(receiver));
}

TEST_F(SrtpTest, ReplayedAndOldPacketsAreRefused) {
  srtp_t sender = Create(Policy(ssrc_any_outbound));
  srtp_t receiver = Create(Policy(ssrc_any_inbound));
  std::map<uint16_t, Packet> sent;
  for (uint16_t seq : {872, 873, 1000}) {
    Packet p = RtpPacket(0x77, seq, 160);
    ASSERT_EQ(err_status_ok, srtp_protect(sender, p.data(), &p.length));
    sent[seq] = p;
  }
  Packet p = sent[1000];
  ASSERT_EQ(err_status_ok, srtp_unprotect(receiver, p.data(), &p.length));
  p = sent[1000];
  EXPECT_EQ(err_status_replay_fail, srtp_unprotect(receiver, p.data(), &p.length));
  EXPECT_TRUE(Same(sent[1000], p));
  p = sent[872];
  EXPECT_EQ(err_status_replay_old, srtp_unprotect(receiver, p.data(), &p.length));
  EXPECT_TRUE(Same(sent[872], p));
  p = sent[873];
  EXPECT_EQ(err_status_ok, srtp_unprotect(receiver, p.data(), &p.length));
}

TEST_F(SrtpTest, AnyChangedOctetIsAnAuthenticationFailure) {
  srtp_t sender = Create(Policy(ssrc_any_outbound));
  srtp_t receiver = Create(Policy(ssrc_any_inbound));
  Packet sent = RtpPacket(0x99, 3, 160);
  ASSERT_EQ(err_status_ok, srtp_protect(sender, sent.data(), &sent.length));
  for (int i = 0; i < sent.length; ++i) {
    Packet p = sent;
    p.bytes[i] ^= 0x01;
    const Packet forged = p;
    const err_status_t status = srtp_unprotect(receiver, p.data(), &p.length);
    // A changed sequence number may land on a packet index; either way nothing is accepted.
    EXPECT_EQ(err_status_auth_fail, status) << i;
    EXPECT_TRUE(Same(forged, p)) << i;
  }
  EXPECT_EQ(0, StreamCount(receiver));  // a bad tag creates no stream
  ASSERT_EQ(err_status_ok, srtp_unprotect(receiver, sent.data(), &sent.length));
  EXPECT_EQ(1, StreamCount(receiver));
}

TEST_F(SrtpTest, RepeatFlagLetsTheSenderReuseAnIndex) {
  for (int32_t repeat : {0, 1}) {
    srtp_policy policy = Policy(ssrc_any_outbound);
    policy.allow_repeat_tx = repeat;
    srtp_t sender = Create(policy);
    Packet a = RtpPacket(0x31, 500, 20), b = RtpPacket(0x31, 500, 20, 0x44);
    ASSERT_EQ(err_status_ok, srtp_protect(sender, a.data(), &a.length));
    const Packet before = b;
    EXPECT_EQ(repeat ? err_status_ok : err_status_replay_fail, srtp_protect(sender, b.data(), &b.length));
    if (!repeat) {
      EXPECT_TRUE(Same(before, b));
    }
  }
}

TEST_F(SrtpTest, ExhaustedKeyIsRefusedInBothDirections) {
  srtp_t sender = Create(Policy(ssrc_any_outbound));
  srtp_t receiver = Create(Policy(ssrc_any_inbound));
  // Pre-protect the packets the receiver will see after its own limit runs out.
  std::vector<Packet> wire;
  for (uint16_t seq = 0; seq < 4; ++seq) {
    Packet p = RtpPacket(0xAA, seq, 160);
    ASSERT_EQ(err_status_ok, srtp_protect(sender, p.data(), &p.length));
    wire.push_back(p);
  }
  ASSERT_EQ(err_status_ok, key_limit_set(sender->stream_template->limit, 0x10000));
  ASSERT_EQ(err_status_ok, key_limit_set(receiver->stream_template->limit, 0x10000));
  g_events.clear();
  int protectedCount = 0;
  err_status_t status = err_status_ok;
  for (uint32_t i = 0; i < 0x10000 + 2; ++i) {
    Packet p = RtpPacket(0xAA, uint16_t(4 + i), 20);
    const Packet before = p;
    status = srtp_protect(sender, p.data(), &p.length);
    if (status != err_status_ok) {
      EXPECT_EQ(err_status_key_expired, status);
      EXPECT_TRUE(Same(before, p));
      continue;
    }
    ++protectedCount;
  }
  EXPECT_EQ(0xFFFF, protectedCount);
  EXPECT_EQ(0xFFFF, g_events[event_key_soft_limit]);
  EXPECT_EQ(3, g_events[event_key_hard_limit]);

  // The receiver's limit (shared by its clones) down to its last packet.
  receiver->stream_template->limit->num_left = 1;
  Packet p = wire[0];
  EXPECT_EQ(err_status_key_expired, srtp_unprotect(receiver, p.data(), &p.length));
  EXPECT_TRUE(Same(wire[0], p));
  p = wire[1];
  EXPECT_EQ(err_status_key_expired, srtp_unprotect(receiver, p.data(), &p.length));
}

TEST_F(SrtpTest, TemplatesCloneOneStreamPerSsrc) {
  srtp_t sender = Create(Policy(ssrc_any_outbound));
  for (uint32_t ssrc : {0xA, 0xA, 0xB, 0xA}) {
    Packet p = RtpPacket(ssrc, uint16_t(100 + ssrc + StreamCount(sender)), 10);
    ASSERT_EQ(err_status_ok, srtp_protect(sender, p.data(), &p.length));
  }
  EXPECT_EQ(2, StreamCount(sender));
  EXPECT_EQ(sender->stream_list->rtp_cipher, sender->stream_template->rtp_cipher);  // shared
  EXPECT_EQ(sender->stream_list->limit, sender->stream_template->limit);
  EXPECT_NE(sender->stream_list->rtp_rdbx.bitmask.word, sender->stream_template->rtp_rdbx.bitmask.word);
  EXPECT_EQ(0, g_events[event_ssrc_collision]);
}

TEST_F(SrtpTest, OneSessionBothWaysRaisesCollisionsAndGoesOn) {
  // Both directions share the stream's replay window, so each direction uses its own indexes.
  srtp_t both = Create(Policy(ssrc_specific, 0x5150));
  srtp_t peer = Create(Policy(ssrc_specific, 0x5150));
  for (uint16_t seq = 1; seq <= 3; ++seq) {
    Packet p = RtpPacket(0x5150, seq, 40);
    ASSERT_EQ(err_status_ok, srtp_protect(both, p.data(), &p.length));  // both becomes a sender
    ASSERT_EQ(err_status_ok, srtp_unprotect(peer, p.data(), &p.length));  // peer becomes a receiver
  }
  EXPECT_EQ(0, g_events[event_ssrc_collision]);
  for (uint16_t seq = 100; seq < 103; ++seq) {
    const Packet plain = RtpPacket(0x5150, seq, 40);
    Packet p = plain;
    ASSERT_EQ(err_status_ok, srtp_protect(peer, p.data(), &p.length));    // receiver protects: collision
    ASSERT_EQ(err_status_ok, srtp_unprotect(both, p.data(), &p.length));  // sender unprotects: collision
    EXPECT_TRUE(Same(plain, p));
  }
  EXPECT_EQ(6, g_events[event_ssrc_collision]);

  // An outbound template used for unprotection raises the event on every packet.
  srtp_t sender = Create(Policy(ssrc_any_outbound));
  srtp_t outboundReader = Create(Policy(ssrc_any_outbound));
  g_events.clear();
  for (uint16_t seq = 1; seq <= 4; ++seq) {
    Packet p = RtpPacket(0x9, seq, 40);
    ASSERT_EQ(err_status_ok, srtp_protect(sender, p.data(), &p.length));
    ASSERT_EQ(err_status_ok, srtp_unprotect(outboundReader, p.data(), &p.length));
  }
  EXPECT_EQ(4, g_events[event_ssrc_collision]);
}

TEST_F(SrtpTest, UnknownSsrcWithoutTemplateHasNoContext) {
  srtp_t s = Create(Policy(ssrc_specific, 0x1234));
  Packet p = RtpPacket(0x4321, 1, 10);
  EXPECT_EQ(err_status_no_ctx, srtp_protect(s, p.data(), &p.length));
  EXPECT_EQ(err_status_no_ctx, srtp_unprotect(s, p.data(), &p.length));
}

TEST_F(SrtpTest, PolicyRules) {
  struct Case {
    const char* name;
    void (*change)(srtp_policy&);
    err_status_t expected;
  } cases[] = {
      {"rule 0", [](srtp_policy& p) { p.ssrc.type = ssrc_undefined; }, err_status_bad_param},
      {"rule 9", [](srtp_policy& p) { p.ssrc.type = ssrc_type_t(9); }, err_status_bad_param},
      {"window 63", [](srtp_policy& p) { p.window_size = 63; }, err_status_bad_param},
      {"window 32768", [](srtp_policy& p) { p.window_size = 32768; }, err_status_bad_param},
      {"window 64", [](srtp_policy& p) { p.window_size = 64; }, err_status_ok},
      {"window 32767", [](srtp_policy& p) { p.window_size = 32767; }, err_status_ok},
      {"repeat 2", [](srtp_policy& p) { p.allow_repeat_tx = 2; }, err_status_bad_param},
      {"no key", [](srtp_policy& p) { p.key = nullptr; }, err_status_bad_param},
      {"CBC cipher", [](srtp_policy& p) { p.rtp.cipher_type = AES_CBC, p.rtp.cipher_key_len = 16; },
       err_status_bad_param},
      {"cipher id 2", [](srtp_policy& p) { p.rtp.cipher_type = 2; }, err_status_fail},
      {"key length 38", [](srtp_policy& p) { p.rtp.cipher_key_len = 38; }, err_status_init_fail},
      {"HMAC tag 21", [](srtp_policy& p) { p.rtp.auth_tag_len = 21; }, err_status_bad_param},
      {"null auth key 65", [](srtp_policy& p) { p.rtp.auth_type = NULL_AUTH, p.rtp.auth_key_len = 65; },
       err_status_init_fail},
  };
  key_.resize(46, 0x5A);  // as long as any derivation key these policies ask for
  for (const auto& tc : cases) {
    srtp_policy p = Policy(ssrc_any_outbound);
    tc.change(p);
    srtp_t s = nullptr;
    EXPECT_EQ(tc.expected, srtp_create(&s, &p)) << tc.name;
    if (s) {
      if (tc.name == std::string("window 32767")) {
        EXPECT_EQ(32768u, rdbx_get_window_size(&s->stream_template->rtp_rdbx));
      }
      srtp_dealloc(s);
    }
  }
  srtp_policy first = Policy(ssrc_any_outbound), second = Policy(ssrc_any_inbound);
  first.next = &second;
  srtp_t s = nullptr;
  EXPECT_EQ(err_status_bad_param, srtp_create(&s, &first));  // two templates
  EXPECT_EQ(err_status_bad_param, srtp_create(nullptr, &first));
  ASSERT_EQ(err_status_ok, srtp_create(&s, nullptr));  // an empty chain gives an empty session
  EXPECT_EQ(nullptr, s->stream_list);
  EXPECT_EQ(nullptr, s->stream_template);
  srtp_dealloc(s);

  srtp_policy a = Policy(ssrc_specific, 1), b = Policy(ssrc_specific, 2), t = Policy(ssrc_any_inbound);
  a.next = &b;
  b.next = &t;
  s = Create(a);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(2, StreamCount(s));
  EXPECT_EQ(htonl(2), s->stream_list->ssrc);  // newest first
  EXPECT_EQ(dir_srtp_receiver, s->stream_template->direction);
  EXPECT_EQ(128u, rdbx_get_window_size(&s->stream_template->rtp_rdbx));
}

TEST_F(SrtpTest, WithoutAuthenticationNoTagIsAddedOrStripped) {
  srtp_policy out = Policy(ssrc_any_outbound), in = Policy(ssrc_any_inbound);
  out.rtp.sec_serv = in.rtp.sec_serv = sec_serv_conf;  // the HMAC function still has tag length 10
  srtp_t sender = Create(out), receiver = Create(in);
  const Packet plain = RtpPacket(0x61, 1, 160);
  Packet p = plain;
  ASSERT_EQ(err_status_ok, srtp_protect(sender, p.data(), &p.length));
  EXPECT_EQ(plain.length, p.length);
  ASSERT_EQ(err_status_ok, srtp_unprotect(receiver, p.data(), &p.length));
  EXPECT_TRUE(Same(plain, p));
}

TEST_F(SrtpTest, KeyMaterialNeverReachesTheErrorStream) {
  CapturedReports reports;
  struct AllModulesOn {
    AllModulesOn() {
      for (auto* e = crypto_kernel_get().debug_module_list; e; e = e->next) e->mod->on = 1;
    }
    ~AllModulesOn() {
      for (auto* e = crypto_kernel_get().debug_module_list; e; e = e->next) e->mod->on = 0;
    }
  } modulesOn;
  srtp_event_handler = srtp_event_reporter;
  {
    srtp_t sender = Create(Policy(ssrc_any_outbound)), receiver = Create(Policy(ssrc_specific, 0xFEED));
    for (uint16_t seq = 1; seq < 4; ++seq) {
      Packet p = RtpPacket(0xFEED, seq, 160);
      ASSERT_EQ(err_status_ok, srtp_protect(sender, p.data(), &p.length));
      ASSERT_EQ(err_status_ok, srtp_unprotect(receiver, p.data(), &p.length));
      p = RtpPacket(0xFEED, uint16_t(seq + 100), 160);
      ASSERT_EQ(err_status_ok, srtp_protect(receiver, p.data(), &p.length));  // a collision event
    }
  }
  EXPECT_EQ(err_status_ok, crypto_kernel_status());
  const std::string& text = CapturedReports::Text();
  EXPECT_NE(std::string::npos, text.find("srtp: in stream 0xfeed: \tSSRC collision\n")) << text;
  EXPECT_NE(std::string::npos, text.find("alloc: (location: ")) << text;
  std::string lower = text;
  for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  const char* secrets[] = {"e1f97a0d3e018be0", "d64fa32c06de4139", "0ec675ad498afeeb", "b6960b3aabe6",
                           "c61e7a93744f39ee", "10734afe3ff7a087", "30cbbc08863d8c85", "cebe321f6ff7716b"};
  for (const char* secret : secrets) EXPECT_EQ(std::string::npos, lower.find(secret)) << secret;
  const auto master = Rfc3711MasterKey();
  EXPECT_EQ(std::string::npos, text.find(std::string(master.begin(), master.begin() + 6)));
}

TEST_F(SrtpTest, MasterKeyFromAKeyRecord) {
  const auto material = Rfc3711MasterKey();
  SrtpMasterKey key;
  EXPECT_EQ(err_status_bad_param, key.Set(16, material.data(), 12, material.data() + 16));
  EXPECT_EQ(err_status_bad_param, key.Set(12, material.data(), 14, material.data() + 16));
  EXPECT_EQ(err_status_bad_param, key.Set(17, material.data(), 14, material.data() + 16));
  EXPECT_FALSE(key.IsSet());
  srtp_policy unset = key.Policy(true);
  srtp_t s = nullptr;
  EXPECT_EQ(err_status_bad_param, srtp_create(&s, &unset));

  ASSERT_EQ(err_status_ok, key.Set(16, material.data(), 14, material.data() + 16));
  const srtp_policy out = key.Policy(true), in = key.Policy(false);
  EXPECT_EQ(ssrc_any_outbound, out.ssrc.type);
  EXPECT_EQ(ssrc_any_inbound, in.ssrc.type);
  EXPECT_EQ(kSrtpTemplateSsrc, out.ssrc.value);
  srtp_t sender = Create(out);
  const Packet plain = RtpPacket(0x12345678, 77, 160);
  Packet p = plain;
  ASSERT_EQ(err_status_ok, srtp_protect(sender, p.data(), &p.length));
  EXPECT_TRUE(Same(OracleProtect(plain, 12, 0), p));
  key.Clear();
  EXPECT_EQ(std::vector<uint8_t>(30, 0), std::vector<uint8_t>(out.key, out.key + 30));
}

TEST_F(SrtpTest, EventReporterTexts) {
  srtp_stream stream = {};
  stream.ssrc = htonl(0xDEADBEEF);
  const struct {
    int event;
    const char* text;
  } cases[] = {{event_ssrc_collision, "\tSSRC collision\n"},
               {event_key_soft_limit, "\tkey usage soft limit reached\n"},
               {event_key_hard_limit, "\tkey usage hard limit reached\n"},
               {event_packet_index_limit, "\tpacket index limit reached\n"},
               {9, "\tunknown event reported to handler\n"}};
  for (auto tc : cases) {
    CapturedReports reports;
    srtp_event_data data = {nullptr, &stream, srtp_event_t(tc.event)};
    srtp_event_reporter(&data);
    EXPECT_EQ(std::string("srtp: in stream 0xdeadbeef: ") + tc.text, CapturedReports::Text());
  }
}

TEST_F(SrtpTest, UnauthenticatedStreamsAreBoundedAndCounted) {
  srtp_policy out = Policy(ssrc_any_outbound), in = Policy(ssrc_any_inbound);
  out.rtp.sec_serv = in.rtp.sec_serv = sec_serv_conf;
  srtp_t sender = Create(out), receiver = Create(in);
  srtp_t authenticatedSender = Create(Policy(ssrc_any_outbound));
  srtp_t authenticatedReceiver = Create(Policy(ssrc_any_inbound));
  const uint32_t extra = 44;
  for (uint32_t ssrc = 1; ssrc <= kSrtpMaxUnauthenticatedStreams + extra; ++ssrc) {
    Packet p = RtpPacket(ssrc, 7, 20);
    ASSERT_EQ(err_status_ok, srtp_protect(sender, p.data(), &p.length));
    const err_status_t expected = ssrc <= kSrtpMaxUnauthenticatedStreams ? err_status_ok : err_status_no_ctx;
    EXPECT_EQ(expected, srtp_unprotect(receiver, p.data(), &p.length)) << ssrc;
    Packet a = RtpPacket(ssrc, 7, 20);
    ASSERT_EQ(err_status_ok, srtp_protect(authenticatedSender, a.data(), &a.length));
    EXPECT_EQ(err_status_ok, srtp_unprotect(authenticatedReceiver, a.data(), &a.length)) << "a tag bounds nothing";
  }
  EXPECT_EQ(int(kSrtpMaxUnauthenticatedStreams), StreamCount(receiver));
  EXPECT_EQ(kSrtpMaxUnauthenticatedStreams, receiver->stream_count);
  EXPECT_EQ(extra, receiver->streams_refused);
  EXPECT_EQ(int(kSrtpMaxUnauthenticatedStreams + extra), StreamCount(authenticatedReceiver));
  EXPECT_EQ(0u, authenticatedReceiver->streams_refused);
  // Streams already there go on, and each is found by its SSRC.
  Packet p = RtpPacket(3, 8, 20);
  ASSERT_EQ(err_status_ok, srtp_protect(sender, p.data(), &p.length));
  EXPECT_EQ(err_status_ok, srtp_unprotect(receiver, p.data(), &p.length));
  for (uint32_t ssrc = 1; ssrc <= kSrtpMaxUnauthenticatedStreams + extra; ++ssrc) {
    srtp_stream* found = srtp_get_stream(authenticatedReceiver, htonl(ssrc));
    ASSERT_NE(nullptr, found) << ssrc;
    EXPECT_EQ(htonl(ssrc), found->ssrc);
  }
  EXPECT_EQ(nullptr, srtp_get_stream(receiver, htonl(kSrtpMaxUnauthenticatedStreams + 1)));
}

TEST_F(SrtpTest, HeadersCutShortAreReadOnlyWithinTheirExactBuffer) {
  // Each packet in a heap buffer of exactly its length: the extension header
  // the X bit announces lies past the end, and must not be read.
  srtp_t sender = Create(Policy(ssrc_any_outbound));
  srtp_t receiver = Create(Policy(ssrc_any_inbound));
  struct Case {
    int csrcs, length;
  } cases[] = {{15, 30}, {15, 72}, {15, 74}, {15, 75}, {0, 12}, {0, 14}, {2, 20}};
  for (auto tc : cases) {
    const Packet model = RtpPacket(0x42, 9, 0, 1, tc.csrcs, 0);
    std::vector<uint8_t> exact(model.bytes, model.bytes + tc.length);
    int length = tc.length;
    EXPECT_EQ(err_status_cipher_fail, srtp_protect(sender, exact.data(), &length)) << tc.csrcs << "/" << tc.length;
    std::vector<uint8_t> tagged(model.bytes, model.bytes + tc.length + 10);
    length = tc.length + 10;
    EXPECT_EQ(err_status_cipher_fail, srtp_unprotect(receiver, tagged.data(), &length)) << tc.csrcs << "/" << tc.length;
  }
}

// The state a protect walks, for a caller that asks the cache for it ahead:
// the session first, then the newest stream (the template while there is
// none), its cipher and authentication records and states, its key limit
// and replay window; never more than asked for.
TEST_F(SrtpTest, HotSpansNameTheNewestStreamsState) {
  EXPECT_EQ(0, srtp_hot_spans(nullptr, nullptr, 0));
  srtp_t sender = Create(Policy(ssrc_any_outbound));
  srtp_hot_span spans[16];
  const int beforeAny = srtp_hot_spans(sender, spans, 16);
  ASSERT_GE(beforeAny, 2);
  EXPECT_EQ(spans[1].at, sender->stream_template);
  Packet p = RtpPacket(0x1234, 7, 160);
  ASSERT_EQ(err_status_ok, srtp_protect(sender, p.data(), &p.length));
  const int n = srtp_hot_spans(sender, spans, 16);
  ASSERT_LE(n, 16);
  const srtp_stream* stream = sender->stream_list;
  ASSERT_NE(stream, nullptr);
  std::vector<const void*> named;
  for (int i = 0; i < n; ++i) {
    EXPECT_GT(spans[i].bytes, 0u);
    named.push_back(spans[i].at);
  }
  const std::vector<const void*> expected = {sender,
                                             stream,
                                             stream->rtp_cipher,
                                             stream->rtp_cipher->state,
                                             stream->rtp_auth,
                                             stream->rtp_auth->state,
                                             stream->limit,
                                             stream->rtp_rdbx.bitmask.word};
  for (const void* at : expected) EXPECT_NE(std::find(named.begin(), named.end(), at), named.end());
  EXPECT_EQ(named[0], static_cast<const void*>(sender));
  EXPECT_EQ(named[1], static_cast<const void*>(stream));
  EXPECT_EQ(3, srtp_hot_spans(sender, spans, 3));
}

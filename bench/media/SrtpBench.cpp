// SRTP protect plus unprotect of one 20-ms G.711 packet (12-octet header, 160
// octets of payload, 10-octet tag) against the bare OpenSSL work on the same
// bytes: AES-128 counter mode over the payload and HMAC-SHA1 over header,
// payload and rollover counter, once to send and once to receive.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstring>

#include "rovido/srtp/Srtp.h"

namespace {
// Times a protect-and-check round trip of one fixed-size packet in two ways, through SRTP sessions
// and through raw OpenSSL contexts, and compares them. Each pair type sets its keys in the
// constructor, outside the timed loops, and its Trip rebuilds the plain packet under the next
// sequence number, processes it in place and reports whether the check passed. The benchmarks
// drive Trip alone, among many streams, or in alternating batches. An SRTP pair must be seen to be
// ok before its first Trip, since its sessions may not exist.
constexpr int kHeader = 12, kPayload = 160, kTag = 10;

// 16 octets of master key, then 14 of master salt, both handed over through one pointer.
uint8_t g_master[30] = {0xE1, 0xF9, 0x7A, 0x0D, 0x3E, 0x01, 0x8B, 0xE0, 0xD6, 0x4F, 0xA3, 0x2C, 0x06, 0xDE, 0x41,
                        0x39, 0x0E, 0xC6, 0x75, 0xAD, 0x49, 0x8A, 0xFE, 0xEB, 0xB6, 0x96, 0x0B, 0x3A, 0xAB, 0xE6};

// Writes all 172 octets, which also wipes the ciphertext of the previous trip. The sequence number
// goes in network order at octets 2 and 3, and the SSRC sits at octets 8 to 11.
void MakePacket(uint8_t* p, uint16_t seq) {
  static const uint8_t header[kHeader] = {0x80, 0x00, 0, 0, 0, 0, 0x12, 0x34, 0x12, 0x34, 0x56, 0x78};
  std::memcpy(p, header, kHeader);
  p[2] = uint8_t(seq >> 8);
  p[3] = uint8_t(seq);
  std::memset(p + kHeader, 0xD5, kPayload);  // A-law silence
}

struct SrtpPair {
  srtp_t sender = nullptr, receiver = nullptr;
  bool ok = false;
  uint16_t seq = 0;
  // The tag is appended in place, so at least 172 + 10 = 182 octets are needed.
  alignas(8) uint8_t packet[256];
  SrtpPair() {
    // A function-local static, so the library is initialised once per process however many pairs
    // are built, and each later pair sees the same result.
    static const err_status_t init = srtp_init();
    srtp_policy out = {}, in = {};
    crypto_policy_set_rtp_default(&out.rtp);
    crypto_policy_set_rtp_default(&out.rtcp);
    out.key = g_master;
    in = out;
    // Wildcard SSRCs let one session take up a new stream when its first packet comes, which
    // BM_SrtpAmongStreams relies on to add streams.
    out.ssrc = {ssrc_any_outbound, 0};
    in.ssrc = {ssrc_any_inbound, 0};
    ok = init == err_status_ok && srtp_create(&sender, &out) == err_status_ok &&
         srtp_create(&receiver, &in) == err_status_ok;
  }
  ~SrtpPair() {
    if (sender) srtp_dealloc(sender);
    if (receiver) srtp_dealloc(receiver);
  }
  // The number must move on each trip, or the receiver would reject the packet as a replay. len
  // goes from 172 to 182 in protect and back to 172 in unprotect.
  bool Trip() {
    MakePacket(packet, ++seq);
    int len = kHeader + kPayload;
    if (srtp_protect(sender, packet, &len) != err_status_ok) return false;
    return srtp_unprotect(receiver, packet, &len) == err_status_ok && len == kHeader + kPayload;
  }
};

// The same arithmetic straight on OpenSSL, with keys set once as SRTP does.
struct BarePair {
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* macCtx = nullptr;
  // The last two octets stay zero: they are the block counter, which runs from 0 to 9 over the ten
  // AES blocks of a payload.
  uint8_t salt[16] = {0x30, 0xCB, 0xBC, 0x08, 0x86, 0x3D, 0x8C, 0x85, 0xD4, 0x9D, 0xB3, 0x4A, 0x9A, 0xE1, 0, 0};
  uint16_t seq = 0;
  uint32_t roc = 0;
  uint8_t packet[256];
  BarePair() {
    const uint8_t key[16] = {0xC6, 0x1E, 0x7A, 0x93, 0x74, 0x4F, 0x39, 0xEE,
                             0x10, 0x73, 0x4A, 0xFE, 0x3F, 0xF7, 0xA0, 0x87};
    const uint8_t authKey[20] = {0xCE, 0xBE, 0x32, 0x1F, 0x6F, 0xF7, 0x71, 0x6B, 0x6F, 0xD4,
                                 0xAB, 0x49, 0xAF, 0x25, 0x6A, 0x15, 0x6D, 0x38, 0xBA, 0xA4};
    // Expands the key once. Crypt later passes a null key, which keeps it and replaces only the
    // IV.
    EVP_EncryptInit_ex(cipher, EVP_aes_128_ctr(), nullptr, key, salt);
    macCtx = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    EVP_MAC_init(macCtx, authKey, sizeof authKey, params);
  }
  ~BarePair() {
    EVP_MAC_CTX_free(macCtx);
    EVP_MAC_free(mac);
    EVP_CIPHER_CTX_free(cipher);
  }
  // Counter mode is its own inverse, so the same call encrypts and decrypts as long as the header
  // is unchanged. With sequence number 1, iv[4] is 0x86 ^ 0x12 = 0x94 and iv[13] is 0xE1 ^ 0x01 =
  // 0xE0. roc stays 0, so XORing it into iv[8] to iv[11] would change nothing and is left out.
  void Crypt() {
    uint8_t iv[16];
    std::memcpy(iv, salt, 16);
    for (int i = 0; i < 4; ++i) iv[4 + i] ^= packet[8 + i];
    iv[12] ^= packet[2];
    iv[13] ^= packet[3];
    int n = 0;
    EVP_EncryptInit_ex(cipher, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(cipher, packet + kHeader, &n, packet + kHeader, kPayload);
  }
  void Mac(uint8_t* tag) {
    uint8_t rocOctets[4] = {uint8_t(roc >> 24), uint8_t(roc >> 16), uint8_t(roc >> 8), uint8_t(roc)};
    uint8_t full[20];
    size_t n = 0;
    // A null key restarts the MAC under the key set in the constructor.
    EVP_MAC_init(macCtx, nullptr, 0, nullptr);
    EVP_MAC_update(macCtx, packet, kHeader + kPayload);
    EVP_MAC_update(macCtx, rocOctets, 4);
    EVP_MAC_final(macCtx, full, &n, sizeof full);
    // Only the first 10 of the 20 SHA-1 octets are sent as the tag.
    std::memcpy(tag, full, kTag);
  }
  bool Trip() {
    MakePacket(packet, ++seq);
    Crypt();
    Mac(packet + kHeader + kPayload);
    uint8_t check[kTag];
    // Must run before the second Crypt, because the tag covers the encrypted payload.
    Mac(check);
    if (CRYPTO_memcmp(check, packet + kHeader + kPayload, kTag) != 0) return false;
    Crypt();
    return true;
  }
};

void BM_SrtpProtectUnprotect(benchmark::State& state) {
  SrtpPair pair;
  if (!pair.ok) return state.SkipWithError("no SRTP session");
  for (auto _ : state)
    if (!pair.Trip()) return state.SkipWithError("round trip failed");
  // Payload octets count once per trip, though they are both encrypted and decrypted; the bare
  // benchmark counts alike, so the two rates compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * kPayload);
}
BENCHMARK(BM_SrtpProtectUnprotect);

// Protect plus unprotect on the session's oldest stream while the receiving
// session holds range(0) streams: the cost of finding the stream by SSRC.
void BM_SrtpAmongStreams(benchmark::State& state) {
  SrtpPair pair;
  if (!pair.ok) {
    state.SkipWithError("srtp setup failed");
    return;
  }
  // Puts the measured SSRC into both sessions before any other stream.
  if (!pair.Trip()) {
    state.SkipWithError("first round trip failed");
    return;
  }
  const uint32_t streams = uint32_t(state.range(0));
  // Starts at 1 because the measured stream counts too: an argument of 10000 adds 9999 more, and
  // an argument of 1 adds none.
  for (uint32_t n = 1; n < streams; ++n) {
    MakePacket(pair.packet, 1);
    // Gives 0x10000001 to 0x1000270F for 10000 streams, clear of the measured 0x12345678. Sequence
    // number 1 can serve them all, as replay state is kept per SSRC.
    const uint32_t ssrc = htonl(0x10000000u + n);
    std::memcpy(pair.packet + 8, &ssrc, 4);
    int len = kHeader + kPayload;
    if (srtp_protect(pair.sender, pair.packet, &len) != err_status_ok ||
        srtp_unprotect(pair.receiver, pair.packet, &len) != err_status_ok) {
      state.SkipWithError("stream setup failed");
      return;
    }
  }
  // The measured stream was cloned first: the oldest, last in the list.
  for (auto _ : state)
    if (!pair.Trip()) state.SkipWithError("round trip failed");
}
BENCHMARK(BM_SrtpAmongStreams)->Arg(1)->Arg(10000);

void BM_OpenSslCtrHmacSameBytes(benchmark::State& state) {
  BarePair bare;
  for (auto _ : state)
    if (!bare.Trip()) return state.SkipWithError("tag mismatch");
  state.SetBytesProcessed(int64_t(state.iterations()) * kPayload);
}
BENCHMARK(BM_OpenSslCtrHmacSameBytes);

// Both in alternating batches of one run, so a change in the machine's load
// reaches both alike. ratio = SRTP throughput / bare OpenSSL throughput (goal >= 0.7).
void BM_SrtpToOpenSslRatio(benchmark::State& state) {
  SrtpPair pair;
  BarePair bare;
  if (!pair.ok) return state.SkipWithError("no SRTP session");
  using Clock = std::chrono::steady_clock;
  // Spreads the cost of the clock reads over 500 trips.
  constexpr int kBatch = 500;
  Clock::duration srtp{}, openssl{};
  int64_t packets = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(pair.Trip());
    const auto middle = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(bare.Trip());
    srtp += middle - start;
    openssl += Clock::now() - middle;
    packets += kBatch;
  }
  // Guards the divisions below when the loop never ran.
  if (packets == 0) return;
  const double srtpNs = std::chrono::duration<double, std::nano>(srtp).count() / double(packets);
  const double bareNs = std::chrono::duration<double, std::nano>(openssl).count() / double(packets);
  state.counters["srtp_ns"] = srtpNs;
  state.counters["openssl_ns"] = bareNs;
  // Throughput is the inverse of time, so the bare time goes on top: 800 ns bare against 1000 ns
  // SRTP gives 0.8.
  state.counters["ratio"] = srtpNs > 0 ? bareNs / srtpNs : 0;
}
BENCHMARK(BM_SrtpToOpenSslRatio)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();

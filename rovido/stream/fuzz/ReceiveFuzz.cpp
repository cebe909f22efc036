// Feeds datagrams to the receive path of two started receiving streams (plain
// RTP and SRTP) through the stream's own completion routine: source check,
// SRTP unprotect, header checks and strip, the bounded queue and the pump.
// The first byte picks the way in: 0 plain, 1 SRTP as received, 2 SRTP after
// protecting the rest with the stream's key (so that the header checks behind
// the authentication are reached too).
#include <netinet/in.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/tests/FreeUdpPorts.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/srtp/Srtp.h"
#include "rovido/srtp/SrtpMasterKey.h"
#include "rovido/stream/Stream.h"
#include "rovido/stream/api/RtpStreamApi.h"

namespace {

constexpr WAVEFORMATEX kPcm{1, 1, 8000, 16000, 2, 16, 0};
constexpr WAVEFORMATEX kAlaw{6, 1, 8000, 8000, 1, 8, 0};

struct Harness {
  RTP::clRtpStream* plain = nullptr;
  RTP::clRtpStream* secure = nullptr;
  SrtpMasterKey key;
  srtp_t sender = nullptr;
  sockaddr_storage from{};
  unsigned count = 0;
};

RTP::clRtpStream* Object(void* handle) {
  std::lock_guard<clThreadSync> guard(RtpGlobalLock());
  return static_cast<RTP::clRtpStream*>(RtpHandleGet(handle));
}

Harness* Setup() {
  static Harness* h = [] {
    auto* harness = new Harness();
    static char root[] = "/tmp/halvo-rtp-fuzz-XXXXXX";
    if (mkdtemp(root) == nullptr) abort();
    // The fuzzer ends by exit(), so the root would outlive every run without this.
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    setenv("HALVO_ROOT", root, 1);
    if (getenv("HALVO_CODEC_DIR") == nullptr) setenv("HALVO_CODEC_DIR", HALVO_CODEC_DIR, 1);
    sRTPAddrInfo loopback{};
    StringToRtpAddr("127.0.0.1", &loopback);
    if (_RovIdoOpen2(halvo::testing::FreePortBlock(16), 8, 0, &loopback) != 1) abort();
    void* session = _RtpSessionOpen(nullptr);
    void* conn = _RtpConnectionOpen(session, nullptr);
    void* plain = _RtpStreamOpen(conn, 1, &kAlaw, 20, &kPcm, 20, nullptr, nullptr);
    void* secure = _RtpStreamOpen(conn, 1, &kAlaw, 20, &kPcm, 20, nullptr, nullptr);
    sRTPInfo2 info{};
    info.dwAlgId = 1;
    info.wKeyLength = 16;
    info.wSaltLength = 14;
    for (int i = 0; i < 16; ++i) info.key[i] = static_cast<uint8_t>(i * 13 + 1);
    _RtpStreamCryptoSet(secure, &info);
    if (!_RtpStreamStart(plain) || !_RtpStreamStart(secure)) abort();
    harness->plain = Object(plain);
    harness->secure = Object(secure);
    harness->key.Set(16, info.key, 14, info.salt);
    srtp_policy policy = harness->key.Policy(true);
    if (srtp_create(&harness->sender, &policy) != err_status_ok) abort();
    auto* in = reinterpret_cast<sockaddr_in*>(&harness->from);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in->sin_port = htons(40002);
    return harness;
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness* h = Setup();
  if (size == 0) return 0;
  const uint8_t way = data[0] % 3;
  std::vector<uint8_t> packet(data + 1, data + size);
  if (packet.size() > 4096) packet.resize(4096);
  RTP::clRtpStream* stream = way == 0 ? h->plain : h->secure;
  if (way == 2) {
    if (packet.size() < 12 || packet.size() > 1500) return 0;
    packet.resize(packet.size() + 16);
    int n = static_cast<int>(packet.size() - 16);
    if (srtp_protect(h->sender, packet.data(), &n) != err_status_ok) return 0;
    packet.resize(static_cast<size_t>(n));
  }
  stream->InjectReceived(packet.data(), static_cast<uint32_t>(packet.size()), h->from, sizeof(sockaddr_in));
  if (++h->count % 8 == 0) {
    h->plain->RunPumpTick();
    h->secure->RunPumpTick();
  }
  return 0;
}

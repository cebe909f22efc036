// The provider's side of a media channel, as a process of its own for the
// endpoint tests: registers channel ID through the TSP interface, reserves its
// receive and send ports, names the far end (127.0.0.1:FARPORT), the codecs
// (application 16-bit PCM, network A-law) and the SRTP keys of both sides.
//   channel-provider ID LINES FIRSTPORT FARPORT
// Reads one line "RCVKEY SENDKEY" (key and salt, 60 hex digits each; on
// standard input, so that no key shows in a process list), prints
// "ready RCVPORT SENDPORT", and holds the channel until its input ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/wave/WaveFormat.h"
#include "rovido/base/RtpError.h"
#include "rovido/records/RtpAddrInfo.h"
#include "rovido/tsp/TspApi.h"

namespace {

bool KeyFromHex(const std::string& hex, sRTPInfo2* key) {
  if (hex.size() != 60) return false;
  uint8_t bytes[30];
  for (size_t i = 0; i < 30; ++i) {
    char* end = nullptr;
    const std::string pair = hex.substr(2 * i, 2);
    bytes[i] = static_cast<uint8_t>(std::strtoul(pair.c_str(), &end, 16));
    if (end != pair.c_str() + 2) return false;
  }
  *key = sRTPInfo2{};
  key->dwAlgId = 1;
  key->wKeyLength = 16;
  key->wSaltLength = 14;
  std::memcpy(key->key, bytes, 16);
  std::memcpy(key->salt, bytes + 16, 14);
  return true;
}

int Fail(const char* what) {
  std::fprintf(stderr, "channel-provider: %s failed (error %d)\n", what, _RtpGetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: channel-provider ID LINES FIRSTPORT FARPORT\n");
    return 2;
  }
  const auto id = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto lines = static_cast<unsigned short>(std::strtoul(argv[2], nullptr, 10));
  const auto first = static_cast<unsigned short>(std::strtoul(argv[3], nullptr, 10));
  const auto farPort = static_cast<uint16_t>(std::strtoul(argv[4], nullptr, 10));
  _RovIdoTraceSet([](int, const char*) {});  // standard output carries the answer only
  std::string rcvHex, sendHex;
  sRTPInfo2 rcvKey{}, sendKey{};
  if (!(std::cin >> rcvHex >> sendHex) || !KeyFromHex(rcvHex, &rcvKey) || !KeyFromHex(sendHex, &sendKey)) {
    std::fprintf(stderr, "channel-provider: expected two keys of 60 hex digits\n");
    return 2;
  }
  sRTPAddrInfo loopback{};
  if (_StringToRtpAddr("127.0.0.1", &loopback) == nullptr) return Fail("address");
  if (!_TspApiInit(nullptr, first, lines, 0, &loopback)) return Fail("TSP interface open");
  sRTPAddrInfo far{};
  _RtpAddrCopy(&far, &loopback);  // points at its own socket address
  _RtpAddrSetPort(&far, farPort);
  const WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  const WAVEFORMATEX alaw{WAVE_FORMAT_ALAW, 1, 8000, 8000, 1, 8, 0};
  if (_TspIdRegister(id) != id) return Fail("register");
  if (_TspIdLocalAddrPortReserve(id, 3) != 0) return Fail("port reservation");
  if (_TspIdRemoteAddrPortSet(id, &far) != 0) return Fail("far end");
  if (_TspIdLocalCodecSet(id, &pcm) != 0 || _TspIdRemoteCodecSet(id, &alaw) != 0) return Fail("codecs");
  if (_TspIdLocalAddrSrtpSet(id, 1, &rcvKey) != 0 || _TspIdRemoteAddrSrtpSet(id, &sendKey) != 0)
    return Fail("keys");
  sRTPAddrInfo rcv{}, send{};
  if (_TspIdLocalAddrPortRcvGet(id, &rcv) != 0 || _TspIdLocalAddrPortSendGet(id, &send) != 0)
    return Fail("port query");
  std::printf("ready %u %u\n", _RtpAddrGetPort(&rcv), _RtpAddrGetPort(&send));
  std::fflush(stdout);
  std::string rest;
  while (std::cin >> rest) {
  }
  _TspIdLocalAddrPortFree(id, 3);
  _TspIdUnregister(id);
  return _TspApiClose() ? 0 : 3;
}

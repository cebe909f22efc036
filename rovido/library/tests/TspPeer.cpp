// A second process for the TSP interface tests, reading what the first one
// stored, through the media library as another consumer of it would:
//   show ID LINES FIRST RCVKEY SENDKEY   prints the channel's stored settings;
//                                        the keys (hex) are compared here, never printed
//   register ID LINES FIRST              prints the register call's result
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rovido/base/RtpError.h"
#include "rovido/records/RtpAddrInfo.h"
#include "rovido/tsp/TspApi.h"

namespace {

std::string Hex(const uint8_t* data, size_t size) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(b, sizeof b, "%02x", data[i]);
    out += b;
  }
  return out;
}

std::string AddrText(const sRTPAddrInfo& a) {
  char text[128] = "";
  if (_RtpAddrToString(&a, true, text, sizeof text) == nullptr) return "?";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string command = argv[1];
  const uint32_t id = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto lines = static_cast<unsigned short>(std::strtoul(argv[3], nullptr, 10));
  const auto first = static_cast<unsigned short>(std::strtoul(argv[4], nullptr, 10));
  // The library's trace stays out of the answer on standard output.
  _RovIdoTraceSet([](int, const char*) {});
  sRTPAddrInfo loopback{};
  if (_StringToRtpAddr("127.0.0.1", &loopback) == nullptr) return 3;
  if (!_TspApiInit(nullptr, first, lines, 0, &loopback)) return 4;
  if (command == "register") {
    const uint32_t rc = _TspIdRegister(id);
    std::printf("%u %d\n", rc, _RtpGetLastError());
  } else if (command == "show" && argc >= 7) {
    sRTPAddrInfo rcv{}, send{}, remote{};
    const uint32_t rcvRc = _TspIdLocalAddrPortRcvGet(id, &rcv);
    const uint32_t sendRc = _TspIdLocalAddrPortSendGet(id, &send);
    const uint32_t remoteRc = _TspIdRemoteAddrPortGet(id, &remote);
    std::printf("rc %u %u %u\n", rcvRc, sendRc, remoteRc);
    std::printf("rcv %s dscp %u pckt %u sil %d %d %d\n", AddrText(rcv).c_str(), rcv.dscp, rcv.pcktMs, rcv.sil.mode,
                rcv.sil.hangover, rcv.sil.threshold);
    std::printf("send %s dscp %u pckt %u sil %d\n", AddrText(send).c_str(), send.dscp, send.pcktMs, send.sil.mode);
    std::printf("remote %s dscp %u pckt %u\n", AddrText(remote).c_str(), remote.dscp, remote.pcktMs);
    WAVEFORMATEX app{}, nwk{};
    _TspIdLocalCodecGet(id, &app);
    _TspIdRemoteCodecGet(id, &nwk);
    std::printf("codecs %u %u\n", app.wFormatTag, nwk.wFormatTag);
    const std::string rcvKey = Hex(rcv.srtp.key, 16) + Hex(rcv.srtp.salt, 14);
    const std::string sendKey = Hex(send.srtp.key, 16) + Hex(send.srtp.salt, 14);
    std::printf("srtp %u %u %d %d\n", rcv.srtp.dwAlgId, send.srtp.dwAlgId, rcvKey == argv[5] ? 1 : 0,
                sendKey == argv[6] ? 1 : 0);
  } else {
    return 2;
  }
  std::fflush(stdout);
  return _TspApiClose() ? 0 : 5;
}

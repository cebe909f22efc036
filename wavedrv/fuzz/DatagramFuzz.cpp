// Received datagrams: the RTP checks on their own, then through a receiving
// unit (clear or SRTP) that is recording, one packet period each: never a
// crash, an over-read or more audio than the application's buffer holds.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>

#include "platform/timers/TestClock.h"
#include "wavedrv/fuzz/FuzzPorts.h"
#include "wavedrv/media/KestravUnit.h"
#include "wavedrv/media/RtpFrame.h"

namespace {

using namespace halvo;
using namespace halvo::wavedrv;

struct Receiver {
  timers::TestClock clock;
  fuzz::NullPorts ports;
  DriverContext context{ports};
  KestravUnit clear{context, 0, 0};
  KestravUnit secure{context, 1, 0};
  std::shared_ptr<kernel::FileObject> owner = std::make_shared<kernel::FileObject>();

  Receiver() {
    owner->access = kernel::FILE_READ_DATA | kernel::FILE_WRITE_DATA;
    owner->serial = 1;
    UdpAddr block;
    block.localPort = 20000;
    block.remotePort = 40000;
    block.remoteAddress = htonl(INADDR_LOOPBACK);
    block.packetMs = 20;
    block.format = {7, 1, 8000, 8000, 1, 8, 0};
    if (clear.StartStream(block, nullptr) != STATUS_SUCCESS) std::abort();
    block.srtpAlgorithm = 1;
    block.keyLength = 16;
    block.saltLength = 14;
    if (secure.StartStream(block, nullptr) != STATUS_SUCCESS) std::abort();
    for (KestravUnit* unit : {&clear, &secure}) {
      unit->Create(*owner);
      std::vector<uint8_t> state(4, 0);
      state[0] = 3;  // record
      auto irp = std::make_shared<kernel::Irp>(owner, kernel::RequestKind::DeviceControl, IOCTL_WAVE_SET_STATE,
                                               state, 0, nullptr, 1);
      unit->DeviceControl(irp);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Receiver* receiver = new Receiver;  // lives for the whole run
  if (size > 600) return 0;
  // The checks alone, on exactly the datagram's bytes.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(exact.get(), data, size);
  RtpReceiveState fresh, running;
  running.receiving = true;  // a source held to: the datagram's own SSRC, so that its sequence is judged
  if (size >= 12) running.sourceSsrc = static_cast<uint32_t>(data[8]) << 24 | static_cast<uint32_t>(data[9]) << 16 |
                                       static_cast<uint32_t>(data[10]) << 8 | data[11];
  size_t length = 0;
  for (RtpReceiveState* state : {&fresh, &running}) {
    const uint8_t* payload = StripRtpHdr(exact.get(), size, state, &length);
    if (payload != nullptr && (payload < exact.get() || payload + length > exact.get() + size)) std::abort();
  }

  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(40000);
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (KestravUnit* unit : {&receiver->clear, &receiver->secure}) {
    unit->Endpoint()->OnDatagram(data, size, from);
    auto buffer = std::make_shared<kernel::Irp>(receiver->owner, kernel::RequestKind::Read, 0,
                                                std::vector<uint8_t>{}, 160, nullptr, 2);
    unit->QueueBuffer(buffer);
    if (buffer->information > 160) std::abort();
  }
  receiver->clock.Advance(20);
  return 0;
}

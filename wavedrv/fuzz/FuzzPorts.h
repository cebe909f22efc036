#pragma once
// Sockets for the fuzz targets: every bind succeeds, nothing leaves the process.
#include "wavedrv/transport/TdiXfer.h"

namespace halvo::wavedrv::fuzz {

class NullPorts : public UdpPorts {
 public:
  NTSTATUS Bind(TdiXfer*, uint16_t, uint32_t, bool) override { return STATUS_SUCCESS; }
  void Unbind(TdiXfer*) override {}
  bool Send(TdiXfer*, const uint8_t*, size_t, const sockaddr_in&) override { return true; }
  void SetDscp(TdiXfer*, uint32_t) override {}
};

}  // namespace halvo::wavedrv::fuzz

#pragma once
// The 100-byte stream start block of a wave unit's network device.
#include <cstdint>

#include "wavedrv/contract/ControlCodes.h"
#include "wavesrv/interfaces/WaveServerInterfaces.h"

namespace halvo::wavesrv {

// Ports are host numbers, addresses IPv4 in network byte order as given.
// The SRTP algorithm, key and salt are taken only for lengths 1 to 16.
void BuildStartBlock(uint32_t localIP, uint32_t localPort, uint32_t remoteIP, uint32_t remotePort, uint32_t packetMs,
                     uint16_t formatTag, uint32_t dscp, const sRTPInfo& srtp,
                     uint8_t out[wavedrv::kStartBlockSize]);

}  // namespace halvo::wavesrv

/*
 * Fills a start block from a stream's addresses, wave format and SRTP material, encodes it into
 * the caller's buffer and wipes the local copy.
 */
#include "wavesrv/control/StartBlock.h"

#include <cstring>

#include "platform/memory/SecureWipe.h"

namespace halvo::wavesrv {

void BuildStartBlock(uint32_t localIP, uint32_t localPort, uint32_t remoteIP, uint32_t remotePort, uint32_t packetMs,
                     uint16_t formatTag, uint32_t dscp, const sRTPInfo& srtp, uint8_t out[wavedrv::kStartBlockSize]) {
  wavedrv::UdpAddr block;
  block.localPort = localPort;
  block.remotePort = remotePort;
  block.remoteAddress = remoteIP;
  block.localAddress = localIP;
  block.packetMs = packetMs;
  block.format.wFormatTag = formatTag;
  block.format.nChannels = 1;
  block.format.nSamplesPerSec = 8000;
  block.format.cbSize = 0;
  // Byte rates follow from 8000 mono samples a second: 16 bits give 16000, 8 bits give 8000. Tag
  // 0x133 has 1000 bytes a second in blocks of 10, so one block lasts 10 ms.
  if (formatTag == 1) {
    block.format.wBitsPerSample = 16;
    block.format.nAvgBytesPerSec = 16000;
  } else if (formatTag == 0x133) {
    block.format.wBitsPerSample = 0;
    block.format.nAvgBytesPerSec = 1000;
    block.format.nBlockAlign = 10;
  } else {
    block.format.wBitsPerSample = 8;
    block.format.nAvgBytesPerSec = 8000;
  }
  block.dscp = dscp;
  // Key and salt are checked separately; either one with an accepted length sets the algorithm.
  if (srtp.keylen >= 1 && srtp.keylen <= 16) {
    block.srtpAlgorithm = static_cast<uint32_t>(srtp.algorithmID);
    block.keyLength = static_cast<uint16_t>(srtp.keylen);
    std::memcpy(block.key, srtp.keyData.key, static_cast<size_t>(srtp.keylen));
  }
  if (srtp.saltlen >= 1 && srtp.saltlen <= 16) {
    block.srtpAlgorithm = static_cast<uint32_t>(srtp.algorithmID);
    block.saltLength = static_cast<uint16_t>(srtp.saltlen);
    std::memcpy(block.salt, srtp.keyData.salt, static_cast<size_t>(srtp.saltlen));
  }
  wavedrv::EncodeStartBlock(block, out);
  // Must follow the encoding, which reads the block. The key material also sits in out, which the
  // caller has to wipe.
  SecureWipe(&block, sizeof block);
}

}  // namespace halvo::wavesrv

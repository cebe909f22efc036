// Fuzzes the TFTP client's datagram handling: the input is a run of datagrams,
// each preceded by a 2-byte length, handed to one download in order.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "provider/certs/tftp/TftpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh client for each input; its acknowledgements go to the discard port
  // of loopback, where nothing listens.
  auto client = std::make_unique<TftpClient>(htonl(INADDR_LOOPBACK), 0);
  client->setRemote(htonl(INADDR_LOOPBACK), 9);
  size_t pos = 0;
  while (size - pos >= 2) {
    const size_t length = size_t{data[pos]} << 8 | data[pos + 1];
    pos += 2;
    if (length > size - pos) break;
    if (client->processRecvEvent(data + pos, length) < 1) break;
    pos += length;
  }
  if (client->DataSize() > TftpClient::kMaxFileSize) __builtin_trap();
  return 0;
}

// Feeds arbitrary bytes to the reader of the SRTP key events: whatever the
// offsets and sizes say, it must stay inside the message.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/messages/CallMediaEvents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any over-read is caught.
  std::vector<BYTE> message(data, data + size);
  SRTPKeyMaterial keys;
  if (jyrReadSRTPKeyMaterial(JyrMessageView(message.data(), message.size()), &keys) == 0) {
    volatile BYTE sink = 0;
    for (WORD i = 0; i < keys.keySize; ++i) sink = sink ^ keys.key[i];
    for (WORD i = 0; i < keys.saltSize; ++i) sink = sink ^ keys.salt[i];
  }
  return 0;
}

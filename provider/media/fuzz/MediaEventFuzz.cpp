// Arbitrary bytes as one of the CTI media events a device takes (start and
// stop of each direction, the logical channel, the open-port event of early
// offer, the SRTP key of each direction): decoded and made into the event
// object as the receiver makes it, and a key turned into the 40-byte record
// the media channel takes. The first byte picks the event.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/cti/session/routing/MessageObjectFactory.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrGetMessage.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/media/SrtpRecord.h"

namespace {

constexpr DWORD kEvents[] = {90, 91, 92, 93, 163, 221, 222, 276};

// Whatever the server wrote, the record holds at most 16 bytes of each and
// nothing behind the lengths it names.
void CheckRecord(const SRTPKeyInfo& key) {
  sRTPInfo2 record{};
  if (!FillMediaSrtpRecord(key, &record)) __builtin_trap();
  if (record.wKeyLength > sizeof record.key || record.wSaltLength > sizeof record.salt) __builtin_trap();
  for (size_t i = record.wKeyLength; i < sizeof record.key; ++i)
    if (record.key[i] != 0) __builtin_trap();
  for (size_t i = record.wSaltLength; i < sizeof record.salt; ++i)
    if (record.salt[i] != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + JYR_HEADER_SIZE || size - 1 > JYR_RECEIVE_BUFFER_SIZE) return 0;
  std::vector<BYTE> message(data + 1, data + size);
  const DWORD number = kEvents[data[0] % (sizeof kEvents / sizeof kEvents[0])];
  jyrStore32(message.data() + JYR_OFF_PDU, number);
  static std::vector<BYTE> parsed(JYR_PARSED_BUFFER_SIZE);
  const DWORD decoded = jyrGetMessage(nullptr, message.data(), message.size(), parsed.data(), parsed.size());
  const CtiMessageObjectEntry* entry = FindMessageObjectEntry(number);
  if (!entry || (!entry->readsRaw && decoded != 0)) return 0;
  const JyrMessageView view =
      entry->readsRaw ? JyrMessageView(message.data(), message.size()) : JyrMessageView(parsed.data(), parsed.size());
  CTapiApiObject* object = entry->make(view);
  if (auto* key = dynamic_cast<CTapiApiCtiCallKeyEvent*>(object)) CheckRecord(key->m_Data.keyInfo);
  delete object;
  return 0;
}

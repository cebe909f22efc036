// Arbitrary bytes as a received message: decode, build the message object
// the receiver would build, complete it like the routing and free it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "provider/cti/session/routing/MessageObjectFactory.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrGetMessage.h"
#include "provider/cti/wire/JyrPrimitives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < JYR_HEADER_SIZE || size > JYR_RECEIVE_BUFFER_SIZE) return 0;
  static std::vector<BYTE> parsed(JYR_PARSED_BUFFER_SIZE);
  DWORD decoded = jyrGetMessage(nullptr, data, size, parsed.data(), parsed.size());
  const CtiMessageObjectEntry* entry = FindMessageObjectEntry(jyrLoad32(data + JYR_OFF_PDU));
  if (!entry || (!entry->readsRaw && decoded != 0)) return 0;
  JyrMessageView view = entry->readsRaw ? JyrMessageView(data, size) : JyrMessageView(parsed.data(), parsed.size());
  CTapiApiObject* object = entry->make(view);
  if (auto* r = dynamic_cast<CTapiResponse*>(object)) {
    r->SetRequestMessageNumber(3);
    r->SetRequestContext(CtiRequestContext{});
    r->SetHandle(0x0000000200000001ull);
    r->SetCallerValue(7);
  }
  delete object;
  return 0;
}

// Feeds arbitrary bytes through the reader's header check, the decoder
// dispatch and every message dumper, with message tracing switched on.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrGetMessage.h"
#include "provider/cti/wire/MessageTracer.h"
#include "provider/trace/OVQ.h"
#include "provider/trace/OVQBase.h"
#include "provider/trace/OVQInstances.h"

namespace {
// A trace child that formats nothing further and keeps nothing.
class DiscardOVQ : public OVQ {
 public:
  DiscardOVQ() : OVQ(nullptr, 0) {}
  unsigned Output(unsigned, const char* text) override {
    volatile char sink = text ? text[0] : 0;
    (void)sink;
    return 0;
  }
  unsigned ReservedOp(void*) override { return 0; }
};

void EnableMessageTrace() {
  static DiscardOVQ child;
  OVQBase* root = GetOVQRootInstance();
  const unsigned mask = 0x200 | 0x20000 | 0x400000 | 0x100000 | 0x1;
  root->SetMask(mask);
  root->SetCategoryMask(mask & 0xFFFF);
  root->SetLevelMask(mask >> 16);
  root->SetCategoryCheck(true);
  root->Add(&child);
  root->Enable(true);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (EnableMessageTrace(), true);
  (void)once;
  if (size > JYR_RECEIVE_BUFFER_SIZE) return 0;

  // The reader's check of the first 32 bytes.
  if (size >= JYR_HEADER_SIZE) {
    uint64_t body = 0;
    (void)jyrIsValidHeader(jyrReadHeader(data), &body);
  }
  // Exact-size copies so that any over-read is caught.
  std::vector<BYTE> raw(data, data + size);
  std::vector<BYTE> parsed(jyrParsedBufferSizeFor(size));
  size_t parsedLength = 0;
  jyrGetMessage(nullptr, raw.data(), raw.size(), parsed.data(), parsed.size(), &parsedLength);
  jyrTraceWire(nullptr, raw.data(), raw.size());
  jyrTraceOut(nullptr, raw.data(), raw.size());
  jyrTraceIn(nullptr, parsed.data(), parsedLength);
  // Tracing the whole buffer must stay safe too.
  jyrTraceIn(nullptr, parsed.data(), parsed.size());

  // A parsed buffer too small for the message must be refused, not overrun.
  std::vector<BYTE> small(96);
  jyrGetMessage(nullptr, raw.data(), raw.size(), small.data(), small.size());
  jyrTraceIn(nullptr, small.data(), small.size());
  return 0;
}

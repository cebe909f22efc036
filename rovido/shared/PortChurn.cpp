#include "rovido/shared/PortChurn.h"

#include "rovido/shared/PortPool.h"

unsigned RtpPortChurn(std::atomic<uint8_t>* marks, unsigned long iterations) {
  unsigned short held[3];
  for (unsigned long i = 0; i < iterations; ++i) {
    unsigned n = 0;
    for (unsigned k = 0; k < 1 + i % 3; ++k) {
      unsigned short port = RtpPortAllocate();
      if (!port) break;
      if (marks[port].exchange(1)) return port;
      held[n++] = port;
    }
    for (unsigned k = 0; k < n; ++k) {
      marks[held[k]].store(0);
      RtpPortGiveBack(held[k]);
    }
  }
  return 0;
}

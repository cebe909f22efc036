#pragma once
// The root trace object (instance 0): a composite that formats on the
// caller's stack, so any number of threads can trace through it at once
// (Trace, Printf and the TraceEx calls are OVQ's; they end in the outputs below).
#include "provider/trace/OVQComposite.h"

class OVQBase : public OVQComposite {
 public:
  OVQBase(const char* appName, int level);
  ~OVQBase() override;

  unsigned Query(void* argument) override;
  unsigned Output(unsigned mask, const char* text) override;
  unsigned ReservedOp(void* argument) override;
  unsigned OutputEx(const char* label1, const char* label2, const char* tag, unsigned mask,
                    const char* text) override;
  unsigned OutputExLevels(const char* label1, const char* label2, const char* tag,
                          unsigned categories, unsigned levels, const char* text) override;
  unsigned OutputRecord(const char* label1, const char* tag, const char* mn,
                        const char* mv) override;

  virtual unsigned OutputExChecked(const char* label1, const char* label2, const char* tag,
                                   unsigned mask, const char* text);
};

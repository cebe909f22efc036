#pragma once
// The root trace object (instance 0): a composite that formats on the
// caller's stack, so any number of threads can trace through it at once.
#include "provider/trace/OVQComposite.h"

class OVQBase : public OVQComposite {
 public:
  OVQBase(const char* appName, int level);
  ~OVQBase() override;

  unsigned Trace(unsigned mask, const char* format, ...) override
      __attribute__((format(printf, 3, 4)));
  unsigned Printf(unsigned mask, const char* format, ...) override
      __attribute__((format(printf, 3, 4)));
  unsigned Query(void* argument) override;
  unsigned Output(unsigned mask, const char* text) override;
  unsigned ReservedOp(void* argument) override;
  unsigned TraceEx(const char* label1, const char* label2, const char* tag, unsigned categories,
                   unsigned levels, const char* format, ...) override
      __attribute__((format(printf, 7, 8)));
  unsigned TraceExMask(const char* label1, const char* label2, const char* tag, unsigned mask,
                       const char* format, ...) override __attribute__((format(printf, 6, 7)));
  unsigned TraceExMask2(const char* label1, const char* label2, const char* tag, unsigned mask,
                        const char* format, ...) override __attribute__((format(printf, 6, 7)));
  unsigned OutputEx(const char* label1, const char* label2, const char* tag, unsigned mask,
                    const char* text) override;
  unsigned OutputExLevels(const char* label1, const char* label2, const char* tag,
                          unsigned categories, unsigned levels, const char* text) override;
  unsigned OutputRecord(const char* label1, const char* tag, const char* mn,
                        const char* mv) override;

  virtual unsigned OutputExChecked(const char* label1, const char* label2, const char* tag,
                                   unsigned mask, const char* text);
};

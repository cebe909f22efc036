/*
 * Drops a null text and hands what remains to the fan-out in OVQComposite, which passes it to the
 * children one after another.
 */
#include "provider/trace/OVQBase.h"

OVQBase::OVQBase(const char* appName, int level) : OVQComposite(appName, level) {}

OVQBase::~OVQBase() = default;

unsigned OVQBase::Query(void*) { return 0; }
unsigned OVQBase::ReservedOp(void*) { return 0; }

// The mask is not tested here but handed on, so a child such as OVQFile decides by its own
// settings.
unsigned OVQBase::Output(unsigned mask, const char* text) {
  if (text == nullptr) return 0;
  return OVQComposite::Output(mask, text);
}

unsigned OVQBase::OutputEx(const char* label1, const char* label2, const char* tag, unsigned mask,
                           const char* text) {
  if (text == nullptr) return 0;
  return OVQComposite::OutputEx(label1, label2, tag, mask, text);
}

unsigned OVQBase::OutputExLevels(const char* label1, const char* label2, const char* tag,
                                 unsigned categories, unsigned levels, const char* text) {
  if (text == nullptr) return 0;
  return OVQComposite::OutputExLevels(label1, label2, tag, categories, levels, text);
}

unsigned OVQBase::OutputRecord(const char* label1, const char* tag, const char* mn,
                               const char* mv) {
  // Missing pieces are written as empty fields by the file writer.
  return OVQComposite::OutputRecord(label1, tag, mn, mv);
}

unsigned OVQBase::OutputExChecked(const char* label1, const char* label2, const char* tag,
                                  unsigned mask, const char* text) {
  // The node's own test comes first, so a line it turns down reaches no child. It gets the low 16
  // bits as categories and bits 16 to 25 as levels.
  if (!IsMaskEnabledEx(tag, mask & 0xFFFF, mask & 0x3FF0000) || text == nullptr) return 0;
  return OVQComposite::OutputEx(label1, label2, tag, mask, text);
}

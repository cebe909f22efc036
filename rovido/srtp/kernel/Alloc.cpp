#include "rovido/srtp/kernel/Alloc.h"

#include <cstdlib>

#include "platform/memory/SecureWipe.h"

debug_module_t mod_alloc = {0, "alloc"};

void* xallocate(size_t size) {
  void* p = std::malloc(size);
  if (p)
    debug_print(mod_alloc, "(location: %p) allocated\n", p);
  else
    debug_print(mod_alloc, "allocation failed (asked for %d bytes)\n\n", static_cast<int>(size));
  return p;
}

void xfree(void* p) {
  if (!p) return;
  debug_print(mod_alloc, "(location: %p) freed\n", p);
  std::free(p);
}

void xfree_wiped(void* p, size_t size) {
  if (!p) return;
  halvo::SecureWipe(p, size);
  xfree(p);
}

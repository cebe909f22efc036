#include "provider/core/LibraryPin.h"

namespace {
// An address inside this library, by which it is found.
void AnchorOfThisLibrary() {}
}  // namespace

HMODULE PinThisLibrary() {
  // Found once per loaded copy of the library (the static goes with it): the
  // search by address walks the loader's symbol tables, and every provider
  // thread that starts would repeat it.
  static const HMODULE self = halvo::ModuleFromAddress(reinterpret_cast<const void*>(&AnchorOfThisLibrary));
  return halvo::PinModule(self);
}

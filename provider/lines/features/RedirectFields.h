#pragma once
// What one redirect request carries to the server: the plain redirect, the
// blind transfer and the device-specific variants differ only in these.
#include <string>

#include "platform/base/Types.h"

namespace halvo::features {

struct RedirectFields {
  std::string destination;
  std::string originalCalled;  // the number to present as the original called party
  DWORD originalCalledMode = 0;
  DWORD callingSearchSpace = 0;
  DWORD reason = 0;
  std::string fac;  // forced authorization code: a secret, never traced
  std::string cmc;  // client matter code
  DWORD featurePriority = 0;
};

}  // namespace halvo::features

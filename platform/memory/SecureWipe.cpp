#include "platform/memory/SecureWipe.h"

#include <string.h>

namespace halvo {

void SecureWipe(void* data, size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

}  // namespace halvo

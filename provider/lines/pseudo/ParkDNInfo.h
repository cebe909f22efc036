#pragma once
// One call park number the server lets this user watch: the number, the
// permanent line id the server gives it, and its partition.
#include "platform/base/Types.h"

struct ParkDNInfo {
  char ParkDN[28] = {};
  DWORD dwPermanentLineID = 0;
  char ParkDnPartition[64] = {};
};

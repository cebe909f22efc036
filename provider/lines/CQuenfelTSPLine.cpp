#include "provider/lines/CQuenfelTSPLine.h"

#include "platform/tapi/LineErr.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/ILineProvider.h"

LONG MapDeviceOpenFailure(DWORD result) {
  switch (result) {
    case 0x8CCC00A2:
    case 0x8CCC00A3:
    case 0x8CCC00A4:
    case 0x8CCC00D4:
      return LINEERR_ALLOCATED;
    case 0x8CCC00DE:
      return LINEERR_OPERATIONUNAVAIL;
    case 0x8CCC0116:
    case 0x8CCC0117:
      return static_cast<LONG>(0xC0000010);
    case 18101:
      return LINEERR_ALLOCATED;
    default:
      return LINEERR_RESOURCEUNAVAIL;
  }
}

LONG MapDeviceClosedReason(DWORD closeReason) {
  return closeReason >= 6 && closeReason <= 8 ? LINEERR_ALLOCATED : LINEERR_RESOURCEUNAVAIL;
}

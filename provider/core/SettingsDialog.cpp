#include "provider/core/SettingsDialog.h"

#include "platform/memory/SecureWipe.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/Tspi.h"
#include "provider/core/TspGlobals.h"
#include "provider/foundation/CQuenfelTSPUIMsgGetInfo.h"
#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

LONG ProviderGenericDialogData(DWORD objectType, void* params, DWORD size) {
  OVQScope scope("TSPI_providerGenericDialogData()", halvo::trace::kCategoryTspi);
  if (objectType != TUISPIDLL_OBJECT_PROVIDERID) return LINEERR_INVALPARAM;
  if (!params) return LINEERR_INVALPARAM;
  try {
    const int32_t type = CQuenfelTSPUIMsg::MessageTypeOf(params, size);
    const int instance = TspInstanceAsNumber();
    if (type == CQuenfelTSPUIMsg::kTypeGetInfo) {
      // The whole message is written back: the buffer must hold all of it.
      if (size < CQuenfelTSPUIMsgGetInfo::kSize) return LINEERR_INVALPARAM;
      CQuenfelTSPUIMsgGetInfo message;
      const int r = message.FillFromRegistry(instance);
      message.CopyTo(params);
      return r;
    }
    if (type == CQuenfelTSPUIMsg::kTypeSetInfo) {
      CQuenfelTSPUIMsgSetInfo message;
      if (!message.Load(params, size)) return LINEERR_INVALPARAM;
      CQuenfelTSPUIMsgGetInfo scratch;
      BYTE iniPassword[CQuenfelTSPUIMsgGetInfo::kPasswordAreaSize] = {};
      unsigned iniLength = 0;
      bool userFound = false;
      bool passwordFound = false;
      scratch.ReadIniFile(TspInstanceNumber, nullptr, iniPassword, &iniLength, &userFound, &passwordFound);
      const int r = message.ApplyToRegistry(instance, iniPassword, iniLength, passwordFound);
      halvo::SecureWipe(iniPassword, sizeof iniPassword);
      return r;
    }
    return LINEERR_INVALPARAM;
  } catch (...) {
    scope.Error("Caught an exception");
    return LINEERR_OPERATIONFAILED;
  }
}

#pragma once
// A TAPI request carried out at once, inside its export: its completion
// still leaves from the event thread, never from inside the export, as the
// item this makes runs there. Whatever ends the item settles the request
// with `result`; an item destroyed unrun drops the token, which fails the
// request once the export has returned it as pending.
#include <memory>

#include "platform/base/Types.h"
#include "provider/core/requests/TapiRequestToken.h"

class CTapiApiObject;

std::unique_ptr<CTapiApiObject> RequestDoneAtOnce(TapiRequestToken request, LONG result);

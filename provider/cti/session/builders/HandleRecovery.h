#pragma once
// The server reports an already open device or line in its failure text as
// "... Handle= ... {vormelId,id} ...". The opener takes the handle from there.
#include "platform/base/Types.h"

// Reads the two numbers of "{%lu,%lu}" at the first "{" behind "Handle=";
// leaves both outputs unchanged and returns false when either mark is
// missing or the numbers do not parse.
bool RecoverHandleFromFailureText(const char* description, DWORD* vormelId, DWORD* id);

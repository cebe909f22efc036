#pragma once
// What the initialisation error value that the provider writes at each start
// (instance value TSPInitializationErrorCode) means, for a person: a short
// name and what to check.
#include "platform/base/Types.h"

struct InitErrorMeaning {
  const char* name;   // e.g. "login refused"
  const char* check;  // what a person should look at
};

// Every value the provider writes has a meaning; an unknown one says so.
InitErrorMeaning DescribeInitErrorCode(DWORD code);

#pragma once
// What the fake provider does with an asynchronous request (TSPI_lineDevSpecific),
// chosen by the request's dwAddressID.
#include <cstdint>

enum class FakeAsync : uint32_t {
  CompleteOnce = 0,          // returns the id, completes once from its worker thread
  CompleteTwice = 1,         // returns the id, completes it twice
  ErrorButComplete = 2,      // returns an error and completes all the same
  NeverComplete = 3,         // returns the id and never completes
  CompleteBeforeReturn = 4,  // completes inside the export, then returns the id
  ReturnZero = 5,            // returns 0: neither the id nor an error
  Refuse = 6,                // returns an error and does not complete
};

using FakeTspConfigure = void (*)(const char* words);
using FakeTspReleaseThreads = void (*)();
using FakeTspReleaseInit = void (*)();
// Raises events on command from the fake's worker thread (see FakeSwitch.cpp).
using FakeTspRaise = void (*)(const char* words);
// Raises phone events on command from the fake's worker thread (see FakePhones.cpp).
using FakeTspRaisePhone = void (*)(const char* words);

#pragma once
// What a line list sends through the provider's LINEEVENT procedure (the
// LINE_CREATE and LINE_REMOVE messages), kept in order for a test to read
// back. There is one journal per test program: a fixture clears it before
// its list is given the procedure.
#include <mutex>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/Tspi.h"

namespace halvo::test {

struct LineCreateEvent {
  DWORD msg;
  DWORD_PTR p1, p2;
};

class LineCreateJournal {
 public:
  // The procedure to hand to the line list.
  static void Proc(HTAPILINE, HTAPICALL, DWORD msg, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR) {
    std::lock_guard<std::mutex> guard(Lock());
    Entries().push_back({msg, p1, p2});
  }
  static void Clear() {
    std::lock_guard<std::mutex> guard(Lock());
    Entries().clear();
  }
  static std::vector<LineCreateEvent> Events() {
    std::lock_guard<std::mutex> guard(Lock());
    return Entries();
  }
  // The events of one message, in order.
  static std::vector<LineCreateEvent> Events(DWORD msg) {
    std::lock_guard<std::mutex> guard(Lock());
    std::vector<LineCreateEvent> out;
    for (const LineCreateEvent& e : Entries()) {
      if (e.msg == msg) out.push_back(e);
    }
    return out;
  }
  // The messages alone, in order.
  static std::vector<DWORD> Messages() {
    std::lock_guard<std::mutex> guard(Lock());
    std::vector<DWORD> out;
    for (const LineCreateEvent& e : Entries()) out.push_back(e.msg);
    return out;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<LineCreateEvent>& Entries() {
    static std::vector<LineCreateEvent> entries;
    return entries;
  }
};

}  // namespace halvo::test

#pragma once
// A trace scope: placed on a function's stack with the function's name and a
// category; writes the entry line now and the exit line when it goes, and
// prefixes every line written through it with the name. Each line is tested
// against the trace object's settings before any text is formatted.
//
// A scope enters on every call of a busy function, traced or not, so it keeps
// a name that outlives it (a string literal or a static array) as it is, and
// copies only a name made at run time, which it is given as a Copied name.
#include <cstdarg>
#include <cstddef>
#include <type_traits>

#include "provider/trace/OVQ.h"
#include "provider/trace/OVQBase.h"
#include "provider/trace/OVQInstances.h"
#include "provider/trace/TraceMasks.h"

// A scope name that lives as long as the program: a string literal or a
// static array that never changes. The compiler refuses any other argument,
// so a scope may keep the pointer instead of copying the name.
class OVQScopeName {
 public:
  consteval OVQScopeName(const char* text) : text_(text) {}  // NOLINT: literals convert implicitly
  const char* Text() const { return text_; }

 private:
  const char* text_;
};

class OVQScope {
 public:
  static constexpr size_t kMaxName = 77;
  static constexpr size_t kLineBuffer = 1024;  // at most 1023 characters per line
  static constexpr size_t kMaxErrorText = 1015;

  // A name that may not outlive the scope (a buffer, a string's text): the
  // scope keeps a copy of it.
  struct Copied {
    const char* name;
  };

  OVQScope(OVQScopeName name, int category);
  OVQScope(Copied name, int category);
  OVQScope(int category, const char* format, ...) __attribute__((format(printf, 3, 4)));
  OVQScope(int instance, const char* name, int category);
  // A formatted name with one value that is not an int: without this, an
  // unsigned or long value would convert and pick the (instance, name,
  // category) constructor. A single int value does pick that constructor,
  // which then formats a name that is a one-int format (see its source).
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, int>>>
  OVQScope(int category, const char* format, T value) : OVQScope(0, category, format, value) {}
  OVQScope(int instance, int category, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  OVQScope(const OVQScope&) = delete;
  OVQScope& operator=(const OVQScope&) = delete;

  virtual ~OVQScope();
  virtual unsigned WriteRaw(unsigned mask, const char* text);
  virtual unsigned Output(unsigned mask, const char* text);
  virtual unsigned Trace(unsigned mask, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  virtual unsigned ErrorText(const char* text);
  virtual unsigned Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual unsigned TraceError(unsigned mask, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  virtual unsigned OutputError(unsigned mask, const char* text);
  virtual unsigned TraceTagged(const char* label1, const char* label2, const char* tag,
                               unsigned mask, const char* format, ...)
      __attribute__((format(printf, 6, 7)));
  virtual unsigned TraceTagged2(const char* label1, const char* label2, const char* tag,
                                unsigned mask, const char* format, ...)
      __attribute__((format(printf, 6, 7)));

  // The trace object wants a line of mask (the scope's category added).
  bool Wants(unsigned mask) { return TraceFor(mask | static_cast<unsigned>(category_)) != nullptr; }

  // Looks the scope's instance up again; stores and returns the trace object.
  OVQ* GetTraceObject();

 private:
  // name outlives the scope.
  void Enter(const char* name);
  // Enter with the name formatted from format and args (empty when format is null).
  void EnterFormatted(const char* format, va_list args);
  // Tracing off: no line of the scope is written, so a name that would have
  // to be made is not (a trace switched on while the scope lives shows its
  // lines unnamed). True when the scope was entered so; else trace_ is its
  // trace object (null: silent) and the caller enters it named.
  bool EnteredUnnamedWhileOff();
  // The trace object when it is there and wants a line of lineMask; null otherwise.
  OVQ* TraceFor(unsigned lineMask);
  // The text formatted (cut at 1023 characters) and handed to Output, when wanted.
  unsigned FormatOutput(unsigned lineMask, const char* format, va_list args);
  // Builds "<name line> <text>" (cut at 1023 characters) and hands it on.
  unsigned Emit(OVQ* trace, unsigned lineMask, const char* text);
  // Emit, when the trace object wants a line of lineMask and there is a text.
  unsigned EmitIfWanted(unsigned lineMask, const char* text);
  unsigned TraceTaggedV(const char* label1, const char* label2, const char* tag, unsigned mask,
                        const char* format, va_list args);

  // Every line written through the scope starts with the marker and the name
  // (cut at kMaxName characters); with no name, not even the marker.
  const char* name_ = nullptr;
  const char* marker_ = "   ";  // "-->" for the entry line, "<--" for the exit line
  char copied_[kMaxName + 1];    // a Copied name, when the scope was given one
  OVQ* trace_ = nullptr;
  int category_ = 0;
  int instance_ = 0;
};

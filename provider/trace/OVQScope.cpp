/*
 * Writes the entry, exit and body lines of a traced function to the trace object of its instance.
 * The constructors settle the name and end in Enter, which writes the entry line when tracing is
 * on; the destructor writes the exit line. Body lines add the scope's category to their mask, are
 * tested by TraceFor and go through Emit, which puts marker and name in front. Raw and tagged
 * lines bypass Emit and carry no name. TraceFor looks the instance up again, so a living scope
 * follows a trace object that was replaced.
 */
#include "provider/trace/OVQScope.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
constexpr unsigned kError = 0x10000;
constexpr unsigned kEntryExit = 0x100000;
constexpr char kErrorMarker[] = "*ERROR* ";
constexpr size_t kErrorMarkerLength = sizeof kErrorMarker - 1;
// A name cut at OVQScope::kMaxName characters; a null name as an empty one.
void CopyName(char (&to)[OVQScope::kMaxName + 1], const char* name) {
  // strnlen stops at 77, so a longer name is cut and the terminator still fits in the 78 bytes of
  // the array.
  const size_t n = name != nullptr ? strnlen(name, OVQScope::kMaxName) : 0;
  if (n != 0) memcpy(to, name, n);
  to[n] = '\0';
}
}  // namespace

OVQScope::OVQScope(OVQScopeName name, int category) : category_(category), instance_(0) {
  Enter(name.Text());
}

OVQScope::OVQScope(Copied name, int category) : category_(category), instance_(0) {
  CopyName(copied_, name.name);
  Enter(copied_);
}

OVQScope::OVQScope(int category, const char* format, ...) : category_(category), instance_(0) {
  va_list args;
  va_start(args, format);
  EnterFormatted(format, args);
  va_end(args);
}

namespace {
// True when text holds exactly one conversion and it takes an int
// (flags, width and precision allowed; no '*', no length modifier).
bool IsSingleIntFormat(const char* text) {
  if (text == nullptr) return false;
  int conversions = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != '\0' && strchr("-+ #0", *p) != nullptr) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    // The test for the end comes first because strchr also finds the terminator: a text ending in
    // a lone % would otherwise count as a conversion, and the loop would step past its end. The l
    // of %ld fails here too, since an int is all the constructor has to pass.
    if (*p == '\0' || strchr("diuxXoc", *p) == nullptr) return false;
    ++conversions;
  }
  return conversions == 1;
}
}  // namespace

OVQScope::OVQScope(int instance, const char* name, int category)
    : category_(category), instance_(instance) {
  // OVQScope(category, "Name(%d)", intValue) resolves to this constructor;
  // a name that is a one-int format is that call. Scope names hold no '%'.
  if (IsSingleIntFormat(name)) {
    // The parameters change roles here. For (1, "Line(%d)", 7) the first is the category and the
    // last the value, so the scope runs on instance 0 under the name Line(7).
    category_ = instance;
    instance_ = 0;
    // This must follow the reset of instance_, because it looks that instance up.
    if (EnteredUnnamedWhileOff()) return;
    snprintf(copied_, sizeof copied_, name, category);
    Enter(copied_);
    return;
  }
  CopyName(copied_, name);
  Enter(copied_);
}

OVQScope::OVQScope(int instance, int category, const char* format, ...)
    : category_(category), instance_(instance) {
  va_list args;
  va_start(args, format);
  EnterFormatted(format, args);
  va_end(args);
}

bool OVQScope::EnteredUnnamedWhileOff() {
  trace_ = GetOVQInstance(instance_);
  // False also covers a missing trace object; the caller then goes on to Enter, which looks the
  // instance up once more.
  if (trace_ == nullptr || trace_->IsEnabled()) return false;
  name_ = "";  // what Enter("") leaves, without going through the name
  return true;
}

void OVQScope::EnterFormatted(const char* format, va_list args) {
  if (EnteredUnnamedWhileOff()) return;
  copied_[0] = '\0';
  if (format != nullptr && trace_ != nullptr) vsnprintf(copied_, sizeof copied_, format, args);
  Enter(copied_);
}

void OVQScope::Enter(const char* name) {
  trace_ = GetOVQInstance(instance_);
  if (trace_ == nullptr) return;  // silent for the scope's whole life
  name_ = name != nullptr ? name : "";
  // Tracing off: the entry line is not even tested for (a trace switched on
  // while the scope lives still shows its later lines named).
  if (!trace_->IsEnabled()) return;
  // Output tests the mask itself, so an enabled trace object that does not want the entry level
  // gets no line. The marker is put back afterwards for the body lines.
  marker_ = "-->";
  Output(kEntryExit, "");
  marker_ = "   ";
}

OVQScope::~OVQScope() {
  if (trace_ == nullptr || !OVQ::AnyEnabled()) return;
  // A trace object that is off passes no line: with the root off, the exit
  // line is not even looked up and tested (the hot exports leave scopes).
  if (instance_ == 0) {
    // Find is used instead of Get because a scope that ends while the static objects go must not
    // create a new root just for its exit line.
    const OVQ* root = FindOVQRootInstance();
    if (root == nullptr || !root->IsEnabled()) return;
  }
  marker_ = "<--";
  Output(kEntryExit, "");
}

OVQ* OVQScope::GetTraceObject() {
  trace_ = GetOVQInstance(instance_);
  return trace_;
}

unsigned OVQScope::Emit(OVQ* trace, unsigned lineMask, const char* text) {
  char line[kLineBuffer];
  size_t len = 0;
  // The name is null only when no trace object was found on entry. An empty name is not null and
  // still gets the marker.
  if (name_ != nullptr) {
    memcpy(line, marker_, 3);
    const size_t n = strnlen(name_, kMaxName);
    memcpy(line + 3, name_, n);
    len = 3 + n;
  }
  line[len++] = ' ';
  // One byte is held back for the terminator. A 4-character name takes 3 + 4 + 1 = 8 bytes and
  // leaves room for 1015 characters of text; a full 77-character name leaves 942.
  size_t room = kLineBuffer - 1 - len;
  size_t n = strnlen(text, room);
  memcpy(line + len, text, n);
  line[len + n] = '\0';
  return trace->Output(lineMask, line);
}

OVQ* OVQScope::TraceFor(unsigned lineMask) {
  // The static test comes first: when it fails, no instance is looked up and so no root is
  // created.
  if (!OVQ::AnyEnabled()) return nullptr;
  OVQ* trace = GetTraceObject();
  if (trace == nullptr || !trace->IsMaskEnabled(lineMask)) return nullptr;
  return trace;
}

unsigned OVQScope::WriteRaw(unsigned mask, const char* text) {
  unsigned lineMask = mask | static_cast<unsigned>(category_);
  OVQ* trace = TraceFor(lineMask);
  if (trace == nullptr || text == nullptr) return 0;
  return trace->Write(lineMask, text);
}

unsigned OVQScope::EmitIfWanted(unsigned lineMask, const char* text) {
  OVQ* trace = TraceFor(lineMask);
  if (trace == nullptr || text == nullptr) return 0;
  return Emit(trace, lineMask, text);
}

unsigned OVQScope::Output(unsigned mask, const char* text) {
  return EmitIfWanted(mask | static_cast<unsigned>(category_), text);
}

unsigned OVQScope::FormatOutput(unsigned lineMask, const char* format, va_list args) {
  // The mask is tested before vsnprintf, so an unwanted line costs no formatting. Output tests
  // again and adds the category a second time, which changes nothing in an OR.
  if (TraceFor(lineMask) == nullptr || format == nullptr) return 0;
  char text[kLineBuffer];
  vsnprintf(text, sizeof text, format, args);
  return Output(lineMask, text);
}

unsigned OVQScope::Trace(unsigned mask, const char* format, ...) {
  if (!OVQ::AnyEnabled()) return 0;  // the common case, before any call
  va_list args;
  va_start(args, format);
  unsigned result = FormatOutput(mask | static_cast<unsigned>(category_), format, args);
  va_end(args);
  return result;
}

unsigned OVQScope::ErrorText(const char* text) {
  unsigned lineMask = kError | static_cast<unsigned>(category_);
  if (TraceFor(lineMask) == nullptr || text == nullptr) return 0;
  // 8 marker bytes, 1015 of text and the terminator make 1024, the size of a line buffer. Emit may
  // cut the result further, since the scope's name needs room as well.
  char line[kErrorMarkerLength + kMaxErrorText + 1];
  memcpy(line, kErrorMarker, kErrorMarkerLength);
  size_t n = strnlen(text, kMaxErrorText);
  memcpy(line + kErrorMarkerLength, text, n);
  line[kErrorMarkerLength + n] = '\0';
  return Output(lineMask, line);
}

unsigned OVQScope::Error(const char* format, ...) {
  unsigned lineMask = kError | static_cast<unsigned>(category_);
  if (TraceFor(lineMask) == nullptr || format == nullptr) return 0;
  char line[kLineBuffer];
  memcpy(line, kErrorMarker, kErrorMarkerLength);
  va_list args;
  va_start(args, format);
  // The formatted text keeps at most 1015 characters behind the marker.
  vsnprintf(line + kErrorMarkerLength, kMaxErrorText + 1, format, args);
  va_end(args);
  return Output(lineMask, line);
}

// Sets the error level bit as Error does, but puts no error marker before the text.
unsigned OVQScope::TraceError(unsigned mask, const char* format, ...) {
  va_list args;
  va_start(args, format);
  unsigned result = FormatOutput(kError | mask | static_cast<unsigned>(category_), format, args);
  va_end(args);
  return result;
}

unsigned OVQScope::OutputError(unsigned mask, const char* text) {
  return EmitIfWanted(kError | mask | static_cast<unsigned>(category_), text);
}

unsigned OVQScope::TraceTaggedV(const char* label1, const char* label2, const char* tag,
                                unsigned mask, const char* format, va_list args) {
  if (!OVQ::AnyEnabled()) return 0;
  OVQ* trace = GetTraceObject();
  if (trace == nullptr) return 0;
  unsigned lineMask = mask | static_cast<unsigned>(category_);
  // The tag test asks the scope's own trace object, with the category added. The finished line
  // leaves through the root under the caller's mask alone, whatever instance the scope is on.
  if (!trace->IsTagEnabled(tag, lineMask) || format == nullptr) return 0;
  char text[kLineBuffer];
  vsnprintf(text, sizeof text, format, args);
  OVQBase* root = GetOVQRootInstance();
  if (root == nullptr) return 0;
  return root->OutputExChecked(label1, label2, tag, mask, text);
}

unsigned OVQScope::TraceTagged(const char* label1, const char* label2, const char* tag,
                               unsigned mask, const char* format, ...) {
  va_list args;
  va_start(args, format);
  unsigned result = TraceTaggedV(label1, label2, tag, mask, format, args);
  va_end(args);
  return result;
}

// Takes the same path as TraceTagged, so a change made in TraceTaggedV reaches both.
unsigned OVQScope::TraceTagged2(const char* label1, const char* label2, const char* tag,
                                unsigned mask, const char* format, ...) {
  va_list args;
  va_start(args, format);
  unsigned result = TraceTaggedV(label1, label2, tag, mask, format, args);
  va_end(args);
  return result;
}

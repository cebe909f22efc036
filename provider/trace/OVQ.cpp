/*
 * Decides whether a trace message passes an object's settings, formats it and hands it to an
 * output method. A mask carries categories in its low 16 bits and levels in the ten bits above
 * (0x3FF0000). The printf-style methods test the mask first, format into a stack buffer, then call
 * an output method; the Ex output methods defined here drop the text and return 0. Settings are
 * independent relaxed atomics, while names are guarded by namesLock_ and the tag list by
 * filterLock_. BuildPrefix turns the time and names into the start of a line, and FileMaskTest and
 * IsTagEnabled add tag filtering to the mask test.
 */
#include "provider/trace/OVQ.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/base/Clock.h"

namespace {

// Text is cut at 1023 characters, since vsnprintf keeps the last byte for the terminator.
constexpr size_t kFormatBuffer = 1024;

// Appends src to buf (length *len) without letting the length pass limit.
void AppendBounded(char* buf, size_t* len, size_t limit, const char* src) {
  while (*src != '\0' && *len < limit) buf[(*len)++] = *src++;
  buf[*len] = '\0';
}

// Copies at most maxChars characters and then terminates, so dest needs maxChars + 1 bytes.
// strnlen stops at the limit, so a longer src is never read past it.
void CopyCut(char* dest, const char* src, size_t maxChars) {
  size_t n = strnlen(src, maxChars);
  memcpy(dest, src, n);
  dest[n] = '\0';
}

}  // namespace

OVQ::OVQ(const char* appName, int level) {
  SetAppName(appName);
  // Only the level bits change; the categories start out 0.
  OVQ::SetLevel(static_cast<unsigned>(level));
}

// An object still enabled gives back its share of the process-wide count before it goes; without
// this the count would stay one too high.
OVQ::~OVQ() {
  if (enabled_.load(std::memory_order_relaxed)) enabledObjects_.fetch_sub(1, std::memory_order_relaxed);
  ClearFilterList();
}

// Formatting happens on the caller's stack so that these are safe from any thread.
unsigned OVQ::FormatOutput(unsigned mask, const char* format, va_list args) {
  // The mask is tested before any formatting, so a disabled trace costs only the check. A null
  // format is dropped here because vsnprintf must not receive one.
  if (!IsMaskEnabled(mask) || format == nullptr) return 0;
  char buffer[kFormatBuffer];
  vsnprintf(buffer, sizeof buffer, format, args);
  return Output(mask, buffer);
}

unsigned OVQ::FormatOutputEx(const char* label1, const char* label2, const char* tag, unsigned mask,
                             const char* format, va_list args) {
  // Splits the combined mask for the check, which takes categories and levels apart, but passes
  // the whole mask on to OutputEx. For example, 0x40003 is checked as categories 0x3 and levels
  // 0x40000.
  if (!IsMaskEnabledEx(tag, mask & 0xFFFF, mask & 0x3FF0000) || format == nullptr) return 0;
  char buffer[kFormatBuffer];
  vsnprintf(buffer, sizeof buffer, format, args);
  return OutputEx(label1, label2, tag, mask, buffer);
}

unsigned OVQ::Trace(unsigned mask, const char* format, ...) {
  va_list args;
  va_start(args, format);
  unsigned result = FormatOutput(mask, format, args);
  va_end(args);
  return result;
}

unsigned OVQ::Printf(unsigned mask, const char* format, ...) {
  va_list args;
  va_start(args, format);
  unsigned result = FormatOutput(mask, format, args);
  va_end(args);
  return result;
}

unsigned OVQ::Query(void*) { return 0; }

// Replaces the category half and keeps the level half. Bits above the low 16 in the argument are
// ignored, so a caller cannot change levels by accident.
void OVQ::SetCategories(unsigned categories) {
  unsigned old = mask_.load(std::memory_order_relaxed);
  mask_.store((categories & 0xFFFF) | (old & 0x3FF0000), std::memory_order_relaxed);
}

// In bitmask mode the given level bits are stored as they are. Otherwise the highest one acts as a
// threshold that switches on itself and every level below it. The category half is kept either
// way.
void OVQ::SetLevel(unsigned level) {
  unsigned levels = level & 0x3FF0000;
  if (!levelBitmaskMode_.load(std::memory_order_relaxed)) {
    // Threshold: the highest given level and every level below it.
    unsigned shifted = levels >> 16;
    // n becomes the position of the highest set bit, counted from 1. For 0x40000, shifted is 4, n
    // ends at 3 and levels becomes 0x70000. Level 0 gives n = 0 and so no levels; n cannot pass
    // 10, so the shift stays in range.
    unsigned n = 0;
    while (shifted != 0) {
      ++n;
      shifted >>= 1;
    }
    levels = ((1u << n) - 1u) << 16;
  }
  unsigned old = mask_.load(std::memory_order_relaxed);
  mask_.store((old & 0xFFFF) | levels, std::memory_order_relaxed);
}

// Sets both halves at once and drops bits above 0x3FF0000. Unlike SetLevel it applies no
// threshold, so 0x40000 enables that one level alone.
void OVQ::SetMask(unsigned mask) {
  mask_.store((mask & 0xFFFF) | (mask & 0x3FF0000), std::memory_order_relaxed);
}

// Names are cut at 80 characters. The length is stored beside the text under the same lock,
// because GetAppName copies by that length.
void OVQ::SetAppName(const char* name) {
  std::lock_guard<std::mutex> guard(namesLock_);
  if (name == nullptr) {
    appName_[0] = '\0';
    appNameLength_ = 0;
    return;
  }
  CopyCut(appName_, name, 80);
  appNameLength_ = strlen(appName_);
}

void OVQ::SetLineCountRotation(bool on) { lineCountRotation_.store(on, std::memory_order_relaxed); }
void OVQ::SetTimestamps(bool on) { timestamps_.store(on, std::memory_order_relaxed); }
void OVQ::SetTagSuffix(bool on) { tagSuffix_.store(on, std::memory_order_relaxed); }
void OVQ::SetReservedFlag1(bool on) { reservedFlag1_.store(on, std::memory_order_relaxed); }
void OVQ::SetReservedFlag2(bool on) { reservedFlag2_.store(on, std::memory_order_relaxed); }
void OVQ::SetReservedFlag3(bool on) { reservedFlag3_.store(on, std::memory_order_relaxed); }
void OVQ::Enable(bool on) {
  // Counted on a change only, so that the process-wide count stays exact
  // when two threads switch the same object.
  if (enabled_.exchange(on, std::memory_order_relaxed) != on) {
    enabledObjects_.fetch_add(on ? 1 : -1, std::memory_order_relaxed);
  }
}
void OVQ::SetLevelBitmaskMode(bool on) { levelBitmaskMode_.store(on, std::memory_order_relaxed); }
void OVQ::SetCategoryCheck(bool on) { categoryCheck_.store(on, std::memory_order_relaxed); }

// Needs an enabled object and at least one level bit in common; a mask without level bits never
// passes. Categories count only while categoryCheck_ is on. With an own mask of 0x70001, a message
// mask of 0x40002 passes with the check off and fails with it on, as categories 2 and 1 share no
// bit.
bool OVQ::BaseMaskTest(unsigned mask) const {
  if (!enabled_.load(std::memory_order_relaxed)) return false;
  unsigned own = mask_.load(std::memory_order_relaxed);
  if (categoryCheck_.load(std::memory_order_relaxed) && ((mask & 0xFFFF) & (own & 0xFFFF)) == 0)
    return false;
  return ((mask & 0x3FF0000) & (own & 0x3FF0000)) != 0;
}

bool OVQ::IsMaskEnabled(unsigned mask) { return BaseMaskTest(mask); }

unsigned OVQ::OutputText(unsigned mask, const char* text) { return Output(mask, text); }

unsigned OVQ::Write(unsigned, const char*) { return 0; }

// Accepts everything at this level of the class, so the Ex methods that rely on it are not held
// back by mask_ or the tag filter.
bool OVQ::IsMaskEnabledEx(const char*, unsigned, unsigned) { return true; }

unsigned OVQ::TraceEx(const char* label1, const char* label2, const char* tag, unsigned categories,
                      unsigned levels, const char* format, ...) {
  // Takes categories and levels as separate arguments and keeps them apart up to OutputExLevels.
  // The early return comes before va_start, so it leaves no va_list open.
  if (!IsMaskEnabledEx(tag, categories, levels) || format == nullptr) return 0;
  char buffer[kFormatBuffer];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return OutputExLevels(label1, label2, tag, categories, levels, buffer);
}

unsigned OVQ::TraceExMask(const char* label1, const char* label2, const char* tag, unsigned mask,
                          const char* format, ...) {
  va_list args;
  va_start(args, format);
  unsigned result = FormatOutputEx(label1, label2, tag, mask, format, args);
  va_end(args);
  return result;
}

unsigned OVQ::TraceExMask2(const char* label1, const char* label2, const char* tag, unsigned mask,
                           const char* format, ...) {
  va_list args;
  va_start(args, format);
  unsigned result = FormatOutputEx(label1, label2, tag, mask, format, args);
  va_end(args);
  return result;
}

unsigned OVQ::OutputEx(const char*, const char*, const char*, unsigned, const char*) { return 0; }
unsigned OVQ::OutputExLevels(const char*, const char*, const char*, unsigned, unsigned,
                             const char*) {
  return 0;
}
unsigned OVQ::OutputEx2(const char*, const char*, const char*, unsigned, const char*) { return 0; }
unsigned OVQ::OutputRecord(const char*, const char*, const char*, const char*) { return 0; }

// The capacity counts characters without the terminator, so dest must hold one byte more. A null
// or empty name clears the flag, which makes BuildPrefix leave out the name together with its
// comma. Callers hold namesLock_, and BuildPrefix reads flag and text under the same lock, so it
// never sees one without the other.
void OVQ::CopyName(char* dest, size_t capacity, const char* src, std::atomic<bool>* setFlag) {
  if (src == nullptr || src[0] == '\0') {
    dest[0] = '\0';
    setFlag->store(false, std::memory_order_relaxed);
    return;
  }
  CopyCut(dest, src, capacity);
  setFlag->store(true, std::memory_order_relaxed);
}

void OVQ::SetClusterName(const char* name) {
  std::lock_guard<std::mutex> guard(namesLock_);
  CopyName(clusterName_, 80, name, &clusterNameSet_);
}

void OVQ::SetReservedFlag4(bool on) { reservedFlag4_.store(on, std::memory_order_relaxed); }

void OVQ::SetHostName(const char* name) {
  std::lock_guard<std::mutex> guard(namesLock_);
  CopyName(hostName_, 80, name, &hostNameSet_);
}

void OVQ::SetExtraName(const char* name) {
  std::lock_guard<std::mutex> guard(namesLock_);
  CopyName(extraName_, 79, name, &extraNameSet_);
}

// Has no set flag, unlike the cluster, host and extra names: an empty prefix is simply the empty
// string.
void OVQ::SetInfoPrefix(const char* text) {
  std::lock_guard<std::mutex> guard(namesLock_);
  if (text == nullptr) {
    infoPrefix_[0] = '\0';
    return;
  }
  CopyCut(infoPrefix_, text, 80);
}

void OVQ::SetNewHeader(bool on) { newHeader_.store(on, std::memory_order_relaxed); }
void OVQ::SetCategoryFilter(bool on) { categoryFilter_.store(on, std::memory_order_relaxed); }
void OVQ::SetTagFilter(bool on) { tagFilter_.store(on, std::memory_order_relaxed); }
void OVQ::SetEmptyTagPasses(bool on) { emptyTagPasses_.store(on, std::memory_order_relaxed); }
void OVQ::SetReservedFlag5(bool on) { reservedFlag5_.store(on, std::memory_order_relaxed); }
void OVQ::SetCategoryMask(unsigned categoryMask) {
  categoryMask_.store(categoryMask, std::memory_order_relaxed);
}
void OVQ::SetLevelMask(unsigned levelMask) { levelMask_.store(levelMask, std::memory_order_relaxed); }

// Replaces the whole list; a null array just empties it. The lock is held from clearing to the
// last copy, so a reader never sees a half-filled list. It must be recursive because
// ClearFilterList takes it again.
bool OVQ::SetFilterList(const char** tags, unsigned count) {
  std::lock_guard<std::recursive_mutex> guard(filterLock_);
  ClearFilterList();
  if (tags == nullptr) return true;
  // The list has room for kMaxFilterTags tags; further tags are ignored.
  for (unsigned i = 0; i < count && filterCount_ < kMaxFilterTags; ++i) {
    // A null entry is skipped without using up a slot, since filterCount_ advances only when a
    // copy is stored.
    if (tags[i] == nullptr) continue;
    size_t n = strnlen(tags[i], kMaxFilterTagLength);
    // The list owns its copies, so the caller may free its tags afterwards; ClearFilterList
    // releases them with the matching delete[].
    char* copy = new char[n + 1];
    memcpy(copy, tags[i], n);
    copy[n] = '\0';
    filterList_[filterCount_++] = copy;
  }
  return true;
}

bool OVQ::IsFileWriter() { return false; }

// Copies into the caller's buffer, so the result stays valid if the name changes later. A short
// buffer gets a cut, terminated name: size 4 turns "server" into "ser". With a null buffer or size
// 0 nothing is written.
const char* OVQ::GetAppName(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return buffer;
  std::lock_guard<std::mutex> guard(namesLock_);
  size_t n = appNameLength_ < size - 1 ? appNameLength_ : size - 1;
  memcpy(buffer, appName_, n);
  buffer[n] = '\0';
  return buffer;
}

// The table runs from the highest bit down, so the first hit is the highest level set: 0x70000
// gives "State Transition". Keep that order when adding entries. A mask without level bits also
// gives "Unknown".
const char* OVQ::GetLevelName(unsigned mask) {
  static constexpr struct {
    unsigned bit;
    const char* name;
  } kNames[] = {{0x400000, "Detailed"},   {0x200000, "Arbitrary"},
                {0x100000, "Entry_Exit"}, {0x80000, "Significant"},
                {0x40000, "State Transition"}, {0x20000, "Special"},
                {0x10000, "Error"}};
  // The three unnamed level bits above "Detailed" make the level unknown.
  if ((mask & 0x3800000) != 0) return "Unknown";
  for (const auto& entry : kNames)
    if ((mask & entry.bit) != 0) return entry.name;
  return "Unknown";
}

// Matches the whole tag exactly, including case. The lock is held during the search because
// ClearFilterList frees the strings being compared.
bool OVQ::IsInFilterList(const char* tag) {
  if (tag == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(filterLock_);
  for (unsigned i = 0; i < filterCount_; ++i)
    if (strcmp(filterList_[i], tag) == 0) return true;
  return false;
}

void OVQ::ClearFilterList() {
  std::lock_guard<std::recursive_mutex> guard(filterLock_);
  for (unsigned i = 0; i < filterCount_; ++i) {
    delete[] filterList_[i];
    filterList_[i] = nullptr;
  }
  filterCount_ = 0;
}

unsigned OVQ::GetFilterCount() {
  std::lock_guard<std::recursive_mutex> guard(filterLock_);
  return filterCount_;
}

bool OVQ::GetReservedFlag(int which) const {
  switch (which) {
    case 1: return reservedFlag1_.load(std::memory_order_relaxed);
    case 2: return reservedFlag2_.load(std::memory_order_relaxed);
    case 3: return reservedFlag3_.load(std::memory_order_relaxed);
    case 4: return reservedFlag4_.load(std::memory_order_relaxed);
    case 5: return reservedFlag5_.load(std::memory_order_relaxed);
    default: return false;
  }
}

// The mask test comes first, then the tag. With the tag filter off every tag passes; with it on,
// an empty or null tag follows emptyTagPasses_ and others must be in the list.
bool OVQ::IsTagEnabled(const char* tag, unsigned mask) {
  if (!BaseMaskTest(mask)) return false;
  if (!tagFilter_.load(std::memory_order_relaxed)) return true;
  if (tag == nullptr || tag[0] == '\0') return emptyTagPasses_.load(std::memory_order_relaxed);
  return IsInFilterList(tag);
}

// Tests against categoryMask_ and levelMask_, not the mask_ that BaseMaskTest uses, so SetLevel
// and SetCategories have no effect here.
bool OVQ::FileMaskTest(const char* tag, unsigned categories, unsigned levels) {
  if (!enabled_.load(std::memory_order_relaxed)) return false;
  // A category value of 0xFFFF passes the category filter whatever categoryMask_ holds. Otherwise
  // one shared bit is needed: 0x2 against a mask of 0x5 is refused.
  if (categoryFilter_.load(std::memory_order_relaxed) && categories != 0xFFFF &&
      (categories & categoryMask_.load(std::memory_order_relaxed)) == 0)
    return false;
  if ((levels & levelMask_.load(std::memory_order_relaxed)) == 0) return false;
  if (!tagFilter_.load(std::memory_order_relaxed)) return true;
  if (tag == nullptr || tag[0] == '\0') return emptyTagPasses_.load(std::memory_order_relaxed);
  return IsInFilterList(tag);
}

const char* OVQ::LineEnd() const {
  return tagSuffix_.load(std::memory_order_relaxed) ? "|*^*^*\n" : "\n";
}

// Builds the line start in prefix_ and returns its length, or 0 with an empty prefix when
// timestamps are off. Calls on one object must not overlap, as prefix_ is also written outside
// namesLock_.
size_t OVQ::BuildPrefix() {
  size_t len = 0;
  prefix_[0] = '\0';
  if (!timestamps_.load(std::memory_order_relaxed)) return 0;

  SYSTEMTIME now;
  GetLocalTime(&now);
  char piece[128];
  // A header line goes before the normal stamp when the day of the month differs from the last
  // header's, or when SetNewHeader asked for one. The lock keeps the names steady while they are
  // copied.
  if (now.wDay != headerDay_.load(std::memory_order_relaxed) ||
      newHeader_.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> guard(namesLock_);
    snprintf(piece, sizeof piece, "%02d:%02d:%02d.%03d HDR|%02d/%02d/%04d ", now.wHour,
             now.wMinute, now.wSecond, now.wMilliseconds, now.wMonth, now.wDay, now.wYear);
    AppendBounded(prefix_, &len, kHeaderLimit, piece);
    AppendBounded(prefix_, &len, kHeaderLimit, appName_);
    if (clusterNameSet_.load(std::memory_order_relaxed)) {
      AppendBounded(prefix_, &len, kHeaderLimit, ",");
      AppendBounded(prefix_, &len, kHeaderLimit, clusterName_);
    }
    if (hostNameSet_.load(std::memory_order_relaxed)) {
      AppendBounded(prefix_, &len, kHeaderLimit, ",");
      AppendBounded(prefix_, &len, kHeaderLimit, hostName_);
    }
    AppendBounded(prefix_, &len, kHeaderLimit, ",");
    AppendBounded(prefix_, &len, kHeaderLimit, GetLevelName(GetMask()));
    if (extraNameSet_.load(std::memory_order_relaxed)) {
      AppendBounded(prefix_, &len, kHeaderLimit, ",");
      AppendBounded(prefix_, &len, kHeaderLimit, extraName_);
    }
    AppendBounded(prefix_, &len, kHeaderLimit, LineEnd());
    // Recording the day and clearing the request keep the header from being repeated on the next
    // line.
    headerDay_.store(now.wDay, std::memory_order_relaxed);
    newHeader_.store(false, std::memory_order_relaxed);
  }
  snprintf(piece, sizeof piece, "%02d:%02d:%02d.%03d |", now.wHour, now.wMinute, now.wSecond,
           now.wMilliseconds);
  // The stamp may use the buffer up to its last byte, not just kHeaderLimit, and follows the
  // header if there is one.
  AppendBounded(prefix_, &len, sizeof prefix_ - 1, piece);
  return len;
}

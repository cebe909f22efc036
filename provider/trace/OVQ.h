#pragma once
// The abstract trace object: every setting of a trace and the table of
// operations that decide whether a line is wanted and carry it on.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

class OVQ {
 public:
  static constexpr unsigned kMaxFilterTags = 100;
  static constexpr size_t kMaxFilterTagLength = 130;
  static constexpr size_t kHeaderLimit = 447;

  OVQ(const char* appName, int level);
  OVQ(const OVQ&) = delete;
  OVQ& operator=(const OVQ&) = delete;

  virtual unsigned Trace(unsigned mask, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  virtual unsigned Printf(unsigned mask, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  virtual unsigned Query(void* argument);
  virtual ~OVQ();
  virtual void SetCategories(unsigned categories);
  virtual void SetLevel(unsigned level);
  virtual void SetMask(unsigned mask);
  virtual void SetAppName(const char* name);
  virtual void SetLineCountRotation(bool on);
  virtual void SetTimestamps(bool on);
  virtual void SetTagSuffix(bool on);
  virtual void SetReservedFlag1(bool on);
  virtual void SetReservedFlag2(bool on);
  virtual void SetReservedFlag3(bool on);
  virtual void Enable(bool on);
  virtual void SetLevelBitmaskMode(bool on);
  virtual void SetCategoryCheck(bool on);
  virtual bool IsMaskEnabled(unsigned mask);
  virtual unsigned OutputText(unsigned mask, const char* text);
  virtual unsigned Output(unsigned mask, const char* text) = 0;
  virtual unsigned ReservedOp(void* argument) = 0;
  virtual unsigned Write(unsigned mask, const char* text);
  virtual bool IsMaskEnabledEx(const char* tag, unsigned categories, unsigned levels);
  virtual unsigned TraceEx(const char* label1, const char* label2, const char* tag,
                           unsigned categories, unsigned levels, const char* format, ...)
      __attribute__((format(printf, 7, 8)));
  virtual unsigned TraceExMask(const char* label1, const char* label2, const char* tag,
                               unsigned mask, const char* format, ...)
      __attribute__((format(printf, 6, 7)));
  virtual unsigned TraceExMask2(const char* label1, const char* label2, const char* tag,
                                unsigned mask, const char* format, ...)
      __attribute__((format(printf, 6, 7)));
  virtual unsigned OutputEx(const char* label1, const char* label2, const char* tag,
                            unsigned mask, const char* text);
  virtual unsigned OutputExLevels(const char* label1, const char* label2, const char* tag,
                                  unsigned categories, unsigned levels, const char* text);
  virtual unsigned OutputEx2(const char* label1, const char* label2, const char* tag,
                             unsigned mask, const char* text);
  virtual unsigned OutputRecord(const char* label1, const char* tag, const char* mn,
                                const char* mv);
  virtual void SetClusterName(const char* name);
  virtual void SetReservedFlag4(bool on);
  virtual void SetHostName(const char* name);
  virtual void SetExtraName(const char* name);
  virtual void SetInfoPrefix(const char* text);
  virtual void SetNewHeader(bool on);
  virtual void SetCategoryFilter(bool on);
  virtual void SetTagFilter(bool on);
  virtual void SetEmptyTagPasses(bool on);
  virtual void SetReservedFlag5(bool on);
  virtual void SetCategoryMask(unsigned categoryMask);
  virtual void SetLevelMask(unsigned levelMask);
  virtual bool SetFilterList(const char** tags, unsigned count);
  virtual bool IsFileWriter();

  unsigned GetMask() const { return mask_.load(std::memory_order_relaxed); }
  bool IsEnabled() const { return enabled_.load(std::memory_order_relaxed); }
  // True while some trace object in the process is enabled. Every line test
  // fails on an object that is off, so with none on a scope can turn every
  // line down on this one load (the exports leave many scopes with tracing off).
  static bool AnyEnabled() { return enabledObjects_.load(std::memory_order_relaxed) != 0; }
  // Copies the application name into buffer (size bytes, terminated); returns buffer.
  const char* GetAppName(char* buffer, size_t size) const;
  unsigned GetCategoryBits() const { return GetMask() & 0xFFFF; }
  unsigned GetLevelBits() const { return GetMask() & 0x3FF0000; }
  static const char* GetLevelName(unsigned mask);
  bool IsInFilterList(const char* tag);
  void ClearFilterList();
  bool IsTagEnabled(const char* tag, unsigned mask);

  unsigned GetCategoryMask() const { return categoryMask_.load(std::memory_order_relaxed); }
  unsigned GetLevelMask() const { return levelMask_.load(std::memory_order_relaxed); }
  unsigned GetFilterCount();
  bool GetTimestamps() const { return timestamps_.load(std::memory_order_relaxed); }
  bool GetTagSuffix() const { return tagSuffix_.load(std::memory_order_relaxed); }
  bool GetCategoryCheck() const { return categoryCheck_.load(std::memory_order_relaxed); }
  bool GetLineCountRotation() const { return lineCountRotation_.load(std::memory_order_relaxed); }
  bool GetLevelBitmaskMode() const { return levelBitmaskMode_.load(std::memory_order_relaxed); }
  bool GetNewHeader() const { return newHeader_.load(std::memory_order_relaxed); }
  bool GetReservedFlag(int which) const;

 protected:
  // The test of the root: enabled, categories (when checked), levels.
  bool BaseMaskTest(unsigned mask) const;
  // The test of a file writer: enabled, category filter, level mask (levels
  // shifted down by 16), tag filter.
  bool FileMaskTest(const char* tag, unsigned categories, unsigned levels);
  // Header line (when due) and time-of-day prefix of the next line, built into
  // the prefix buffer; returns its length. Callers serialise (file lock).
  size_t BuildPrefix();
  // The line end: "\n", or "|*^*^*\n" in tag-suffix mode.
  const char* LineEnd() const;

  char prefix_[896] = {};

 private:
  static void CopyName(char* dest, size_t capacity, const char* src, std::atomic<bool>* setFlag);
  // Trace/Printf and TraceExMask/TraceExMask2: the line's test, then the text
  // formatted on the caller's stack and handed to Output or OutputEx.
  unsigned FormatOutput(unsigned mask, const char* format, va_list args);
  unsigned FormatOutputEx(const char* label1, const char* label2, const char* tag, unsigned mask,
                          const char* format, va_list args);

  // Header names; the header builder reads them under namesLock_.
  mutable std::mutex namesLock_;
  char clusterName_[81] = {};
  char hostName_[81] = {};
  char extraName_[81] = {};
  char infoPrefix_[81] = {};
  char appName_[81] = {};
  size_t appNameLength_ = 0;

  std::atomic<bool> categoryFilter_{false};
  std::atomic<bool> tagFilter_{false};
  std::atomic<bool> emptyTagPasses_{false};
  std::atomic<bool> reservedFlag5_{true};

  std::recursive_mutex filterLock_;
  char* filterList_[kMaxFilterTags] = {};
  unsigned filterCount_ = 0;

  std::atomic<unsigned> categoryMask_{0};
  std::atomic<unsigned> levelMask_{0};
  std::atomic<bool> clusterNameSet_{false};
  std::atomic<bool> hostNameSet_{false};
  std::atomic<bool> extraNameSet_{false};
  std::atomic<bool> reservedFlag4_{false};
  std::atomic<int> headerDay_{-1};
  std::atomic<bool> newHeader_{true};
  std::atomic<unsigned> mask_{0};
  std::atomic<bool> timestamps_{true};
  std::atomic<bool> tagSuffix_{false};
  std::atomic<bool> reservedFlag1_{true};
  std::atomic<bool> reservedFlag2_{true};
  std::atomic<bool> reservedFlag3_{true};
  std::atomic<bool> categoryCheck_{false};
  std::atomic<bool> enabled_{false};
  // How many objects have enabled_ set; changed only where enabled_ changes.
  static inline std::atomic<int> enabledObjects_{0};
  std::atomic<bool> levelBitmaskMode_{false};
  std::atomic<bool> lineCountRotation_{false};
};

#pragma once
// The trace object that writes lines into a file, rolling over to numbered
// files by size or line count and keeping the next number in an index file.
#include <cstdio>
#include <mutex>
#include <string>

#include "provider/trace/OVQ.h"

class OVQFile : public OVQ {
 public:
  static constexpr size_t kPathCapacity = 256;
  static constexpr uint64_t kMegabyte = 0x100000;

  OVQFile(const char* path, const char* appName, int level);
  ~OVQFile() override;

  void Enable(bool on) override;
  bool IsMaskEnabled(unsigned mask) override;
  unsigned Output(unsigned mask, const char* text) override;
  unsigned ReservedOp(void* argument) override;
  unsigned Write(unsigned mask, const char* text) override;
  bool IsMaskEnabledEx(const char* tag, unsigned categories, unsigned levels) override;
  unsigned OutputEx(const char* label1, const char* label2, const char* tag, unsigned mask,
                    const char* text) override;
  unsigned OutputExLevels(const char* label1, const char* label2, const char* tag,
                          unsigned categories, unsigned levels, const char* text) override;
  unsigned OutputEx2(const char* label1, const char* label2, const char* tag, unsigned mask,
                     const char* text) override;
  unsigned OutputRecord(const char* label1, const char* tag, const char* mn,
                        const char* mv) override;
  bool IsFileWriter() override;
  virtual void SetFileName(const char* path);

  // Stores the limits and deletes the old files when they changed since the
  // index file was written.
  void SetFileParams(unsigned maxFiles, unsigned maxLines, unsigned maxSizeMB);

  // The name of the next rotating file ("%s%8.8d%s": path without extension,
  // number, extension), advancing the index file; false when there is none.
  bool GetNewFileName(char* buffer, size_t size, const char* path, unsigned maxFiles);

  unsigned GetCurrentNumber();
  unsigned GetNextNumber();
  bool HasOpenFile();

 private:
  unsigned WriteLine(const char* text, size_t pendingExtra, const std::string& lineEnd);
  void RotationCheck(size_t pending);
  void OpenIfNeeded();
  void RollOver();
  bool WriteIndex(unsigned next);
  // Directory (with its trailing '/'), name and extension of the path.
  void SplitPath(std::string* dir, std::string* name, std::string* ext) const;
  bool IsTraceFileName(const std::string& entry, const std::string& name,
                       const std::string& ext) const;
  static FILE* OpenNoFollow(const char* name, const char* mode);

  std::recursive_mutex fileLock_;
  unsigned maxLines_ = 0;
  unsigned lineCount_ = 0;
  unsigned maxFiles_ = 0;
  unsigned maxSize_ = 0;
  FILE* file_ = nullptr;
  char baseName_[kPathCapacity] = {};
  char extension_[kPathCapacity] = {};
  char path_[kPathCapacity] = {};
  FILE* index_ = nullptr;
  unsigned currentNumber_ = 1;
  unsigned nextNumber_ = 1;
};

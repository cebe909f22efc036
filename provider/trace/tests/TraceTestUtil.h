/*
 * Lets a trace test see what the trace root hands out by putting a recorder where a writer would
 * be. A FreshRoot replaces instance 0, CaptureUntimed adds a CaptureOVQ to that root and sets its
 * masks, and the test then reads back copies of the recorded lines and masks. The recorder keeps
 * its vectors under one mutex, so traces may arrive from other threads while the test reads. The
 * free functions serve tests that work with files and fixed times instead. Instance 0 is shared by
 * the process, so two FreshRoot objects must not overlap.
 */
#pragma once
// Helpers shared by the trace tests: a private directory per test, file
// reading, and a trace object that records what reaches it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/Clock.h"
#include "provider/trace/OVQ.h"
#include "provider/trace/OVQBase.h"
#include "provider/trace/OVQInstances.h"

namespace trace_test {

// mkdtemp rewrites the XXXXXX in place, so it needs a writable buffer with its own terminator. If
// it fails, the test is marked failed but goes on in root itself.
inline std::string MakeTempDir() {
  const char* base = getenv("HALVO_TEST_TMP");
  std::string root = base != nullptr ? base : "/tmp";
  // The result is ignored because the directory usually exists already; one missing level is
  // created, not a whole path.
  mkdir(root.c_str(), 0755);
  std::string pattern = root + "/trace-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  char* made = mkdtemp(buffer.data());
  EXPECT_NE(made, nullptr);
  return made != nullptr ? std::string(made) : root;
}

// A file that can't be opened gives empty text, the same as an empty file; Exists tells the two
// apart.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// lstat doesn't follow links, so a symbolic link counts as existing even when its target is gone.
inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Empty lines are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline SYSTEMTIME MakeTime(int year, int month, int day, int hour, int minute, int second,
                           int millis) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  t.wSecond = static_cast<WORD>(second);
  t.wMilliseconds = static_cast<WORD>(millis);
  return t;
}

// Records every line handed to it, with the prefix the writer would build.
class CaptureOVQ : public OVQ {
 public:
  // The counter belongs to the test and must outlive this object; it shows when the object has
  // been destroyed.
  explicit CaptureOVQ(std::atomic<int>* destroyed = nullptr)
      : OVQ(nullptr, 0), destroyed_(destroyed) {}
  ~CaptureOVQ() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  unsigned Output(unsigned mask, const char* text) override {
    std::lock_guard<std::mutex> guard(lock_);
    // BuildPrefix and the copy of prefix_ stay under one lock, so another thread can't change the
    // prefix between them.
    size_t n = BuildPrefix();
    lines_.push_back(std::string(prefix_, n) + text);
    masks_.push_back(mask);
    return 0;
  }
  unsigned ReservedOp(void*) override { return 0; }
  // The RAW: mark lets a test tell these lines from those of Output, which carry a prefix.
  unsigned Write(unsigned mask, const char* text) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(std::string("RAW:") + text);
    masks_.push_back(mask);
    return 0;
  }
  unsigned OutputEx(const char* label1, const char* label2, const char* tag, unsigned mask,
                    const char* text) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Null labels become empty fields: "A", null, "T" and text "x" give "A||T|x". The text itself
    // must not be null.
    labelled_.push_back(std::string(label1 ? label1 : "") + "|" + (label2 ? label2 : "") + "|" +
                        (tag ? tag : "") + "|" + text);
    masks_.push_back(mask);
    return 0;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  std::vector<std::string> Labelled() {
    std::lock_guard<std::mutex> guard(lock_);
    return labelled_;
  }
  // Output, Write and OutputEx all append here, so the positions match those of Lines() as long as
  // OutputEx wasn't called.
  std::vector<unsigned> Masks() {
    std::lock_guard<std::mutex> guard(lock_);
    return masks_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
  std::vector<std::string> labelled_;
  std::vector<unsigned> masks_;
  std::atomic<int>* destroyed_;
};

// Gives a test a fresh root (instance 0) and destroys it afterwards.
class FreshRoot {
 public:
  FreshRoot() {
    halvo::trace::DestroyOVQInstanceForTest(0);
    root = GetOVQRootInstance();
  }
  ~FreshRoot() {
    root->RemoveAll();
    halvo::trace::DestroyOVQInstanceForTest(0);
  }
  // The provider's configuration: one value for mask, category and level masks.
  void Configure(unsigned mask) {
    root->SetMask(mask);
    // The low 16 bits are categories and the high 16 bits levels: 0x00030005 sets category mask
    // 0x0005 and level mask 0x0003.
    root->SetCategoryMask(mask & 0xFFFF);
    root->SetLevelMask(mask >> 16);
    root->SetTimestamps(true);
    root->SetCategoryCheck(true);
    root->Enable(true);
  }
  // Hands every line to capture under Configure(mask), without timestamps.
  void CaptureUntimed(CaptureOVQ* capture, unsigned mask) {
    root->Add(capture);
    Configure(mask);
    // This has to follow Configure, which turns timestamps on.
    root->SetTimestamps(false);
  }
  OVQBase* root;
};

}  // namespace trace_test

/*
 * Writes trace lines to disk, either to one plain file or to a ring of numbered files. An output
 * call tests mask and tag, then WriteLine checks the rotation, opens a file if none is open, and
 * writes prefix, text and line end under fileLock_. RollOver moves to the next file under a name
 * from GetNewFileName, which keeps the next number in an index file so that numbering goes on
 * after a restart. SetFileParams changes the limits and purges old files when the file count or
 * size differs from the index.
 */
#include "provider/trace/OVQFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "provider/trace/OVQLogEvent.h"

namespace {

constexpr char kIndexSuffix[] = "~num.bin";
constexpr size_t kLabelPieceMax = 200;
constexpr mode_t kTraceFileMode = 0644;
constexpr mode_t kTraceDirMode = 0755;

// Failed creations of a trace directory, shared by every file writer: the
// first failure is reported and after it every 1001st.
std::atomic<unsigned> g_dirFailures{1000};

// Reports through the process's reporter (none while the process is shutting down).
void Report(int severity, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The finished text goes on as an argument of "%s", so a percent sign in a file name is not read
// as a format a second time. Longer messages are cut to 255 characters.
void Report(int severity, const char* format, ...) {
  OVQLogEvent* reporter = OVQLogEvent::Instance();
  if (reporter == nullptr) return;
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  reporter->Report(severity, "%s", text);
}

// A label piece of the tag suffix: cut to 200 characters, "*" when missing or empty.
std::string Piece(const char* text) {
  if (text == nullptr || text[0] == '\0') return "*";
  return std::string(text, strnlen(text, kLabelPieceMax));
}

// Unlike Piece, this turns a missing or empty text into an empty string, not "*".
std::string Cut(const char* text) {
  if (text == nullptr) return std::string();
  return std::string(text, strnlen(text, kLabelPieceMax));
}

// On failure errno holds the reason set by access; GetNewFileName reads it right after the call.
bool Accessible(const std::string& path) { return access(path.c_str(), R_OK | W_OK) == 0; }

}  // namespace

// Only the names are set up here; the file is opened by the first line that passes the tests.
OVQFile::OVQFile(const char* path, const char* appName, int level) : OVQ(appName, level) {
  SetFileName(path);
}

OVQFile::~OVQFile() {
  std::lock_guard<std::recursive_mutex> guard(fileLock_);
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
  if (index_ != nullptr) fclose(index_);
  index_ = nullptr;
}

// Turns the three fopen modes in use into open flags so that O_NOFOLLOW can be added; another mode
// fails with EINVAL. O_TRUNC has to be among the flags, as fdopen with "w" does not truncate.
FILE* OVQFile::OpenNoFollow(const char* name, const char* mode) {
  // Trace files are never opened through a symbolic link.
  int flags = O_NOFOLLOW | O_CLOEXEC;
  if (strcmp(mode, "w") == 0) {
    flags |= O_WRONLY | O_CREAT | O_TRUNC;
  } else if (strcmp(mode, "w+") == 0) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else if (strcmp(mode, "r+") == 0) {
    flags |= O_RDWR;
  } else {
    errno = EINVAL;
    return nullptr;
  }
  int fd = open(name, flags, kTraceFileMode);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    // close may change errno, and GetNewFileName reports the value it finds after a failed open.
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return file;
}

void OVQFile::Enable(bool on) {
  std::lock_guard<std::recursive_mutex> guard(fileLock_);
  if (file_ != nullptr) fflush(file_);
  OVQ::Enable(on);
}

// Splits the mask the way FileMaskTest takes it: 0x00400001 becomes categories 1 and levels 0x40.
// There is no tag on this path, so null is passed.
bool OVQFile::IsMaskEnabled(unsigned mask) {
  return IsMaskEnabledEx(nullptr, mask & 0xFFFF, mask >> 16);
}

bool OVQFile::IsMaskEnabledEx(const char* tag, unsigned categories, unsigned levels) {
  return FileMaskTest(tag, categories, levels);
}

unsigned OVQFile::ReservedOp(void*) { return 0; }
bool OVQFile::IsFileWriter() { return true; }

// The order matters: the rotation check precedes the write so that the pending line counts against
// the limit, and BuildPrefix follows the open because a new file makes a header due. pendingExtra
// feeds only the rotation check. The result is 0 whether or not the line was written.
unsigned OVQFile::WriteLine(const char* text, size_t pendingExtra, const std::string& lineEnd) {
  std::lock_guard<std::recursive_mutex> guard(fileLock_);
  // The previous line's prefix stands in for the length of this line's prefix.
  RotationCheck(strlen(prefix_) + strlen(text) + pendingExtra);
  OpenIfNeeded();
  if (file_ == nullptr) return 0;  // dropped; the next line tries again
  size_t prefixLength = BuildPrefix();
  fwrite(prefix_, 1, prefixLength, file_);
  fwrite(text, 1, strlen(text), file_);
  fwrite(lineEnd.data(), 1, lineEnd.size(), file_);
  // RotationCheck reads the size with fstat, which does not see bytes still in the stdio buffer,
  // so each line is flushed.
  fflush(file_);
  return 0;
}

unsigned OVQFile::Output(unsigned mask, const char* text) {
  if (!IsMaskEnabled(mask) || text == nullptr) return 0;
  return WriteLine(text, GetTagSuffix() ? 5 : 1, LineEnd());
}

unsigned OVQFile::Write(unsigned mask, const char* text) { return Output(mask, text); }

namespace {
size_t LabelledExtra(bool tagSuffix, const char* label1, const char* label2, const char* tag) {
  if (!tagSuffix) return 1;
  size_t extra = 0;
  extra += label1 != nullptr ? strlen(label1) : 2;
  extra += label2 != nullptr ? strlen(label2) : 2;
  extra += tag != nullptr ? strlen(tag) : 1;
  return extra;
}

// With the suffix on, label1 "A", a null label2 and tag "T" give "|A^*^T" and a newline; with it
// off the labels are not written.
std::string LabelledEnd(bool tagSuffix, const char* label1, const char* label2, const char* tag) {
  if (!tagSuffix) return "\n";
  std::string end("|");
  end.append(Piece(label1)).append("^").append(Piece(label2)).append("^").append(Piece(tag));
  end.append("\n");
  return end;
}
}  // namespace

unsigned OVQFile::OutputEx(const char* label1, const char* label2, const char* tag, unsigned mask,
                           const char* text) {
  if (!IsMaskEnabledEx(tag, mask & 0xFFFF, mask >> 16) || text == nullptr) return 0;
  bool tagSuffix = GetTagSuffix();
  return WriteLine(text, LabelledExtra(tagSuffix, label1, label2, tag),
                   LabelledEnd(tagSuffix, label1, label2, tag));
}

unsigned OVQFile::OutputExLevels(const char* label1, const char* label2, const char* tag,
                                 unsigned categories, unsigned levels, const char* text) {
  // levels arrives in its mask position and is shifted down for the test, so 0x400000 is tested as
  // 0x40.
  if (!IsMaskEnabledEx(tag, categories, levels >> 16) || text == nullptr) return 0;
  bool tagSuffix = GetTagSuffix();
  return WriteLine(text, LabelledExtra(tagSuffix, label1, label2, tag),
                   LabelledEnd(tagSuffix, label1, label2, tag));
}

unsigned OVQFile::OutputEx2(const char* label1, const char* label2, const char* tag,
                            unsigned mask, const char* text) {
  return OutputEx(label1, label2, tag, mask, text);
}

unsigned OVQFile::OutputRecord(const char* label1, const char* tag, const char* mn,
                               const char* mv) {
  // A record is tested against all 16 category bits and the level that is 0x400000 in a mask.
  if (!IsMaskEnabledEx(tag, 0xFFFF, 0x40)) return 0;
  if (!GetTagSuffix()) return WriteLine("", 1, "\n");
  // Values a and b with label L and tag T give "<MN::a><MV::b>|L^*^T". A missing value leaves its
  // field empty, while a missing label or tag becomes "*".
  std::string record("<MN::");
  record.append(Cut(mn)).append("><MV::").append(Cut(mv)).append(">");
  std::string end("|");
  end.append(label1 != nullptr ? Cut(label1) : std::string("*")).append("^*^");
  end.append(tag != nullptr ? Cut(tag) : std::string("*")).append("\n");
  return WriteLine(record.c_str(), end.size(), end);
}

void OVQFile::RotationCheck(size_t pending) {
  if (maxFiles_ == 0) return;
  if (GetLineCountRotation() && maxLines_ != 0) {
    if (++lineCount_ >= maxLines_) RollOver();
    return;
  }
  if (file_ == nullptr) return;
  struct stat st;
  if (fstat(fileno(file_), &st) != 0) {
    Report(3, "fstat failed. errno=%d", errno);
    return;
  }
  // In 64 bits, and a size of 0 taken as the default 1 MB, so that no limit
  // wraps or becomes 0 and every line starts a new file.
  uint64_t limit = static_cast<uint64_t>(maxSize_ == 0 ? 1 : maxSize_) * kMegabyte;
  // A line that would bring the file exactly to the limit already goes to the next file.
  if (static_cast<uint64_t>(st.st_size) + pending >= limit) RollOver();
}

// With rotation on, a missing file is opened by rolling over. With it off, the plain path is
// removed and created anew, so earlier content is lost; an empty path opens nothing.
void OVQFile::OpenIfNeeded() {
  if (file_ != nullptr) return;
  if (maxFiles_ != 0) {
    RollOver();
    return;
  }
  if (path_[0] == '\0') return;
  unlink(path_);
  file_ = OpenNoFollow(path_, "w");
  SetNewHeader(true);
}

void OVQFile::RollOver() {
  lineCount_ = 0;
  SetNewHeader(true);
  FILE* previous = file_;
  // Cleared first, so that it stays null when no new file can be opened; WriteLine then drops the
  // line and the next one tries again.
  file_ = nullptr;
  char name[kPathCapacity + 32];
  if (GetNewFileName(name, sizeof name, path_, maxFiles_)) {
    // With a single file in the rotation this is the name of the file still open. unlink frees the
    // name, and the old stream stays valid until it is closed below.
    unlink(name);
    file_ = OpenNoFollow(name, "w");
  }
  if (previous != nullptr) fclose(previous);
}

bool OVQFile::WriteIndex(unsigned next) {
  if (index_ == nullptr) return false;
  rewind(index_);
  // Padding to 16 digits makes the text 50 characters long each time, so it overwrites the old one
  // fully without truncating the file. SetFileParams reads the fields back in this order.
  fprintf(index_, "%016u %016u %016u", next, maxFiles_, maxSize_);
  fflush(index_);
  rewind(index_);
  return true;
}

// For "/var/log/app.log" with three files and a stored number of 3, the name is
// "/var/log/app00000003.log" and the index then holds 1. The number is used up even when the
// caller fails to open the file.
bool OVQFile::GetNewFileName(char* buffer, size_t size, const char* path, unsigned maxFiles) {
  std::lock_guard<std::recursive_mutex> guard(fileLock_);
  if (buffer == nullptr || size == 0 || maxFiles == 0 || path == nullptr) {
    Report(3,
                       "GetNewFileName-(pBuffer == NULL) || (uBufferSize = 0)|| (MaxFileNumber = "
                       "0) || (pFileName = NULL) \n");
    return false;
  }
  std::string full(path);
  size_t slash = full.rfind('/');
  size_t dot = full.rfind('.');
  // The extension belongs to the last component only.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    Report(3, "GetNewFileName-pdest = strrchr\n");
    return false;
  }
  if (full[0] != '/') {
    Report(3, "OVQTrace path %s Drive not specified", path);
    return false;
  }
  // The path starts with '/', so slash is a valid position here and dir ends with '/'.
  std::string dir = full.substr(0, slash + 1);
  if (!Accessible(dir)) {
    // Creates one level after another, "/a" and then "/a/b" for "/a/b/". mkdir fails on levels
    // that exist, so its result is ignored and the second access test decides.
    for (size_t i = 1; i < dir.size(); ++i)
      if (dir[i] == '/') mkdir(dir.substr(0, i).c_str(), kTraceDirMode);
    if (!Accessible(dir)) {
      if (g_dirFailures.fetch_add(1) + 1 > 1000) {
        g_dirFailures.store(0);
        Report(
            3, "Not able to create path %s. Correct the security setting for application user "
               "for this path",
            dir.c_str());
      }
      return false;
    }
  }
  std::string stem = full.substr(0, dot);
  std::string extension = full.substr(dot);
  std::string indexPath = stem + kIndexSuffix;
  if (nextNumber_ > maxFiles || nextNumber_ == 0) nextNumber_ = 1;

  if (!Accessible(indexPath)) {
    if (errno == EACCES)
      Report(3, "_access failed. rc=EACCES. szFileNumberName = %s",
                         indexPath.c_str());
    // On a first run there is no index; unlink then fails with ENOENT, which is not reported.
    if (unlink(indexPath.c_str()) != 0 && errno == EACCES)
      Report(3, "remove failed. rc=EACCES. szFileNumberName = %s", indexPath.c_str());
    // Without a usable index the rotation starts over at 1, and a stream still open on the old
    // index is replaced.
    currentNumber_ = 1;
    nextNumber_ = maxFiles < 2 ? 1 : 2;
    if (index_ != nullptr) fclose(index_);
    index_ = OpenNoFollow(indexPath.c_str(), "w+");
    if (index_ == nullptr) {
      int error = errno;
      Report(
          3, "GetNewFileName-fopen in w+ mode failed to update new file. FileName = %s",
          indexPath.c_str());
      char code[16];
      snprintf(code, sizeof code, "%X", static_cast<unsigned>(error));
      Report(3, "ErrorCode = %s\n", code);
      return false;
    }
  } else {
    currentNumber_ = nextNumber_;
    // The stored number is read only when the index is opened here; while index_ stays open, the
    // numbers in memory count.
    if (index_ == nullptr) {
      index_ = OpenNoFollow(indexPath.c_str(), "r+");
      if (index_ == nullptr) {
        Report(3, "GetNewFileName-fopen in r+ mode failed. szFileNumberName=%s",
                           indexPath.c_str());
        return false;
      }
      unsigned stored = 0;
      rewind(index_);
      if (fscanf(index_, "%u", &stored) == 1) currentNumber_ = stored;
      // A number outside the rotation (a damaged index file) starts again at 1.
      if (currentNumber_ == 0 || currentNumber_ > maxFiles) currentNumber_ = 1;
    }
    // With three files, 3 is followed by 1.
    nextNumber_ = currentNumber_ + 1 > maxFiles ? 1 : currentNumber_ + 1;
  }
  rewind(index_);
  fprintf(index_, "%016u %016u %016u", nextNumber_, maxFiles, maxSize_);
  fflush(index_);
  rewind(index_);
  int written = snprintf(buffer, size, "%s%8.8d%s", stem.c_str(),
                         static_cast<int>(currentNumber_), extension.c_str());
  // A name cut to fit the buffer would point at another file, so it counts as a failure.
  return written > 0 && static_cast<size_t>(written) < size;
}

// "/var/log/app.log" gives "/var/log/", "app" and ".log"; the extension keeps its dot, and without
// a slash the directory is empty.
void OVQFile::SplitPath(std::string* dir, std::string* name, std::string* ext) const {
  std::string base(baseName_);
  size_t slash = base.rfind('/');
  *dir = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
  *name = slash == std::string::npos ? base : base.substr(slash + 1);
  *ext = extension_;
}

bool OVQFile::IsTraceFileName(const std::string& entry, const std::string& name,
                              const std::string& ext) const {
  // The plain file (name + extension) and the numbered files (name + eight
  // digits + extension); nothing else that merely shares the prefix.
  if (entry == name + ext) return true;
  // The length is checked first, which keeps the compares and the digit loop in range. For "app"
  // and ".log", "app00000002.log" passes and "app2.log" does not.
  if (entry.size() != name.size() + 8 + ext.size()) return false;
  if (entry.compare(0, name.size(), name) != 0) return false;
  if (entry.compare(name.size() + 8, ext.size(), ext) != 0) return false;
  for (size_t i = name.size(); i < name.size() + 8; ++i)
    if (entry[i] < '0' || entry[i] > '9') return false;
  return true;
}

void OVQFile::SetFileParams(unsigned maxFiles, unsigned maxLines, unsigned maxSizeMB) {
  std::lock_guard<std::recursive_mutex> guard(fileLock_);
  // The new limits are stored before the checks, so they apply even when the purge below is given
  // up.
  maxFiles_ = maxFiles;
  maxLines_ = maxLines;
  maxSize_ = maxSizeMB;

  std::string dir, name, ext;
  SplitPath(&dir, &name, &ext);
  if (name.empty()) {
    Report(3, "Invalid File Name");
    return;
  }
  std::string indexPath = dir + name + kIndexSuffix;
  if (access(indexPath.c_str(), F_OK) != 0) return;  // nothing to purge

  bool openedHere = false;
  if (index_ == nullptr) {
    if (access(indexPath.c_str(), W_OK) != 0) {
      Report(3, "Error accessing Index file. errno=%d", errno);
      return;
    }
    index_ = OpenNoFollow(indexPath.c_str(), "r+");
    if (index_ == nullptr) {
      Report(3, "Failed to open Index file, purge failure. Name=%s",
                         indexPath.c_str());
      return;
    }
    openedHere = true;
  }

  rewind(index_);
  // Taken before currentNumber_ is overwritten below, because the purge needs the number of the
  // open file to find its name.
  const unsigned first = file_ != nullptr ? currentNumber_ : 1;
  unsigned storedNext = 0, storedMaxFiles = 0, storedMaxSize = 0;
  bool rewrite = false;
  if (fscanf(index_, "%u", &storedNext) != 1) {
    storedNext = first;
    rewrite = true;
    Report(3, "Failed to determine last file number used");
  }
  // A value that cannot be read is replaced by the new setting, so it does not count as a change
  // and causes no purge.
  if (fscanf(index_, "%u", &storedMaxFiles) != 1) {
    storedMaxFiles = maxFiles;
    rewrite = true;
    Report(6, "Failed to determine previous max file number");
  }
  if (fscanf(index_, "%u", &storedMaxSize) != 1) {
    storedMaxSize = maxSizeMB;
    rewrite = true;
    Report(6, "Failed to determine previous file size");
  }
  // A stored number of 0 is outside the rotation just as one above the maximum.
  const bool nextOutside = storedNext > maxFiles || storedNext == 0;
  // GetNewFileName will not read the index again now that it is open, so the stored number must go
  // into nextNumber_ here.
  if (openedHere) currentNumber_ = nextNumber_ = nextOutside ? 1 : storedNext;
  if (nextOutside) {
    storedNext = 1;
    rewrite = true;
  }
  // The line limit is not stored in the index, so changing it alone purges nothing.
  const bool changed = storedMaxFiles != maxFiles || storedMaxSize != maxSizeMB;
  if (changed) {
    currentNumber_ = nextNumber_ = 1;
    storedNext = 1;
    rewrite = true;
  }
  if (rewrite) WriteIndex(storedNext);
  rewind(index_);
  if (!changed) return;

  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) {
    Report(3, "Error Opening Dir: %s", dir.c_str());
    return;
  }
  std::string kept;
  // The open file is left out of the purge, as lines are still being written to it.
  if (file_ != nullptr) {
    char number[16];
    snprintf(number, sizeof number, "%8.8d", static_cast<int>(first));
    std::string candidate = name + number + ext;
    if (Accessible(dir + candidate)) kept = candidate;
  }
  while (dirent* entry = readdir(listing)) {
    std::string entryName(entry->d_name);
    if (!IsTraceFileName(entryName, name, ext) || entryName == kept) continue;
    std::string victim = dir + entryName;
    if (unlink(victim.c_str()) != 0)
      Report(4, "Failed to delete the file. Name=%s, Error=%d", victim.c_str(), errno);
  }
  closedir(listing);

  // The kept file already has the right name when it is number 1 of 1.
  if (kept.empty() || (first == 1 && maxFiles == 1)) return;
  std::string keptPath = dir + kept;
  if (maxFiles >= 2) {
    nextNumber_ = 2;
    currentNumber_ = 1;
    std::string firstPath = dir + name + "00000001" + ext;
    // The open stream follows the renamed file, so writing goes on under number 1 and the next
    // roll over takes 2.
    if (rename(keptPath.c_str(), firstPath.c_str()) != 0)
      Report(4, "Failed to rename the current file. Name=%s, Error=%d",
                         keptPath.c_str(), errno);
    WriteIndex(2);
  } else {
    currentNumber_ = nextNumber_ = 1;
    // With maxFiles 1 and file 3 open, this starts file 1, and file 3 is deleted once its stream
    // is closed.
    RollOver();
    if (unlink(keptPath.c_str()) != 0)
      Report(4, "Failed to delete the file. Name=%s, Error=%d", keptPath.c_str(),
                         errno);
  }
}

// Setting the same path again leaves the open file alone. Another path is cut to kPathCapacity - 1
// characters and both streams are closed, so the next accepted line opens the new target.
void OVQFile::SetFileName(const char* path) {
  std::lock_guard<std::recursive_mutex> guard(fileLock_);
  if (path != nullptr && strcmp(path, path_) == 0) return;
  const char* source = path != nullptr ? path : "";
  size_t n = strnlen(source, kPathCapacity - 1);
  memcpy(path_, source, n);
  path_[n] = '\0';
  memcpy(baseName_, path_, n + 1);
  extension_[0] = '\0';
  // Looks backwards for a dot in the last component, never at position 0. "/var/l.d/app" stops at
  // the slash and has no extension.
  for (size_t i = n; i-- > 1;) {
    if (baseName_[i] == '/') break;
    if (baseName_[i] == '.') {
      memcpy(extension_, baseName_ + i, n - i + 1);
      baseName_[i] = '\0';
      break;
    }
  }
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
  // Closing the index makes GetNewFileName read the one that belongs to the new path.
  if (index_ != nullptr) fclose(index_);
  index_ = nullptr;
}

unsigned OVQFile::GetCurrentNumber() {
  std::lock_guard<std::recursive_mutex> guard(fileLock_);
  return currentNumber_;
}

unsigned OVQFile::GetNextNumber() {
  std::lock_guard<std::recursive_mutex> guard(fileLock_);
  return nextNumber_;
}

// False before the first accepted line and after a failed open.
bool OVQFile::HasOpenFile() {
  std::lock_guard<std::recursive_mutex> guard(fileLock_);
  return file_ != nullptr;
}

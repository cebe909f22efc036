#pragma once
// The media library's exported string class. Texts are in the process code
// page, which is UTF-8 here; positions and lengths count bytes, and case
// changes touch ASCII letters only, so a multibyte character is never split
// into something else by them.
#include <cstddef>

namespace RTP {

class clStringArray;

class clString {
 public:
  // Returned by the searches when nothing is found.
  static constexpr size_t npos = static_cast<size_t>(-1);

  clString() = default;
  clString(const char* text, size_t maxLength);
  clString(const clString& other);
  ~clString();

  static char* _getBuffer(size_t n);
  char* GetBuffer(size_t n);
  void ReleaseBuffer(size_t n);
  void Empty();
  size_t GetLength() const;
  size_t GetBufSize() const { return m_capacity; }
  bool IsEmpty() const;
  const char* GetString() const { return m_text; }
  const char* GetMbcs() const { return m_text; }
  operator const char*() const { return m_text; }
  char GetAt(size_t position) const;

  int Compare(const char* text) const;
  int CompareNoCase(const char* text) const;
  void MakeLower();
  void MakeUpper();
  size_t Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  clString Mid(size_t first, size_t count = 0) const;
  clString Left(size_t count) const;
  clString Right(size_t count) const;
  clString SpanIncluding(const char* set) const;
  clString SpanExcluding(const char* set) const;
  void TrimLeft(const char* set);
  void TrimRight(const char* set);
  void Trim(const char* set);
  clStringArray* Split(const char* separator) const;
  clStringArray* Split(char separator) const;

  size_t Find(char c, size_t start = 0) const;
  size_t Find(const char* text, size_t start = 0) const;
  size_t ReverseFind(char c) const;
  size_t FindOneOf(const char* set) const;
  int FindUnquoted(const char* pattern, int start, char open, char close) const;
  int FindUnquoted(const char* pattern, const char* pairs, int start) const;

  const char16_t* GetWide();

  clString& operator=(const clString& other);
  clString& operator=(const char* text);
  clString& operator=(const char16_t* text);
  clString& operator=(char c);
  clString& operator=(char16_t c);
  clString& operator+=(const char* text);
  clString& operator+=(const clString& other);
  clString& operator+=(char c);

  int Replace(const char* oldText, const char* newText);
  int Replace(char oldChar, char newChar);

 private:
  void Assign(const char* text, size_t length);
  void Append(const char* text, size_t length);
  // Takes ownership of a buffer holding capacity characters and its terminator.
  void Adopt(char* buffer, size_t capacity);

  char* m_text = nullptr;
  char16_t* m_wide = nullptr;
  size_t m_capacity = 0;
};

class clStringArray {
 public:
  clStringArray() = default;
  virtual ~clStringArray();
  clStringArray(const clStringArray&) = delete;
  clStringArray& operator=(const clStringArray&) = delete;

  // Takes ownership; returns the index, or -1 when the table cannot grow.
  int Add(clString* item);
  clString* GetAt(int index) const;
  int GetCount() const { return m_count; }
  void RemoveAll(bool destroy);
  int CopyFrom(const clStringArray& other, int start);
  clStringArray* MakeCopy(int start) const;

 private:
  int m_count = 0;
  int m_capacity = 0;
  clString** m_items = nullptr;
};

// The offset of the first occurrence of pattern at or after start that lies
// outside the regions between open and close characters, or -1.
int FindUnquoted(const char* text, const char* pattern, int start, char open, char close);
// The same for every open/close pair of pairs (null: one pair of double quotes):
// -1 when any pair finds nothing, otherwise the greatest offset found.
int FindUnquoted(const char* text, const char* pattern, const char* pairs, int start);
int FindUnquoted(const char* text, char c, const char* pairs, int start);
int FindUnquoted(const clString& text, const char* pattern, int start, char open, char close);
int FindUnquoted(const clString& text, const clString& pattern, int start, char open, char close);
int FindUnquoted(const clString& text, const char* pattern, const char* pairs, int start);
int FindUnquoted(const clString& text, const clString& pattern, const char* pairs, int start);
// Joins folded header lines: removes every "\r\n " and then every "\r\n\t".
bool UnfoldText(clString* text);

}  // namespace RTP

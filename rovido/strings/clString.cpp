#include "rovido/strings/clString.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/base/Utf.h"

namespace RTP {
namespace {

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

bool InSet(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

}  // namespace

clString::clString(const char* text, size_t maxLength) {
  if (text == nullptr || *text == '\0' || maxLength == 0) return;
  Assign(text, strnlen(text, maxLength));
}

clString::clString(const clString& other) {
  if (other.m_text != nullptr) Assign(other.m_text, std::strlen(other.m_text));
}

clString::~clString() {
  std::free(m_text);
  delete[] m_wide;
}

char* clString::_getBuffer(size_t n) {
  if (n == static_cast<size_t>(-1)) return nullptr;
  return static_cast<char*>(std::calloc(n + 1, 1));
}

void clString::Adopt(char* buffer, size_t capacity) {
  std::free(m_text);
  m_text = buffer;
  m_capacity = buffer != nullptr ? capacity : 0;
}

char* clString::GetBuffer(size_t n) {
  if (m_text == nullptr || m_capacity < n) Adopt(_getBuffer(n), n);
  if (m_text != nullptr) std::memset(m_text, 0, m_capacity + 1);
  return m_text;
}

void clString::ReleaseBuffer(size_t n) {
  if (m_text != nullptr) m_text[std::min(n, m_capacity)] = '\0';
}

void clString::Empty() {
  if (m_text != nullptr) std::memset(m_text, 0, m_capacity + 1);
}

size_t clString::GetLength() const { return m_text != nullptr ? std::strlen(m_text) : 0; }

bool clString::IsEmpty() const { return m_text == nullptr || m_text[0] == '\0'; }

char clString::GetAt(size_t position) const { return position < GetLength() ? m_text[position] : '\0'; }

void clString::Assign(const char* text, size_t length) {
  if (m_text == nullptr || m_capacity < length) {
    char* buffer = _getBuffer(length);
    if (buffer == nullptr) return;
    Adopt(buffer, length);
  }
  std::memmove(m_text, text, length);
  m_text[length] = '\0';
}

void clString::Append(const char* text, size_t length) {
  const size_t old = GetLength();
  if (length > m_capacity - old || m_text == nullptr) {
    char* buffer = _getBuffer(old + length);
    if (buffer == nullptr) return;
    if (old != 0) std::memcpy(buffer, m_text, old);
    Adopt(buffer, old + length);
  }
  std::memmove(m_text + old, text, length);
  m_text[old + length] = '\0';
}

int clString::Compare(const char* text) const {
  if (text == nullptr || m_text == nullptr) return -1;
  return Sign(std::strcmp(text, m_text));
}

int clString::CompareNoCase(const char* text) const {
  if (text == nullptr || m_text == nullptr) return -1;
  return Sign(strcasecmp(text, m_text));
}

void clString::MakeLower() {
  for (char* p = m_text; p != nullptr && *p != '\0'; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
}

void clString::MakeUpper() {
  for (char* p = m_text; p != nullptr && *p != '\0'; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

size_t clString::Format(const char* format, ...) {
  if (format == nullptr) return m_capacity;
  const size_t capacity = std::max<size_t>(8192, 2 * std::strlen(format));
  char* buffer = _getBuffer(capacity);
  if (buffer == nullptr) return m_capacity;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, capacity + 1, format, args);  // truncates at the capacity
  va_end(args);
  Adopt(buffer, capacity);
  return m_capacity;
}

clString clString::Mid(size_t first, size_t count) const {
  const size_t length = GetLength();
  if (first >= length) return clString();
  const size_t available = length - first;
  return clString(m_text + first, count == 0 ? available : std::min(count, available));
}

clString clString::Left(size_t count) const {
  if (count == 0) return clString();
  return clString(m_text, std::min(count, GetLength()));
}

clString clString::Right(size_t count) const {
  if (count == 0) return clString();
  const size_t length = GetLength();
  if (count >= length) return *this;
  return clString(m_text + (length - count), count);
}

clString clString::SpanIncluding(const char* set) const {
  if (set == nullptr || m_text == nullptr) return *this;
  const size_t run = std::strspn(m_text, set);
  if (run == 0) return *this;
  return clString(m_text, run);
}

clString clString::SpanExcluding(const char* set) const {
  if (set == nullptr || m_text == nullptr) return *this;
  return clString(m_text, std::strcspn(m_text, set));
}

void clString::TrimLeft(const char* set) {
  if (set == nullptr || m_text == nullptr) return;
  const size_t length = GetLength();
  size_t run = 0;
  while (run < length && InSet(set, m_text[run])) ++run;
  if (run == length) return;  // nothing but set characters: left as it is
  std::memmove(m_text, m_text + run, length - run + 1);
}

void clString::TrimRight(const char* set) {
  if (set == nullptr || m_text == nullptr) return;
  size_t length = GetLength();
  size_t end = length;
  while (end > 0 && InSet(set, m_text[end - 1])) --end;
  if (end == 0) return;
  m_text[end] = '\0';
}

void clString::Trim(const char* set) {
  TrimLeft(set);
  TrimRight(set);
}

clStringArray* clString::Split(const char* separator) const {
  if (separator == nullptr) separator = "\r\n";
  auto* pieces = new (std::nothrow) clStringArray();
  if (pieces == nullptr) return nullptr;
  const size_t sepLength = std::strlen(separator);
  const char* rest = m_text != nullptr ? m_text : "";
  if (sepLength != 0) {  // an empty separator never matches (and never loops)
    for (const char* hit = std::strstr(rest, separator); hit != nullptr; hit = std::strstr(rest, separator)) {
      if (hit != rest) pieces->Add(new (std::nothrow) clString(rest, static_cast<size_t>(hit - rest)));
      rest = hit + sepLength;
    }
  }
  pieces->Add(new (std::nothrow) clString(rest, std::strlen(rest)));
  return pieces;
}

clStringArray* clString::Split(char separator) const {
  const char text[2] = {separator, '\0'};
  return Split(text);
}

size_t clString::Find(char c, size_t start) const {
  if (start >= GetLength() || c == '\0') return npos;
  const char* hit = std::strchr(m_text + start, c);
  return hit != nullptr ? static_cast<size_t>(hit - m_text) : npos;
}

size_t clString::Find(const char* text, size_t start) const {
  if (text == nullptr || start >= GetLength()) return npos;
  const char* hit = std::strstr(m_text + start, text);
  return hit != nullptr ? static_cast<size_t>(hit - m_text) : npos;
}

size_t clString::ReverseFind(char c) const {
  if (m_text == nullptr || c == '\0') return npos;
  const char* hit = std::strrchr(m_text, c);
  return hit != nullptr ? static_cast<size_t>(hit - m_text) : npos;
}

size_t clString::FindOneOf(const char* set) const {
  if (m_text == nullptr || set == nullptr) return npos;
  const size_t at = std::strcspn(m_text, set);
  return m_text[at] != '\0' ? at : npos;
}

int clString::FindUnquoted(const char* pattern, int start, char open, char close) const {
  if (m_text == nullptr) return -1;
  if (open == '\0') open = '"';
  if (close == '\0') close = open;
  return RTP::FindUnquoted(m_text, pattern, start, open, close);
}

int clString::FindUnquoted(const char* pattern, const char* pairs, int start) const {
  if (m_text == nullptr) return -1;
  return RTP::FindUnquoted(m_text, pattern, pairs, start);
}

const char16_t* clString::GetWide() {
  if (m_text == nullptr) return nullptr;
  const std::u16string wide = halvo::Utf8ToUtf16(m_text);
  auto* copy = new (std::nothrow) char16_t[wide.size() + 1];
  if (copy == nullptr) return nullptr;
  std::copy(wide.begin(), wide.end(), copy);
  copy[wide.size()] = u'\0';
  delete[] m_wide;
  m_wide = copy;
  return m_wide;
}

clString& clString::operator=(const clString& other) {
  if (this != &other && other.m_text != nullptr) Assign(other.m_text, std::strlen(other.m_text));
  else if (this != &other) Empty();
  return *this;
}

clString& clString::operator=(const char* text) {
  if (text != nullptr && text != m_text) Assign(text, std::strlen(text));
  return *this;
}

clString& clString::operator=(const char16_t* text) {
  if (text == nullptr) return *this;
  const std::string narrow = halvo::Utf16ToUtf8(std::u16string(text));
  Assign(narrow.data(), narrow.size());
  return *this;
}

clString& clString::operator=(char c) {
  Assign(&c, 1);
  return *this;
}

clString& clString::operator=(char16_t c) {
  const std::string narrow = halvo::Utf16ToUtf8(std::u16string(1, c));
  Assign(narrow.data(), narrow.size());
  return *this;
}

clString& clString::operator+=(const char* text) {
  if (text != nullptr) {
    // Appending the string to itself: copy first, the buffer may move.
    const std::string copy(text);
    Append(copy.data(), copy.size());
  }
  return *this;
}

clString& clString::operator+=(const clString& other) { return *this += other.m_text; }

clString& clString::operator+=(char c) {
  Append(&c, 1);
  return *this;
}

int clString::Replace(const char* oldText, const char* newText) {
  if (oldText == nullptr || newText == nullptr || m_text == nullptr || *oldText == '\0' ||
      std::strcmp(oldText, newText) == 0)
    return 0;
  const size_t oldLength = std::strlen(oldText);
  std::string result;
  int count = 0;
  const char* rest = m_text;
  for (const char* hit = std::strstr(rest, oldText); hit != nullptr; hit = std::strstr(rest, oldText)) {
    result.append(rest, hit);
    result.append(newText);
    rest = hit + oldLength;
    ++count;
  }
  if (count == 0) return 0;
  result.append(rest);
  if (result.size() > m_capacity) {
    char* buffer = _getBuffer(result.size());
    if (buffer == nullptr) return 0;
    Adopt(buffer, result.size());
  }
  std::memcpy(m_text, result.c_str(), result.size() + 1);
  return count;
}

int clString::Replace(char oldChar, char newChar) {
  if (oldChar == '\0' || oldChar == newChar || m_text == nullptr) return 0;
  int count = 0;
  for (char* p = m_text; *p != '\0'; ++p)
    if (*p == oldChar) {
      *p = newChar;
      ++count;
      if (newChar == '\0') break;  // the text ends here now
    }
  return count;
}

clStringArray::~clStringArray() { RemoveAll(true); std::free(m_items); m_items = nullptr; m_capacity = 0; }

int clStringArray::Add(clString* item) {
  if (m_count == m_capacity) {
    const int grown = m_capacity + 20;
    auto** table = static_cast<clString**>(std::calloc(static_cast<size_t>(grown), sizeof(clString*)));
    if (table == nullptr) {
      delete item;  // the array owns what it is given, even when it cannot keep it
      return -1;
    }
    if (m_count != 0) std::memcpy(table, m_items, static_cast<size_t>(m_count) * sizeof(clString*));
    std::free(m_items);
    m_items = table;
    m_capacity = grown;
  }
  m_items[m_count] = item;
  return m_count++;
}

clString* clStringArray::GetAt(int index) const {
  return index >= 0 && index < m_count ? m_items[index] : nullptr;
}

void clStringArray::RemoveAll(bool destroy) {
  for (int i = 0; i < m_count; ++i) {
    if (destroy) delete m_items[i];
    m_items[i] = nullptr;
  }
  m_count = 0;
}

int clStringArray::CopyFrom(const clStringArray& other, int start) {
  const int end = other.m_count;  // fixed first: copying an array into itself stops at its old end
  for (int i = std::max(start, 0); i < end; ++i) {
    const clString* item = other.m_items[i];
    Add(item != nullptr ? new (std::nothrow) clString(*item) : nullptr);
  }
  return m_count;
}

clStringArray* clStringArray::MakeCopy(int start) const {
  auto* copy = new (std::nothrow) clStringArray();
  if (copy != nullptr) copy->CopyFrom(*this, start);
  return copy;
}

int FindUnquoted(const char* text, const char* pattern, int start, char open, char close) {
  if (text == nullptr || pattern == nullptr || start < 0 || static_cast<size_t>(start) > std::strlen(text))
    return -1;
  if (open == '\0') open = '"';
  if (close == '\0') close = open;
  const char* search = text + start;
  const char* quote = text + start;
  for (;;) {
    const char* occurrence = std::strstr(search, pattern);
    if (occurrence == nullptr) return -1;
    for (;;) {
      const char* opened = std::strchr(quote, open);
      if (opened == nullptr || opened >= occurrence) return static_cast<int>(occurrence - text);
      const char* closed = std::strchr(opened + 1, close);
      if (closed == nullptr) return static_cast<int>(occurrence - text);
      quote = closed + 1;
      if (closed < occurrence) continue;  // that region ended before the occurrence
      search = quote;                     // the occurrence was quoted: look further on
      break;
    }
  }
}

int FindUnquoted(const char* text, const char* pattern, const char* pairs, int start) {
  if (pairs == nullptr) pairs = "\"\"";
  if (*pairs == '\0') return -1;
  int best = -1;
  for (const char* pair = pairs; *pair != '\0'; pair += (pair[1] != '\0' ? 2 : 1)) {
    const char close = pair[1] != '\0' ? pair[1] : pair[0];
    const int found = FindUnquoted(text, pattern, start, pair[0], close);
    if (found < 0) return -1;
    best = std::max(best, found);
  }
  return best;
}

int FindUnquoted(const char* text, char c, const char* pairs, int start) {
  const char pattern[2] = {c, '\0'};
  return FindUnquoted(text, pattern, pairs, start);
}

int FindUnquoted(const clString& text, const char* pattern, int start, char open, char close) {
  return FindUnquoted(text.GetString(), pattern, start, open, close);
}

int FindUnquoted(const clString& text, const clString& pattern, int start, char open, char close) {
  return FindUnquoted(text.GetString(), pattern.GetString(), start, open, close);
}

int FindUnquoted(const clString& text, const char* pattern, const char* pairs, int start) {
  return FindUnquoted(text.GetString(), pattern, pairs, start);
}

int FindUnquoted(const clString& text, const clString& pattern, const char* pairs, int start) {
  return FindUnquoted(text.GetString(), pattern.GetString(), pairs, start);
}

bool UnfoldText(clString* text) {
  if (text != nullptr) {
    text->Replace("\r\n ", "");
    text->Replace("\r\n\t", "");
  }
  return true;
}

}  // namespace RTP

/*
 * Splits one input line into a command word and its arguments, and converts arguments that are
 * 32-bit numbers. ParseCommand scans from left to right, gathers words with their quotes and
 * escapes removed, then moves the first into the name and the rest into args. Numbers are still
 * text at that point; ParseArgumentNumber is a separate step on a single argument.
 */
#include "tools/halvo-tapi/CommandLine.h"

#include <algorithm>
#include <cctype>

namespace halvo::tapitool {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool ParseCommand(std::string_view line, Command* command, std::string* error) {
  *command = Command{};
  if (line.size() > kMaxLineLength) {
    *error = "line longer than " + std::to_string(kMaxLineLength) + " characters";
    return false;
  }
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    // Tested at the start of a word, so a#b stays whole, and "#31#" passes because its first
    // character is the quote.
    if (line[i] == '#') break;  // a comment, alone or after a command
    std::string word;
    bool quoted = false;
    // Quotes toggle inside a word: NAME="a b" gives the one word NAME=a b, and a bare "" gives an
    // empty argument.
    for (; i < line.size() && (quoted || !IsBlank(line[i])); ++i) {
      const char c = line[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (quoted && c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        word += line[++i];
      } else {
        word += c;
      }
    }
    if (quoted) {
      *error = "unterminated quote";
      return false;
    }
    words.push_back(std::move(word));
  }
  if (words.empty()) return true;
  command->name = std::move(words.front());
  command->args.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
  return true;
}

bool ParseArgumentNumber(const std::string& text, uint32_t* value) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // The digit limits keep stoull from overflowing, which would throw. Ten decimal digits can still
  // exceed 32 bits, as 4294967296 does, hence the range test after it.
  if (digits.empty() || digits.size() > (hex ? 8u : 10u) ||
      !std::all_of(digits.begin(), digits.end(), hex ? ::isxdigit : ::isdigit)) {
    return false;
  }
  const unsigned long long v = std::stoull(digits, nullptr, hex ? 16 : 10);
  if (v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace halvo::tapitool

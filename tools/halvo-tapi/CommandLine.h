#pragma once
// One line of halvo-tapi input: a command word and its arguments, separated
// by blanks. An argument may hold blanks inside double quotes ("a b", or
// NAME="a b"); \" and \\ stand for a quote and a backslash there. A word
// that begins with # starts a comment up to the line's end (quote it, "#31#",
// to pass it as an argument).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::tapitool {

struct Command {
  std::string name;               // empty for a blank line or a comment line
  std::vector<std::string> args;
};

// False, with the reason in *error, for an unterminated quote or a line
// longer than kMaxLineLength.
bool ParseCommand(std::string_view line, Command* command, std::string* error);

inline constexpr size_t kMaxLineLength = 8192;

// An argument that is a 32-bit number, decimal or 0x hexadecimal.
bool ParseArgumentNumber(const std::string& text, uint32_t* value);

}  // namespace halvo::tapitool

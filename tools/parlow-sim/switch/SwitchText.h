#pragma once
// Number and directory-number checks for the switch's commands.
#include <cstdint>
#include <string>

namespace parlowsim {

// A 32-bit number, decimal or 0x hexadecimal, with nothing after it.
bool ParseNumber(const std::string& text, uint32_t* out);
// A dialable number: 1 to 48 characters of digits, '*', '#' and '+'.
bool IsDialable(const std::string& text);
// "0x8CCC000F": a 32-bit value as people read CTI errors.
std::string HexText(uint32_t value);

}  // namespace parlowsim

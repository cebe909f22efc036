#pragma once
// Conversions between UTF-8 (the "ANSI code page" here) and UTF-16LE text.
#include <string>
#include <string_view>

namespace halvo {
// Invalid sequences become U+FFFD; never throws on bad input.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Length of a NUL-terminated 16-bit string, reading at most maxChars characters.
size_t Utf16Length(const char16_t* text, size_t maxChars = static_cast<size_t>(-1));
}  // namespace halvo

#pragma once
// Cleaning a dialable address before it goes to the server, and writing
// short answers into an application's VARSTRING.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/Types.h"
#include "platform/tapi/VarStruct.h"

namespace halvo::features {

// Keeps digits, '#', '*' and '+'; drops spaces, brackets, '-' and 'T'/'t';
// a ';' may only end the address. The dial modifiers '$', 'W'/'w', '?' and
// '@' and every other character are refused with their LINEERR_. On success
// *address holds the kept characters.
LONG PrescanDestinationAddress(std::string* address);

// A UTF-16 destination as 8-bit text of at most maxChars characters; false
// when it is longer (a cut number would reach the wrong party) or holds a
// character outside 8 bits. A null destination is empty.
bool NarrowDestination(const char16_t* destination, size_t maxChars, std::string* out);

// A 4-byte binary device id: the head and the DWORD when they fit; when only
// the head fits, success with dwNeededSize raised; below the head,
// LINEERR_STRUCTURETOOSMALL with nothing written.
LONG FillDeviceIDVarString(VARSTRING* varString, DWORD value);

// A UTF-16 text (terminated) in the VARSTRING under the given format word,
// with the same rules.
LONG FillTextVarString(VARSTRING* varString, std::u16string_view text, DWORD format);

}  // namespace halvo::features

#pragma once
// Entry-name code pages. Inside archives a name without the UTF-8 flag (bit 11) is either
// UTF-8 already (many modern writers forget the flag) or the old DOS code page 437; in
// memory every name is UTF-8.

#include <string>
#include <string_view>

namespace keldor {

bool IsAscii(std::string_view s);
bool IsValidUtf8(std::string_view s);

// CP437 bytes to UTF-8. Every one of the 256 byte values has a character, so nothing is lost.
std::string Cp437ToUtf8(std::string_view s);
// UTF-8 to CP437; characters CP437 cannot show (and malformed input) become '?'.
std::string Utf8ToCp437(std::string_view s);

// The name rule for reading: flag bit 11 set -> UTF-8 as stored; otherwise valid UTF-8 is
// kept, anything else is decoded from CP437.
std::string StoredNameToUtf8(std::string_view stored, bool utf8Flag);

} // namespace keldor

// Small text helpers shared by every unit: trimming, ASCII case folding,
// strict decimal numbers and UTF-8 / UTF-16 conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nmb {

// True for the code points Unicode counts as white space.
bool IsUnicodeWhiteSpace(char32_t c);

// Trims Unicode white space at both ends of a UTF-8 text.
std::string_view TrimWhiteSpace(std::string_view text);

char AsciiLower(char c);
std::string AsciiLowerCopy(std::string_view text);
// Compares folding only the ASCII letters A-Z.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
bool EndsWithIgnoreAsciiCase(std::string_view text, std::string_view suffix);
bool IsAsciiDigit(char c);
bool IsAsciiAlnum(char c);
// Exactly `count` characters, each 0-9 or a-f.
bool IsLowerHex(std::string_view text, std::size_t count);

// Unsigned decimal numbers: one optional leading "+", then digits only, no
// blanks and no overflow.
std::optional<std::uint32_t> ParseU32(std::string_view text);
std::optional<std::uint64_t> ParseU64(std::string_view text);

// Splits at every occurrence of `separator`, keeping empty pieces.
std::vector<std::string_view> Split(std::string_view text, char separator);

// Removes every trailing occurrence of `c`.
std::string_view TrimTrailing(std::string_view text, char c);

bool IsValidUtf8(std::string_view text);
// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string Utf8Lossy(std::string_view text);

// Decodes one code point at `pos` of a valid UTF-8 text and advances `pos`.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos);
void AppendUtf8(std::string& out, char32_t c);

// UTF-16 conversion; the only place where it is done.
std::u16string ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string FromUtf16Lossy(std::u16string_view text);
// Nothing when the text holds an unpaired surrogate.
std::optional<std::string> FromUtf16Strict(std::u16string_view text);

}  // namespace nmb

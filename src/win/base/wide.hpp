// UTF-8 <-> UTF-16 at Win32 calls. Everything inside the program is UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace nmb::win {

inline std::wstring Wide(std::string_view text) {
    std::u16string u = ToUtf16(text);
    return std::wstring(u.begin(), u.end());
}

inline std::string Narrow(std::wstring_view text) {
    return FromUtf16Lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

inline std::optional<std::string> NarrowStrict(std::wstring_view text) {
    return FromUtf16Strict(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace nmb::win

// The one text-formatting helper of the program: "{}" templates, the quoted
// form of texts and paths, and the None / Some(...) form of optional values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace nmb {

// One argument of a template, held without copying its text.
class FormatArg {
public:
    enum class Kind { Text, Signed, Unsigned };

    FormatArg(std::string_view text) : kind_(Kind::Text), text_(text) {}
    FormatArg(const std::string& text) : kind_(Kind::Text), text_(text) {}
    FormatArg(const char* text) : kind_(Kind::Text), text_(text) {}
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    FormatArg(T value) {
        if constexpr (std::is_signed_v<T>) {
            kind_ = Kind::Signed;
            signed_ = value;
        } else {
            kind_ = Kind::Unsigned;
            unsigned_ = value;
        }
    }

    Kind kind() const { return kind_; }
    std::string_view text() const { return text_; }
    std::int64_t as_signed() const { return signed_; }
    std::uint64_t as_unsigned() const { return unsigned_; }

private:
    Kind kind_ = Kind::Text;
    std::string_view text_;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
};

// Fills the placeholders of `tmpl` in order. Supported: "{}", "{:0N}" (decimal,
// zero-padded to N digits) and "{:#x}" (hexadecimal with a 0x prefix). "{{" and
// "}}" stand for literal braces. Missing arguments leave the placeholder empty.
std::string FormatArgs(std::string_view tmpl, std::span<const FormatArg> args);

template <class... Args>
std::string Format(std::string_view tmpl, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg("")};
    return FormatArgs(tmpl, std::span<const FormatArg>(list, sizeof...(Args)));
}

// Decimal text of a number.
std::string Decimal(std::int64_t value);
std::string Decimal(std::uint64_t value);

// The quoted form: the text between double quotes, with \\ \" \t \r \n \0
// escapes and \u{hex} for other control characters.
std::string Quoted(std::string_view text);

// The optional form: None, or Some( the quoted text ).
std::string OptionalForm(const std::optional<std::string>& value);

}  // namespace nmb

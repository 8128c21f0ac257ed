#include "stats/form.hpp"

#include "base/text.hpp"

namespace nmb {

std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (IsAsciiAlnum(c) || c == '!' || c == '(' || c == ')' || c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::string FormEncode(std::span<const FormField> fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& [name, value] = fields[i];
        if (i > 0) out.push_back('&');
        out += name;
        out.push_back('=');
        out += PercentEncode(value);
    }
    return out;
}

std::string JsonEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0x0F]);
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

namespace {

// Works on the UTF-8 bytes: every character the scan looks for is ASCII, and
// no byte of a multi-byte sequence is ever ASCII, so byte positions are safe.
class JsonScan {
public:
    explicit JsonScan(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return text_[pos_]; }
    std::string_view Rest() const { return text_.substr(pos_); }

    // Moves to the next double quote; false when there is none.
    bool FindQuote() {
        std::size_t quote = text_.find('"', pos_);
        if (quote == std::string_view::npos) {
            pos_ = text_.size();
            return false;
        }
        pos_ = quote;
        return true;
    }

    void SkipWhiteSpace() {
        while (pos_ < text_.size()) {
            std::size_t next = pos_;
            if (!IsUnicodeWhiteSpace(DecodeUtf8(text_, next))) break;
            pos_ = next;
        }
    }

    // A JSON string at the quote under the position; afterwards the position is
    // just past the closing quote. Nothing when the string is broken.
    std::optional<std::string> String() {
        ++pos_;  // the opening quote
        std::string out;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size()) return std::nullopt;
            char e = text_[pos_++];
            switch (e) {
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    auto code = HexEscape();
                    if (!code) return std::nullopt;
                    AppendUtf8(out, *code);
                    break;
                }
                // Any other character stands for itself; the bytes of a
                // multi-byte character after it are copied by the loop.
                default: out.push_back(e); break;
            }
        }
        return std::nullopt;  // the text ended inside the string
    }

private:
    // The four characters after \u as a hexadecimal number (a leading plus sign
    // is tolerated); it must be a Unicode scalar value, never a surrogate half.
    std::optional<char32_t> HexEscape() {
        if (text_.size() - pos_ < 4) return std::nullopt;
        std::string_view digits = text_.substr(pos_, 4);
        pos_ += 4;
        if (digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty()) return std::nullopt;
        char32_t value = 0;
        for (char c : digits) {
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else return std::nullopt;
            value = value * 16 + static_cast<char32_t>(digit);
        }
        if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
        return value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<JsonValue> JsonField(std::string_view text, std::string_view key) {
    JsonScan scan(text);
    while (scan.FindQuote()) {
        auto name = scan.String();
        if (!name) return std::nullopt;
        if (*name != key) continue;
        scan.SkipWhiteSpace();
        if (scan.AtEnd() || scan.Peek() != ':') continue;
        scan = JsonScan(scan.Rest().substr(1));
        scan.SkipWhiteSpace();
        if (scan.AtEnd()) return JsonOther{};
        if (scan.Peek() == '"') {
            auto value = scan.String();
            if (!value) return std::nullopt;
            return JsonText{std::move(*value)};
        }
        std::string_view rest = scan.Rest();
        if (rest.starts_with("true")) return JsonBool{true};
        if (rest.starts_with("false")) return JsonBool{false};
        return JsonOther{};
    }
    return std::nullopt;
}

std::optional<std::string> JsonTextField(std::string_view text, std::string_view key) {
    auto value = JsonField(text, key);
    if (!value) return std::nullopt;
    if (auto* found = std::get_if<JsonText>(&*value)) return std::move(found->value);
    return std::nullopt;
}

}  // namespace nmb

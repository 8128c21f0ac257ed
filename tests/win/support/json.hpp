// A small JSON reader for what the tests get back from the stand-in services.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/text.hpp"

namespace nmb::test {

// One parsed value. The typed accessors throw std::bad_variant_access when the value holds another
// type, so a test reading an unexpected shape stops there.
struct Json {
    using Array = std::vector<Json>;
    using Object = std::map<std::string, Json>;
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value;

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
    const std::string& str() const { return std::get<std::string>(value); }
    double num() const { return std::get<double>(value); }
    const Array& array() const { return std::get<Array>(value); }
    const Object& object() const { return std::get<Object>(value); }
    const Json& operator[](const std::string& key) const {
        // A missing key yields this shared null instead of throwing, but indexing that null by
        // another key does throw, as it is not an object.
        static const Json null;
        auto& o = object();
        auto it = o.find(key);
        return it == o.end() ? null : it->second;
    }
    const Json& operator[](std::size_t i) const { return array().at(i); }
    std::size_t size() const { return array().size(); }
};

// Recursive descent over a single cursor: value() picks a branch from the next character and calls
// itself for nested items. Failure travels up as an empty optional and the cursor is not rewound,
// so a parser serves for one parse. The text is only viewed and must outlive the parser.
class JsonParser {
public:
    explicit JsonParser(std::string_view text) : text_(text) {}

    std::optional<Json> parse() {
        auto v = value();
        skip();
        // Anything but whitespace after the first value fails the whole parse, so "{} x" gives
        // nothing.
        if (!v || pos_ != text_.size()) return std::nullopt;
        return v;
    }

private:
    void skip() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) ++pos_;
    }
    // Skips whitespace before comparing, which lets callers ignore spacing around punctuation. A
    // mismatch leaves the character unread.
    bool eat(char c) {
        skip();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Unlike eat(), this does not skip whitespace, so the two halves of a surrogate pair must be
    // adjacent. Near the end of the text substr just returns a shorter piece, which cannot match.
    bool word(std::string_view w) {
        if (text_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }
    std::optional<std::string> string() {
        if (!eat('"')) return std::nullopt;
        std::string out;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return std::nullopt;
            char e = text_[pos_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    // Each digit shifts the earlier ones up four bits: "00e9" goes 0, 0, 0xE,
                    // 0xE9.
                    auto hex4 = [&]() -> std::optional<char32_t> {
                        if (pos_ + 4 > text_.size()) return std::nullopt;
                        char32_t v = 0;
                        for (int i = 0; i < 4; ++i) {
                            char h = text_[pos_++];
                            v <<= 4;
                            if (h >= '0' && h <= '9') v |= h - '0';
                            else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
                            else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
                            else return std::nullopt;
                        }
                        return v;
                    };
                    auto cp = hex4();
                    if (!cp) return std::nullopt;
                    if (*cp >= 0xD800 && *cp < 0xDC00 && word("\\u")) {
                        auto low = hex4();
                        if (!low) return std::nullopt;
                        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    AppendUtf8(out, *cp);
                    break;
                }
                // Other escaped characters stand for themselves, which covers the quote, the
                // backslash and the slash.
                default: out += e;
            }
        }
        return std::nullopt;
    }
    std::optional<Json> value() {
        skip();
        if (pos_ >= text_.size()) return std::nullopt;
        char c = text_[pos_];
        if (c == '{') {
            ++pos_;
            Json::Object o;
            // The empty object is handled first because the loop demands a key on every pass; for
            // the same reason a trailing comma is rejected.
            if (eat('}')) return Json{o};
            do {
                auto k = string();
                if (!k || !eat(':')) return std::nullopt;
                auto v = value();
                if (!v) return std::nullopt;
                // With a repeated key the last value wins.
                o[*k] = std::move(*v);
            } while (eat(','));
            if (!eat('}')) return std::nullopt;
            return Json{std::move(o)};
        }
        if (c == '[') {
            ++pos_;
            Json::Array a;
            if (eat(']')) return Json{a};
            do {
                auto v = value();
                if (!v) return std::nullopt;
                a.push_back(std::move(*v));
            } while (eat(','));
            if (!eat(']')) return std::nullopt;
            return Json{std::move(a)};
        }
        // The quote is only peeked at here, since string() consumes it itself.
        if (c == '"') {
            auto s = string();
            if (!s) return std::nullopt;
            return Json{std::move(*s)};
        }
        if (word("null")) return Json{nullptr};
        if (word("true")) return Json{true};
        if (word("false")) return Json{false};
        // Takes the longest run of number characters and converts it as a double: "-12.5e3," stops
        // at the comma and gives -12500. An empty run means that no kind of value starts here.
        std::size_t start = pos_;
        while (pos_ < text_.size() && std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos) ++pos_;
        if (start == pos_) return std::nullopt;
        return Json{std::stod(std::string(text_.substr(start, pos_ - start)))};
    }

    std::string_view text_;
    // Index of the next unread byte; it never passes text_.size(), which substr() relies on.
    std::size_t pos_ = 0;
};

inline std::optional<Json> ParseJson(std::string_view text) { return JsonParser(text).parse(); }

}  // namespace nmb::test

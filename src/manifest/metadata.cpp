/*
 * Looks up one name in a flat object of strings by walking the text once, left to right.
 * ReadMetadataDigest drives a Scanner whose methods share one cursor, and an accepted token leaves
 * that cursor just past itself. Names and values are views into the caller's document until the
 * result is copied out in lower case. The walk goes on after the wanted name is found, so bad
 * syntax or a duplicate further on still rejects the document. The digest's own form is judged
 * last.
 */
#include "manifest/metadata.hpp"

#include <optional>

#include "base/format.hpp"
#include "base/text.hpp"

namespace nmb {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One pass over the document; positions count from after the byte-order mark.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    void SkipWhiteSpace() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // Skips white space and tells whether `c` comes next, taking it if so.
    bool Take(char c) {
        SkipWhiteSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    std::expected<void, std::string> Expect(char c) {
        if (Take(c)) return {};
        // Take has already skipped white space, so the reported byte is that of the unexpected
        // character, or the end of the text.
        return std::unexpected(Format("metadata.txt: expected {} at byte {}", std::string_view(&c, 1), pos_));
    }

    std::expected<std::string_view, std::string> String() {
        if (auto quote = Expect('"'); !quote) return std::unexpected(quote.error());
        std::size_t begin = pos_;
        while (pos_ < text_.size()) {
            // Without the cast, a platform with signed char would see UTF-8 bytes from 0x80 up as
            // negative and reject them as control characters.
            auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                std::string_view value = text_.substr(begin, pos_ - begin);
                ++pos_;
                return value;
            }
            if (c == '\\') return std::unexpected(std::string("metadata.txt: a backslash in a string"));
            if (c < 0x20) return std::unexpected(std::string("metadata.txt: a control character in a string"));
            ++pos_;
        }
        return std::unexpected(std::string("metadata.txt: an unterminated string"));
    }

    bool AtEnd() const { return pos_ >= text_.size(); }
    std::size_t Position() const { return pos_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::expected<std::string, std::string> ReadMetadataDigest(std::string_view document, std::string_view wanted) {
    if (document.starts_with(kByteOrderMark)) document.remove_prefix(kByteOrderMark.size());
    Scanner scan(document);
    std::optional<std::string_view> kept;

    if (auto open = scan.Expect('{'); !open) return std::unexpected(open.error());
    // The empty object needs its own test because the loop demands a name first. For the same
    // reason a comma directly before the closing brace is an error.
    if (!scan.Take('}')) {
        while (true) {
            auto name = scan.String();
            if (!name) return std::unexpected(name.error());
            if (auto colon = scan.Expect(':'); !colon) return std::unexpected(colon.error());
            auto value = scan.String();
            if (!value) return std::unexpected(value.error());
            if (*name == wanted) {
                // Only the wanted name must be unique; other names may repeat.
                if (kept) return std::unexpected(Format("metadata.txt names {} twice", Quoted(wanted)));
                kept = *value;
            }
            if (scan.Take('}')) break;
            if (auto comma = scan.Expect(','); !comma) return std::unexpected(comma.error());
        }
    }

    scan.SkipWhiteSpace();
    if (!scan.AtEnd()) return std::unexpected(Format("metadata.txt: text after the object at byte {}", scan.Position()));
    if (!kept) return std::unexpected(Format("metadata.txt has no entry for {}", Quoted(wanted)));

    // The length is tested first and the loop can only turn the result false, so an empty value
    // fails too.
    bool hex = kept->size() == 32;
    for (char c : *kept) hex = hex && IsHexDigit(c);
    if (!hex) {
        return std::unexpected(
            Format("metadata.txt: {} is {}, not 32 hex digits", Quoted(wanted), Quoted(*kept)));
    }
    return AsciiLowerCopy(*kept);
}

}  // namespace nmb

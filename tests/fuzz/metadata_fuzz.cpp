// The metadata.txt reader against a reference reader written from the document's
// grammar: for any bytes both give the same digest or the same error text. A
// second check writes an object of members taken from the input and knows what
// it holds, so the run also reaches documents that name the wanted image once,
// twice or not at all, with digests of any case.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/metadata.hpp"
#include "model.hpp"

namespace {

using fuzz::Check;
using Result = std::expected<std::string, std::string>;

// Reads in one forward pass: at_ never moves back or resets, so an object serves one Read call.
// The helpers Expect and String return nothing on success and the error text on failure, which
// Read passes on at once. Both views must outlive the object.
class Reference {
public:
    Reference(std::string_view text, std::string_view wanted) : text_(text), wanted_(wanted) {
        // Offsets in error texts count from after the byte order mark: a mark followed by "x"
        // reports byte 0. A second mark would fail as a missing brace.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
    }

    Result Read() {
        if (auto e = Expect('{')) return Fail(*e);
        std::optional<std::string> kept;
        SkipBlanks();
        // The empty object is accepted only here. After a comma the loop demands another string,
        // so {"a":"b",} fails at byte 9.
        if (Peek('}')) {
            ++at_;
        } else {
            for (;;) {
                std::string name, value;
                if (auto e = String(name)) return Fail(*e);
                if (auto e = Expect(':')) return Fail(*e);
                if (auto e = String(value)) return Fail(*e);
                if (name == wanted_) {
                    // Error texts are compared, so the order of checks matters: the second wanted
                    // member is reported as soon as its value is read, before any later syntax
                    // error. Other names may repeat freely.
                    if (kept) return Fail("metadata.txt names " + fuzz::Quote(wanted_) + " twice");
                    kept = value;
                }
                SkipBlanks();
                if (Peek('}')) {
                    ++at_;
                    break;
                }
                if (auto e = Expect(',')) return Fail(*e);
            }
        }
        SkipBlanks();
        if (at_ < text_.size()) return Fail("metadata.txt: text after the object at byte " + std::to_string(at_));
        if (!kept) return Fail("metadata.txt has no entry for " + fuzz::Quote(wanted_));
        std::string digest;
        // Only the copy is lowered; the error below quotes the value in its original case.
        for (char c : *kept) {
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
            digest += c;
        }
        if (!fuzz::LowerHex(digest, 32)) {
            return Fail("metadata.txt: " + fuzz::Quote(wanted_) + " is " + fuzz::Quote(*kept) + ", not 32 hex digits");
        }
        return digest;
    }

private:
    static Result Fail(std::string text) { return std::unexpected(std::move(text)); }

    void SkipBlanks() {
        while (at_ < text_.size() && std::string_view(" \t\n\r").find(text_[at_]) != std::string_view::npos) ++at_;
    }
    bool Peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

    std::optional<std::string> Expect(char c) {
        SkipBlanks();
        if (Peek(c)) {
            ++at_;
            return std::nullopt;
        }
        // Blanks are already skipped, so the position is that of the offending byte, or the text's
        // length at its end. Empty text gives byte 0.
        return "metadata.txt: expected " + std::string(1, c) + " at byte " + std::to_string(at_);
    }

    std::optional<std::string> String(std::string& out) {
        if (auto e = Expect('"')) return e;
        for (; at_ < text_.size(); ++at_) {
            // Unsigned, so that bytes from 0x80 up are not taken for control characters; they are
            // kept without a UTF-8 check.
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return std::nullopt;
            }
            if (c == '\\') return "metadata.txt: a backslash in a string";
            if (c < 0x20) return "metadata.txt: a control character in a string";
            out += static_cast<char>(c);
        }
        return "metadata.txt: an unterminated string";
    }

    std::string_view text_;
    std::string_view wanted_;
    std::size_t at_ = 0;
};

// Members from the input: each line "name=value"; characters a string cannot
// hold are dropped. White space between tokens comes from the line lengths.
void CheckWrittenObject(std::string_view input, std::string_view wanted) {
    // Drops just what Reference::String refuses, so the written object always parses and only the
    // digest rules decide the result.
    auto clean = [](std::string_view text) {
        std::string out;
        for (char c : text) {
            if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) out += c;
        }
        return out;
    };
    std::string document = input.size() % 2 ? "\xEF\xBB\xBF{" : "{";
    std::size_t count = 0;
    std::size_t named = 0;  // members with the wanted name
    std::string value_of_wanted;
    std::size_t line_start = 0;
    while (line_start < input.size()) {
        std::size_t end = input.find('\n', line_start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(line_start, end - line_start);
        line_start = end + 1;
        const std::size_t eq = line.find('=');
        // A line without "=" becomes a value of the wanted name, which makes repeats easy to
        // reach. With several "=" the first one splits.
        const std::string name = clean(eq == std::string_view::npos ? wanted : line.substr(0, eq));
        const std::string value = clean(eq == std::string_view::npos ? line : line.substr(eq + 1));
        // Length 3 gives no blank, length 4 one tab, length 5 two line feeds.
        const std::string blank(line.size() % 3, " \t\n"[line.size() % 3]);
        document += (count++ ? "," : "") + blank + "\"" + name + "\"" + blank + ":\"" + value + "\"" + blank;
        // The cleaned name is compared, so a wanted name holding a quote or backslash never
        // counts. The first value is kept, and used only if it stays the sole one.
        if (name == wanted && named++ == 0) value_of_wanted = value;
    }
    // The line end after the brace must be accepted as blanks.
    document += "}\r\n";
    const Result result = nmb::ReadMetadataDigest(document, wanted);
    if (named == 0) {
        Check(!result && result.error() == "metadata.txt has no entry for " + fuzz::Quote(wanted));
    } else if (named > 1) {
        Check(!result && result.error() == "metadata.txt names " + fuzz::Quote(wanted) + " twice");
    } else {
        std::string lower;
        for (char c : value_of_wanted) lower += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
        if (fuzz::LowerHex(lower, 32)) {
            Check(result && *result == lower);
        } else {
            Check(!result && result.error() == "metadata.txt: " + fuzz::Quote(wanted) + " is " +
                                                   fuzz::Quote(value_of_wanted) + ", not 32 hex digits");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is the wanted name, the rest the document.
    std::size_t cut = input.find('\n');
    std::string_view wanted = cut == std::string_view::npos ? std::string_view("Baklava64") : input.substr(0, cut);
    std::string_view document = cut == std::string_view::npos ? input : input.substr(cut + 1);

    const Result result = nmb::ReadMetadataDigest(document, wanted);
    // Equality covers the digest or the whole error text, byte positions included.
    Check(result == Reference(document, wanted).Read());
    if (result) Check(fuzz::LowerHex(*result, 32));
    // Runs even when the document was rejected above, since its lines are reused as members.
    CheckWrittenObject(document, wanted);
    return 0;
}

// The build pins parser against the pins rules, checked here on their own: for
// any text the parser gives the record or the first error text that the rules
// call for. A parsed record written back out (in any field order, with other
// line endings and blanks) parses to the same record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "manifest/pins.hpp"
#include "model.hpp"

namespace {

using fuzz::Check;
using fuzz::Quote;

bool SameFile(const nmb::PinnedFile& a, const nmb::PinnedFile& b) {
    return a.path == b.path && a.length == b.length && a.sha256 == b.sha256;
}

// Presence of the archive is compared before its contents, so `*b.archive` is read only when both
// records hold one. `minos` needs no such step, since comparing two optionals already covers the
// empty case.
bool SamePins(const nmb::BuildPins& a, const nmb::BuildPins& b) {
    return a.version == b.version && a.hash == b.hash && a.image == b.image && SameFile(a.installer, b.installer) &&
           a.archive.has_value() == b.archive.has_value() && (!a.archive || SameFile(*a.archive, *b.archive)) &&
           a.minos == b.minos;
}

// Splits at each "\n" and drops one "\r" before it, so "a\r\nb" gives "a" and "b". The result is
// never empty: an empty text gives one empty line, and a text ending in "\n" gives an empty last
// line. The views point into `text`, which must outlive them.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t feed = text.find('\n', start);
        std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (feed == std::string_view::npos) return lines;
        start = feed + 1;
    }
}

// The pieces of a line between runs of U+0020 (a tab is part of a piece).
std::vector<std::string_view> Pieces(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        // Blanks at the end of a line leave `start` at the line's end with nothing after it; the
        // test keeps that from becoming an empty piece.
        if (i > start) pieces.push_back(line.substr(start, i - start));
    }
    return pieces;
}

// Refuses a leading "/", a backslash anywhere and any segment that is exactly "..". So "a/../b"
// fails at its second segment, while "a..b/c" passes because the dots are only part of a name.
bool PlainRelativePath(std::string_view path) {
    if (path.substr(0, 1) == "/" || path.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        if (path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..") {
            return false;
        }
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// X.Y or X.Y.Z, each part one or more ASCII digits.
bool MacOsVersion(std::string_view text) {
    // Counts from one because a text without a dot is already one part. "14.2" ends with two parts
    // and passes; "14" has one part and fails.
    std::size_t parts = 1;
    std::size_t digits = 0;
    for (char c : text) {
        if (c == '.') {
            // An empty part is caught here when a dot follows it, as in "1..2"; an empty last
            // part, as in "14.", is caught by the `digits > 0` test at the end.
            if (digits == 0) return false;
            ++parts;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    return digits > 0 && (parts == 2 || parts == 3);
}

using Outcome = std::variant<nmb::BuildPins, std::string>;

// The order of the tests is part of the rules, as only the first error text is compared. Lines are
// judged from top to bottom, and within a line the number of values comes first, then their form,
// then a repeated field. Missing fields are reported only once every line has passed.
Outcome Expected(std::string_view text) {
    std::optional<std::string> version, hash, image, minos;
    std::optional<nmb::PinnedFile> installer, archive;
    for (std::string_view raw : Lines(text)) {
        const std::string_view line = fuzz::Trim(raw);
        if (line.empty()) continue;
        const std::vector<std::string_view> pieces = Pieces(line);
        const std::string_view name = pieces.front();
        // The name is a piece too, so "hash abc" has two pieces and a count of one.
        const std::size_t count = pieces.size() - 1;
        const std::string field = Quote(name);
        // Fills an empty slot, or returns the error text and leaves the first value in place. It
        // is generic because the slots hold either strings or pinned files.
        auto store = [&](auto& slot, auto value) -> std::optional<std::string> {
            if (slot) return "pins field " + field + " appears twice";
            slot = std::move(value);
            return std::nullopt;
        };
        std::optional<std::string> error;
        if (name == "version" || name == "hash" || name == "image" || name == "minos") {
            if (count != 1) return "pins field " + field + " takes exactly one value";
            const std::string value(pieces[1]);
            // The form is tested before `store` runs, so a second hash line with a malformed value
            // reports the value and not the repetition.
            if (name == "hash" && !fuzz::LowerHex(value, 32)) {
                return "pins field " + field + ": " + Quote(value) + " is not 32 lowercase hex digits";
            }
            if (name == "image" && !std::all_of(value.begin(), value.end(), fuzz::AsciiLetterOrDigit)) {
                return "pins field \"image\": " + Quote(value) + " is not ASCII letters and digits";
            }
            if (name == "minos" && !MacOsVersion(value)) {
                return "pins field " + field + ": " + Quote(value) + " is not a macOS version (X.Y or X.Y.Z)";
            }
            // A version reaches this point with no test of its form: any single piece is accepted.
            error = store(name == "version" ? version : name == "hash" ? hash : name == "image" ? image : minos, value);
        } else if (name == "installer" || name == "archive") {
            if (count != 3) return "pins field " + field + " takes a path, a length and a sha256";
            if (!PlainRelativePath(pieces[1])) {
                return "pins field " + field + ": path " + Quote(pieces[1]) + " is not a plain relative path";
            }
            const std::optional<std::uint64_t> length = fuzz::Number(pieces[2]);
            if (!length) return "pins field " + field + ": length " + Quote(pieces[2]) + " is not a number";
            if (!fuzz::LowerHex(pieces[3], 64)) {
                return "pins field " + field + ": " + Quote(pieces[3]) + " is not 64 lowercase hex digits";
            }
            // The members are given as path, sha256, length, while the text has path, length,
            // sha256; hence piece 3 comes before the number read from piece 2.
            error = store(name == "installer" ? installer : archive,
                          nmb::PinnedFile{std::string(pieces[1]), std::string(pieces[3]), *length});
        } else {
            return "unknown pins field " + field;
        }
        if (error) return *error;
    }
    // The array order decides which missing field is named: an empty text reports "version", and a
    // text with only a version reports "hash". Archive and minos are optional and so not listed.
    const std::pair<bool, const char*> required[] = {
        {version.has_value(), "version"}, {hash.has_value(), "hash"}, {image.has_value(), "image"},
        {installer.has_value(), "installer"}};
    for (const auto& [present, name] : required) {
        if (!present) return "pins field " + Quote(name) + " is missing";
    }
    return nmb::BuildPins{*version, *hash, *image, *installer, archive, minos};
}

// The record as a pins text: one field per line in an order and with line
// endings and blanks chosen by `style`.
std::string Written(const nmb::BuildPins& pins, std::size_t style) {
    auto file = [](const nmb::PinnedFile& f) { return f.path + " " + std::to_string(f.length) + " " + f.sha256; };
    std::vector<std::string> lines = {"version " + pins.version, "hash " + pins.hash, "image " + pins.image,
                                      "installer " + file(pins.installer)};
    if (pins.archive) lines.push_back("archive " + file(*pins.archive));
    if (pins.minos) lines.push_back("minos " + *pins.minos);
    // Starts the text at another field without changing the cyclic order. With four lines and
    // style 6, 6 % 4 = 2 puts "image" first. There are at least four lines, so the remainder is
    // always defined.
    std::rotate(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(style % lines.size()), lines.end());
    // The last ending has no line feed after its blanks, so they lead the next field's line, or
    // form a blank last line after the final field. They include U+3000 and a tab, which the
    // parser has to trim as it does a space.
    const char* endings[] = {"\n", "\r\n", "\n\n", "\n \xE3\x80\x80\t"};
    // Style bit 8 puts a no-break space (U+00A0) before the first field.
    std::string text = style & 8 ? "\xC2\xA0" : "";
    for (const std::string& line : lines) {
        std::string spaced = line;
        if (style & 16) {
            // Doubles each blank. The search goes on at `at + 2`, past both the inserted blank and
            // the old one; from `at + 1` it would find the old one again and never end.
            for (std::size_t at = spaced.find(' '); at != std::string::npos; at = spaced.find(' ', at + 2)) {
                spaced.insert(at, " ");
            }
        }
        text += spaced + endings[(style >> 5) % 4];
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = nmb::ParsePins(text);
    const Outcome expected = Expected(text);
    // Both halves matter: a text the rules refuse must be refused by the parser, and with exactly
    // the same words.
    if (const auto* error = std::get_if<std::string>(&expected)) {
        Check(!parsed && parsed.error() == *error);
        return 0;
    }
    Check(parsed && SamePins(*parsed, std::get<nmb::BuildPins>(expected)));

    // Both styles come from the input size alone, so a saved input replays the same way. Size 10
    // gives 10 and 73: both start with the no-break space, but 10 ends lines with "\n" and 73 with
    // "\n\n" (73 >> 5 is 2).
    for (std::size_t style : {size, size * 7 + 3}) {
        const auto again = nmb::ParsePins(Written(*parsed, style));
        Check(again && SamePins(*again, *parsed));
    }
    return 0;
}

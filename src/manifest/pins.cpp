/*
 * Turns the line-based pins text into a BuildPins, one field per line: a name, then its values.
 * ParsePins collects each field in an optional, which serves both to detect a repeated field and,
 * after the last line, a missing one. Each value is checked before it is stored, so a BuildPins is
 * built only from fields that passed their checks. Fields may come in any order, and the first
 * failure ends the parse with its message.
 */
#include "manifest/pins.hpp"

#include <vector>

#include "base/format.hpp"
#include "base/text.hpp"

namespace nmb {

namespace {

using Result = std::expected<BuildPins, std::string>;

// Pieces of a line split at blanks; runs of blanks count as one separator.
std::vector<std::string_view> SplitAtBlanks(std::string_view line) {
    // Only the space character separates pieces here; a tab inside a line stays part of its piece.
    std::vector<std::string_view> pieces;
    for (std::string_view piece : Split(line, ' ')) {
        if (!piece.empty()) pieces.push_back(piece);
    }
    return pieces;
}

bool IsPlainRelativePath(std::string_view path) {
    if (path.starts_with('/') || path.find('\\') != std::string_view::npos) return false;
    for (std::string_view segment : Split(path, '/')) {
        // The whole segment is compared, so "a/../b" is refused while "a/..b" passes.
        if (segment == "..") return false;
    }
    return true;
}

bool IsMacOsVersion(std::string_view text) {
    std::vector<std::string_view> parts = Split(text, '.');
    // "14.2" and "14.2.1" pass; "14" has one part and fails. Only the shape is checked, not the
    // size of the numbers.
    if (parts.size() != 2 && parts.size() != 3) return false;
    for (std::string_view part : parts) {
        if (part.empty()) return false;
        for (char c : part) {
            if (!IsAsciiDigit(c)) return false;
        }
    }
    return true;
}

std::string NotHex(std::string_view field, std::string_view value, int digits) {
    return Format("pins field {}: {} is not {} lowercase hex digits", Quoted(field), Quoted(value), digits);
}

std::expected<std::string, std::string> SingleValue(std::string_view field,
                                                    const std::vector<std::string_view>& values) {
    // The values exclude the field name, so a bare "version" line fails here just as one with two
    // values does.
    if (values.size() != 1) return std::unexpected(Format("pins field {} takes exactly one value", Quoted(field)));
    return std::string(values.front());
}

std::expected<PinnedFile, std::string> ParsePinnedFile(std::string_view field,
                                                       const std::vector<std::string_view>& values) {
    if (values.size() != 3) {
        return std::unexpected(Format("pins field {} takes a path, a length and a sha256", Quoted(field)));
    }
    if (!IsPlainRelativePath(values[0])) {
        return std::unexpected(
            Format("pins field {}: path {} is not a plain relative path", Quoted(field), Quoted(values[0])));
    }
    std::optional<std::uint64_t> length = ParseU64(values[1]);
    if (!length) {
        return std::unexpected(Format("pins field {}: length {} is not a number", Quoted(field), Quoted(values[1])));
    }
    if (!IsLowerHex(values[2], 64)) return std::unexpected(NotHex(field, values[2], 64));
    // The text gives path, length, sha256, but PinnedFile declares the length last, so the order
    // changes here.
    return PinnedFile{std::string(values[0]), std::string(values[2]), *length};
}

// Stores a checked value; a field that was stored already is an error.
template <class T>
std::optional<std::string> Store(std::optional<T>& slot, std::string_view field, T value) {
    // The result is the error text, so an empty optional means success. The first value stays in
    // place when a field repeats.
    if (slot) return Format("pins field {} appears twice", Quoted(field));
    slot = std::move(value);
    return std::nullopt;
}

}  // namespace

Result ParsePins(std::string_view text) {
    std::optional<std::string> version, hash, image, minos;
    std::optional<PinnedFile> installer, archive;

    for (std::string_view raw : Split(text, '\n')) {
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        std::string_view line = TrimWhiteSpace(raw);
        if (line.empty()) continue;
        std::vector<std::string_view> pieces = SplitAtBlanks(line);
        // Blank lines were skipped above, so there is a first piece to take as the name.
        std::string_view name = pieces.front();
        std::vector<std::string_view> values(pieces.begin() + 1, pieces.end());

        // Format errors return at once from their branch; the outcome of Store is gathered here
        // and tested once after the chain.
        std::optional<std::string> error;
        if (name == "version") {
            auto value = SingleValue(name, values);
            if (!value) return std::unexpected(value.error());
            error = Store(version, name, *value);
        } else if (name == "hash") {
            auto value = SingleValue(name, values);
            if (!value) return std::unexpected(value.error());
            if (!IsLowerHex(*value, 32)) return std::unexpected(NotHex(name, *value, 32));
            error = Store(hash, name, *value);
        } else if (name == "image") {
            auto value = SingleValue(name, values);
            if (!value) return std::unexpected(value.error());
            for (char c : *value) {
                if (!IsAsciiAlnum(c)) {
                    return std::unexpected(
                        Format("pins field \"image\": {} is not ASCII letters and digits", Quoted(*value)));
                }
            }
            error = Store(image, name, *value);
        } else if (name == "installer" || name == "archive") {
            auto file = ParsePinnedFile(name, values);
            if (!file) return std::unexpected(file.error());
            // Both fields share one syntax, so only the target slot differs; each is still limited
            // to one appearance.
            error = Store(name == "installer" ? installer : archive, name, *file);
        } else if (name == "minos") {
            auto value = SingleValue(name, values);
            if (!value) return std::unexpected(value.error());
            if (!IsMacOsVersion(*value)) {
                return std::unexpected(
                    Format("pins field {}: {} is not a macOS version (X.Y or X.Y.Z)", Quoted(name), Quoted(*value)));
            }
            error = Store(minos, name, *value);
        } else {
            // An unknown name is an error, so a misspelt optional field cannot pass unnoticed.
            return std::unexpected(Format("unknown pins field {}", Quoted(name)));
        }
        if (error) return std::unexpected(*error);
    }

    auto missing = [](std::string_view field) {
        return std::unexpected(Format("pins field {} is missing", Quoted(field)));
    };
    // Only these four are required, and the first one absent in this order is reported. archive
    // and minos go into the result as they are, possibly empty.
    if (!version) return missing("version");
    if (!hash) return missing("hash");
    if (!image) return missing("image");
    if (!installer) return missing("installer");
    return BuildPins{*version, *hash, *image, *installer, archive, minos};
}

Result ParseCompiledPins(std::string_view text) {
    // Without this test, blank text would come back from ParsePins as a missing "version" field,
    // which hides that there are no pins at all.
    if (TrimWhiteSpace(text).empty()) return std::unexpected(std::string("this build carries no download pins"));
    return ParsePins(text);
}

}  // namespace nmb

/*
 * Expands templates into a growing string. One pass over the template copies literal text and
 * pairs each placeholder with the next argument; text goes in unchanged, while integers pass
 * through std::to_chars and then get their sign, prefix and padding. The quoted form uses the same
 * expansion for its escapes, and the optional form wraps the quoted one.
 */
#include "base/format.hpp"

#include <charconv>

namespace nmb {

namespace {

void AppendInteger(std::string& out, const FormatArg& arg, int base, std::size_t width) {
    // Large enough for the longest result, the 20 characters of the lowest 64-bit signed or
    // highest unsigned number. std::to_chars writes no terminator, so `end` marks the length.
    char buffer[32];
    char* end = buffer;
    if (arg.kind() == FormatArg::Kind::Signed) {
        end = std::to_chars(buffer, buffer + sizeof buffer, arg.as_signed(), base).ptr;
    } else {
        end = std::to_chars(buffer, buffer + sizeof buffer, arg.as_unsigned(), base).ptr;
    }
    std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    // The sign comes off so that the prefix and zeros land between it and the digits, yet it
    // counts towards the width: -5 with "{:03}" gives "-05".
    bool negative = !digits.empty() && digits.front() == '-';
    if (negative) {
        out += '-';
        digits.remove_prefix(1);
    }
    if (base == 16) out += "0x";
    std::size_t shown = digits.size() + (negative ? 1 : 0);
    if (shown < width) out.append(width - shown, '0');
    out += digits;
}

void AppendArg(std::string& out, std::string_view spec, const FormatArg& arg) {
    if (arg.kind() == FormatArg::Kind::Text) {
        out += arg.text();
        return;
    }
    if (spec == "#x") {
        AppendInteger(out, arg, 16, 0);
        return;
    }
    std::size_t width = 0;
    if (!spec.empty() && spec.front() == '0') {
        // With no digits after the 0 the parse fails and leaves the width at 0, so nothing is
        // padded.
        std::from_chars(spec.data() + 1, spec.data() + spec.size(), width);
    }
    AppendInteger(out, arg, 10, width);
}

}  // namespace

std::string FormatArgs(std::string_view tmpl, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(tmpl.size() + 16 * args.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        char c = tmpl[i];
        if ((c == '{' || c == '}') && i + 1 < tmpl.size() && tmpl[i + 1] == c) {
            out += c;
            ++i;
            continue;
        }
        // A single '}' also lands here and is copied as it stands.
        if (c != '{') {
            out += c;
            continue;
        }
        std::size_t close = tmpl.find('}', i);
        // An opening brace that is never closed is literal text, together with all that follows
        // it.
        if (close == std::string_view::npos) {
            out += tmpl.substr(i);
            break;
        }
        std::string_view inner = tmpl.substr(i + 1, close - i - 1);
        std::string_view spec = inner.starts_with(':') ? inner.substr(1) : std::string_view();
        if (next < args.size()) AppendArg(out, spec, args[next]);
        ++next;
        i = close;
    }
    return out;
}

std::string Decimal(std::int64_t value) { return Format("{}", value); }
std::string Decimal(std::uint64_t value) { return Format("{}", value); }

std::string Quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // C1 control characters (U+0080 to U+009F) are escaped like the C0 ones.
        if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += Format("\\u{{{}}}", Format("{:#x}", static_cast<unsigned>(next)).substr(2));
                ++i;
                continue;
            }
        }
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += Format("\\u{{{}}}", Format("{:#x}", static_cast<unsigned>(c)).substr(2));
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string OptionalForm(const std::optional<std::string>& value) {
    if (!value) return "None";
    return "Some(" + Quoted(*value) + ")";
}

}  // namespace nmb

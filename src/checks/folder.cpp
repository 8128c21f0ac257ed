/*
 * Judges a chosen folder by its path text, leaving the question of emptiness to the caller's
 * callback. folder_verdict compares both paths in the form FolderCompareForm gives them, and the
 * first rule that objects decides.
 */
#include "checks/folder.hpp"

#include "base/text.hpp"

namespace nmb {

std::string FolderVerdictText(const FolderVerdict& verdict) {
    switch (verdict.kind) {
    case FolderVerdict::Kind::NoObjection: return "NoObjection";
    case FolderVerdict::Kind::IsInstallDir: return "IsInstallDir";
    case FolderVerdict::Kind::NotEmpty: return "NotEmpty";
    case FolderVerdict::Kind::DisallowedChar: {
        std::string text = "DisallowedChar('";
        // A quote or backslash is escaped so the quoted character stays readable: a quote prints
        // as '\''.
        if (verdict.character == '\'' || verdict.character == '\\') text += '\\';
        text += verdict.character;
        text += "')";
        return text;
    }
    }
    return "?";
}

// Lower case for the scripts a Windows user name or folder is commonly written in;
// the file system compares names without case, so C:\PROGRAM FILES is the same folder.
static char32_t LowerChar(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    // 0xD7 is the multiplication sign, which has no lower case; adding 32 would turn it into the
    // division sign.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;             // Latin-1
    if (c >= 0x100 && c <= 0x137 && c % 2 == 0) return c + 1;              // Latin Extended-A
    // Here the pairs start on odd code points: U+0139 becomes U+013A, whereas U+0100 above becomes
    // U+0101.
    if (c >= 0x139 && c <= 0x148 && c % 2 == 1) return c + 1;
    if (c >= 0x14A && c <= 0x177 && c % 2 == 0) return c + 1;
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E && c % 2 == 1) return c + 1;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;              // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 32;                           // Cyrillic
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// Separators are unified before trailing ones are dropped, so "C:/Data/" and "c:\data" both give
// "c:\data".
std::string FolderCompareForm(std::string_view path) {
    std::string text = Utf8Lossy(path);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = DecodeUtf8(text, pos);
        if (c == '/') c = '\\';
        AppendUtf8(out, LowerChar(c));
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

FolderVerdict folder_verdict(std::string_view candidate, std::string_view program_folder, bool check_empty,
                             const std::function<bool(std::string_view)>& is_empty) {
    if (FolderCompareForm(candidate) == FolderCompareForm(program_folder)) return FolderVerdict::IsInstallDir();
    // Without a callback this rule is skipped, even when check_empty is set.
    if (check_empty && is_empty && !is_empty(candidate)) return FolderVerdict::NotEmpty();
    // The order of the list decides, not the position in the path: "a^b&c" reports '&'.
    for (char c : kDisallowedFolderChars) {
        if (candidate.find(c) != std::string_view::npos) return FolderVerdict::DisallowedChar(c);
    }
    return FolderVerdict::NoObjection();
}

}  // namespace nmb

// Whether a folder the user picked may hold the Android data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nmb {

struct FolderVerdict {
    enum class Kind : std::uint8_t {
        NoObjection = 0,
        IsInstallDir = 1,
        NotEmpty = 2,
        DisallowedChar = 3,
    };
    Kind kind = Kind::NoObjection;
    char character = 0;  // DisallowedChar only: the offending character

    static FolderVerdict NoObjection() { return {}; }
    static FolderVerdict IsInstallDir() { return {Kind::IsInstallDir, 0}; }
    static FolderVerdict NotEmpty() { return {Kind::NotEmpty, 0}; }
    static FolderVerdict DisallowedChar(char c) { return {Kind::DisallowedChar, c}; }

    bool ok() const { return kind == Kind::NoObjection; }
    bool operator==(const FolderVerdict&) const = default;
};

// The characters a data folder may not contain, in the order they are looked for.
inline constexpr char kDisallowedFolderChars[] = {'&', '<', '>', '"', '\'', '^'};

// "NoObjection", "IsInstallDir", "NotEmpty", "DisallowedChar('&')".
std::string FolderVerdictText(const FolderVerdict& verdict);

// The comparison form of a folder: "/" as "\", no trailing "\", lower case.
std::string FolderCompareForm(std::string_view path);

// Rules in order: the program folder itself; not empty (only when `check_empty`,
// asking `is_empty`); the first disallowed character of the list that occurs.
// The platform form that lists the folder is win::folder_verdict.
FolderVerdict folder_verdict(std::string_view candidate, std::string_view program_folder, bool check_empty,
                             const std::function<bool(std::string_view)>& is_empty);

}  // namespace nmb

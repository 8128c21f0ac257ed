/*
 * Works out from the records of an earlier install whether this run installs afresh, upgrades or
 * refuses, and which folders it uses. DecideInstallMode reads both versions through ParseVersion,
 * and its result becomes text in DisplayForm for the log line and in StatsForm for reporting. The
 * functions keep no state, and absent or unreadable records lead to a fallback value instead of an
 * error.
 */
#include "run/install_mode.hpp"

#include "base/format.hpp"
#include "base/text.hpp"

namespace nmb {

std::string DisplayForm(const InstallMode& mode) {
    switch (mode.kind) {
        case InstallMode::Kind::Fresh: return "Fresh";
        case InstallMode::Kind::Upgrade: return "Upgrade";
        case InstallMode::Kind::Refuse: return "Refuse(" + Quoted(mode.reason) + ")";
    }
    return {};
}

std::optional<std::string> StatsForm(const InstallMode& mode) {
    switch (mode.kind) {
        case InstallMode::Kind::Fresh: return std::nullopt;
        case InstallMode::Kind::Upgrade: return std::string("upgrade");
        case InstallMode::Kind::Refuse: return mode.reason;
    }
    return std::nullopt;
}

std::optional<VersionTriple> ParseVersion(std::string_view text) {
    std::vector<std::string_view> pieces = Split(text, '.');
    // "16.0" is too short and gives nothing, while "16.0.3.1018" gives {16, 0, 3}.
    if (pieces.size() < 3) return std::nullopt;
    VersionTriple triple{};
    for (std::size_t i = 0; i < 3; ++i) {
        std::optional<std::uint32_t> number = ParseU32(pieces[i]);
        if (!number) return std::nullopt;
        triple[i] = *number;
    }
    return triple;
}

std::string InstallFolderFrom(const std::optional<std::string>& install_dir, std::string_view default_folder) {
    if (!install_dir) return std::string(default_folder);
    std::string_view folder = TrimTrailing(*install_dir, '\\');
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // The length test comes first so that folder[2] exists. A bare root "C:\" has been trimmed to
    // "C:" by now and therefore yields the default folder.
    bool drive_path = folder.size() > 2 && is_letter(folder[0]) && folder[1] == ':' &&
                      (folder[2] == '\\' || folder[2] == '/');
    bool unc_path = folder.size() >= 2 && folder.starts_with("\\\\");
    return (drive_path || unc_path) ? std::string(folder) : std::string(default_folder);
}

InstallMode DecideInstallMode(bool player_present, const std::optional<std::string>& installed_version,
                              std::string_view own_version) {
    if (!player_present) return InstallMode::Fresh();
    std::optional<VersionTriple> installed = installed_version ? ParseVersion(*installed_version) : std::nullopt;
    std::optional<VersionTriple> own = ParseVersion(own_version);
    // A player is present but one of the versions is missing or unreadable, so no comparison is
    // possible and the run is refused as for an equal version.
    if (!installed || !own) return InstallMode::Refuse("same-version");
    if (*own > *installed) return InstallMode::Upgrade();
    if (*own == *installed) return InstallMode::Refuse("same-version");
    return InstallMode::Refuse("lower-version");
}

std::optional<std::string> DataFolderFrom(const std::optional<std::string>& user_defined_dir) {
    if (!user_defined_dir || TrimWhiteSpace(*user_defined_dir).empty()) return std::nullopt;
    // Trimming served only the blank test; the folder is returned with its white space intact.
    return user_defined_dir;
}

std::string ExistingInstallLogLine(const ExistingInstall& existing) {
    return Format("installed version {}, data folder {} -> {}", OptionalForm(existing.installed_version),
                  OptionalForm(existing.data_folder), DisplayForm(existing.mode));
}

std::uint32_t OsBuildFromText(const std::optional<std::string>& text) {
    return text ? ParseU32(*text).value_or(0) : 0;
}

}  // namespace nmb

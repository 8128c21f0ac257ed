// The existing installation and what this run does about it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nmb {

struct InstallMode {
    enum class Kind { Fresh, Upgrade, Refuse };
    Kind kind = Kind::Fresh;
    std::string reason;  // "same-version" or "lower-version" for Refuse

    static InstallMode Fresh() { return {}; }
    static InstallMode Upgrade() { return {Kind::Upgrade, {}}; }
    static InstallMode Refuse(std::string reason) { return {Kind::Refuse, std::move(reason)}; }
    bool operator==(const InstallMode&) const = default;
};

// Fresh, Upgrade or Refuse("...") as the log shows it.
std::string DisplayForm(const InstallMode& mode);
// Absent for Fresh, "upgrade", or the refusal reason.
std::optional<std::string> StatsForm(const InstallMode& mode);

struct ExistingInstall {
    std::optional<std::string> installed_version;
    std::optional<std::string> data_folder;
    InstallMode mode;
};

using VersionTriple = std::array<std::uint32_t, 3>;

// The first three "."-separated pieces as numbers; further pieces are ignored.
std::optional<VersionTriple> ParseVersion(std::string_view text);

// The recorded install folder without trailing backslashes when it is absolute,
// otherwise the default install folder.
std::string InstallFolderFrom(const std::optional<std::string>& install_dir, std::string_view default_folder);

// The decision from the player's presence and the recorded version.
InstallMode DecideInstallMode(bool player_present, const std::optional<std::string>& installed_version,
                              std::string_view own_version);

// The data folder chosen at the earlier install, when it is not blank.
std::optional<std::string> DataFolderFrom(const std::optional<std::string>& user_defined_dir);

// "installed version {}, data folder {} -> {}"
std::string ExistingInstallLogLine(const ExistingInstall& existing);

// The Windows build number text read as a number; 0 when it is not one.
std::uint32_t OsBuildFromText(const std::optional<std::string>& text);

}  // namespace nmb

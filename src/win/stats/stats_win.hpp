// The Windows side of the statistics: the WinHTTP transport, the run-log
// reader and the thread name for the sender, the machine identity, the
// runtime report and the fatal-error hook.
#pragma once

#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stats/stats.hpp"

namespace nmb::win {

// The sender's platform: WinHTTP sessions without a user agent, the shared
// run-log reader, the thread name "stats", the steady clock.
StatsPlatform WindowsStatsPlatform();

// StartStats with the Windows platform.
void StartStats(StatsValues values);

// The "Host" value under HKEY_CURRENT_USER\Software\Nimbra_vanta when its
// trimmed text is not empty.
std::optional<std::string> ReadStatsHostOverride();

// Reads the whole file, allowing others to read, write and delete it.
std::expected<std::string, std::string> ReadSharedFile(const std::string& path);

// ---- Machine identity ------------------------------------------------------

struct MachineIdentity {
    std::string machine_id;
    std::string version_machine_id;
};

struct RegistryLocation {
    HKEY root;
    std::string key;
};

// The primary location HKLM\Software\NimbraInstaller_vanta and the machine
// id's read-only fallbacks HKLM\Software\NimbraInstaller, HKCU\Software\NimbraInstaller.
RegistryLocation PrimaryIdentityLocation();
std::vector<RegistryLocation> IdentityFallbacks();

// Never fails; problems are logged with LogLine.
MachineIdentity LoadIdentity(const RegistryLocation& primary, std::string_view product_version,
                             const std::vector<RegistryLocation>& fallbacks);
// LoadIdentity at the product's own locations.
MachineIdentity LoadMachineIdentity(std::string_view product_version);

// A new lower-case version-4 UUID from the system's preferred random generator.
std::expected<std::string, std::string> NewIdentityText();

// Creates the key when missing and sets a REG_SZ value.
std::expected<void, std::string> WriteIdentityValue(HKEY root, std::string_view key, std::string_view value_name,
                                                    std::string_view text);

// ---- Runtime report ----------------------------------------------------------

// The body of the one-off thread the window starts on its first paint (when
// PostLaunchIfReady returned true): reports the VC runtimes to the stats host.
void SendRuntimeStats();

// ---- Fatal errors ----------------------------------------------------------

// Sends mi_failed UnhandledException "panicked at {file}:{line}:{column}[:\n{message}]"
// with the run log, directly from the failing thread.
void ReportUnhandledFailure(std::string_view file, std::uint32_t line, std::uint32_t column,
                            const std::optional<std::string>& message);

// Installs ReportUnhandledFailure as the hook of std::terminate and of
// unhandled structured exceptions, chaining to the hooks installed before.
void InstallFatalErrorHook();

}  // namespace nmb::win

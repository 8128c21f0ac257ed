/*
 * Finds or creates the two identity values of a machine and keeps them in the registry.
 * LoadIdentity runs LoadOne once for each value: a valid stored text is used as it is, otherwise a
 * fallback or a fresh random id is written to the primary location and read back. A failed write
 * is logged but does not withhold the id from the current run. The locations are parameters, and
 * LoadMachineIdentity fills in the product's own.
 */
#include <windows.h>
#include <bcrypt.h>

#include <array>

#include "base/format.hpp"
#include "base/text.hpp"
#include "stats/identity.hpp"
#include "win/base/error.hpp"
#include "win/base/handle.hpp"
#include "win/base/wide.hpp"
#include "win/run/run_log.hpp"
#include "win/stats/stats_win.hpp"
#include "win/sys/system.hpp"

namespace nmb::win {

namespace {

std::optional<std::string> ReadValue(const RegistryLocation& where, std::string_view name) {
    return ReadRegistryString(where.root, where.key, name);
}

// One identity value: the primary value when valid; else the first valid
// (trimmed) fallback or a new id, stored at the primary location.
std::string LoadOne(const RegistryLocation& primary, const std::string& name,
                    const std::vector<RegistryLocation>& fallbacks) {
    std::optional<std::string> current = ReadValue(primary, name);
    // The primary text is tested untrimmed, and returning here means a valid value is never
    // rewritten.
    if (current && IsIdentityText(*current)) return *current;

    std::optional<std::string> id;
    for (const RegistryLocation& fallback : fallbacks) {
        std::optional<std::string> value = ReadValue(fallback, name);
        // A missing or invalid fallback is passed over, so the order of the list is the order of
        // preference.
        if (!value) continue;
        std::string_view trimmed = TrimWhiteSpace(*value);
        if (IsIdentityText(trimmed)) {
            id = std::string(trimmed);
            break;
        }
    }
    if (!id) {
        std::expected<std::string, std::string> made = NewIdentityText();
        if (!made) {
            LogLine(Format("identity {}: {}", name, made.error()));
            // Without random bytes there is no id, and the caller gets an empty string.
            return {};
        }
        id = std::move(*made);
    }

    std::expected<void, std::string> stored = WriteIdentityValue(primary.root, primary.key, name, *id);
    if (stored) {
        // Success is believed only when the same text comes back; a value that is missing or
        // different after the write is turned into an error for the log line below.
        std::optional<std::string> back = ReadValue(primary, name);
        if (!back || *back != *id) {
            stored = std::unexpected(Format("{}\\{} reads back {} after the write", primary.key, name, OptionalForm(back)));
        }
    }
    if (!stored) LogLine(Format("identity {} not saved: {}", name, stored.error()));
    // Returned even when it was not saved. A new id then holds for this run only, and the next run
    // may create another.
    return *id;
}

}  // namespace

RegistryLocation PrimaryIdentityLocation() { return {HKEY_LOCAL_MACHINE, "Software\\NimbraInstaller_vanta"}; }

std::vector<RegistryLocation> IdentityFallbacks() {
    return {{HKEY_LOCAL_MACHINE, "Software\\NimbraInstaller"}, {HKEY_CURRENT_USER, "Software\\NimbraInstaller"}};
}

MachineIdentity LoadIdentity(const RegistryLocation& primary, std::string_view product_version,
                             const std::vector<RegistryLocation>& fallbacks) {
    MachineIdentity identity;
    identity.machine_id = LoadOne(primary, kMachineIdName, fallbacks);
    // No fallbacks here: an id for this version comes from the primary location or is new.
    identity.version_machine_id = LoadOne(primary, VersionMachineIdName(product_version), {});
    return identity;
}

MachineIdentity LoadMachineIdentity(std::string_view product_version) {
    return LoadIdentity(PrimaryIdentityLocation(), product_version, IdentityFallbacks());
}

std::expected<std::string, std::string> NewIdentityText() {
    std::array<std::uint8_t, 16> bytes{};
    // The flag for the system's preferred generator requires the null algorithm handle.
    NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // NTSTATUS failures are negative, so zero and the positive informational codes pass.
    if (status < 0) return std::unexpected(NtStatusText("BCryptGenRandom", status));
    return IdentityTextFromBytes(bytes);
}

std::expected<void, std::string> WriteIdentityValue(HKEY root, std::string_view key, std::string_view value_name,
                                                    std::string_view text) {
    HKEY raw = nullptr;
    // Opens the key if it exists and creates it otherwise. KEY_SET_VALUE is all the access needed,
    // because LoadOne reads the value back through a separate call.
    LSTATUS status = ::RegCreateKeyExW(root, Wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                       nullptr, &raw, nullptr);
    if (status != ERROR_SUCCESS) {
        return std::unexpected(Format("RegCreateKeyExW({}) failed: os error {}", key, static_cast<long>(status)));
    }
    UniqueRegKey handle(raw);
    const std::wstring data = Wide(text);
    // The size is in bytes and must include the terminating null: a UUID text of 36 characters
    // gives (36 + 1) * 2 = 74.
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    status = ::RegSetValueExW(handle.get(), Wide(value_name).c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    // The registry functions return their error code directly, so closing the key before the test
    // below does not disturb status.
    handle.reset();
    if (status != ERROR_SUCCESS) {
        return std::unexpected(
            Format("RegSetValueExW({}\\{}) failed: os error {}", key, value_name, static_cast<long>(status)));
    }
    return {};
}

}  // namespace nmb::win

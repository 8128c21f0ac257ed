/*
 * Collects the facts a run starts from: the installation already present, the campaign key in the
 * program's own file name, the language, the Windows build and whether another copy is running.
 * The readers pass missing or unreadable system data on as an empty value, and helpers such as
 * DecideInstallMode and LanguageForLocale decide what it means. AcquireInstanceLock hands back the
 * mutex handle inside its LockOutcome, and BringExistingWindowForward suits the case where that
 * outcome is HeldByAnother.
 */
#include "win/run/startup.hpp"

#include "base/format.hpp"
#include "base/path.hpp"
#include "run/campaign.hpp"
#include "run/language.hpp"
#include "run/run_context.hpp"
#include "win/base/wide.hpp"
#include "win/run/run_log.hpp"
#include "win/sys/system.hpp"

namespace nmb::win {

ExistingInstall ReadExistingInstall(std::string_view default_install_folder) {
    constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbra_vanta";
    constexpr char kProductKey[] = "Software\\Nimbra_vanta";
    ExistingInstall existing;
    existing.installed_version = ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayVersion");
    std::optional<std::string> user_dir = ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "UserDefinedDir");
    std::optional<std::string> install_dir = ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "InstallDir");

    // A folder of that name is no player, nor is a link whose target is gone.
    std::string player = JoinPath(InstallFolderFrom(install_dir, default_install_folder), "Core-Player.exe");
    bool player_present = IsExistingFile(player);

    // The mode depends on the player file as well as the registry version, so an entry left behind
    // without its player can be told apart from a complete installation.
    existing.mode = DecideInstallMode(player_present, existing.installed_version, kProductVersion);
    existing.data_folder = DataFolderFrom(user_dir);
    LogLine(ExistingInstallLogLine(existing));
    return existing;
}

std::string CampaignKeyFromFileName() {
    std::expected<std::wstring, std::string> path = OwnModulePath();
    std::optional<std::string> name;
    if (path) {
        std::wstring_view full = *path;
        // For C:\Temp\a.exe the last separator is at index 7, so the name starts at 8. A path
        // without a separator is taken whole.
        std::size_t at = full.find_last_of(L"\\/");
        std::wstring_view last = at == std::wstring_view::npos ? full : full.substr(at + 1);
        if (!last.empty()) name = NarrowStrict(last);
    }
    // Still empty when the path could not be read, when it ends in a separator, or when
    // NarrowStrict gave no text. The log line shows which path or error led here.
    if (!name) {
        std::string shown = path ? "Ok(" + Quoted(Narrow(*path)) + ")" : "Err(" + path.error() + ")";
        LogLine(Format("own file name unreadable ({}); no campaign key", shown));
        return {};
    }
    std::string key = CampaignKeyFromName(*name);
    LogLine(Format("campaign key {} from {}", Quoted(key), Quoted(*name)));
    return key;
}

std::size_t ChooseLanguage() {
    std::optional<std::string> forced = EnvironmentVariable("NMB_HOST_LOCALE");
    // An override that is set but empty counts as unset.
    return LanguageForLocale(forced && !forced->empty() ? *forced : UserLocaleName());
}

std::uint32_t ReadOsBuild() {
    return OsBuildFromText(ReadRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                              "CurrentBuildNumber"));
}

LockOutcome AcquireInstanceLock(std::string_view name) {
    // FALSE asks for no ownership: the name's existence is the lock, so no thread has to wait on
    // the mutex or release it.
    HANDLE handle = ::CreateMutexW(nullptr, FALSE, Wide(name).c_str());
    DWORD error = ::GetLastError();
    LockOutcome outcome;
    // CreateMutexW also succeeds when the name exists and opens a second handle to it. Keeping
    // that handle would hold the name alive after the other copy has ended.
    if (handle && error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(handle);
        outcome.kind = LockOutcome::Kind::HeldByAnother;
    } else if (!handle && error == ERROR_ACCESS_DENIED) {
        // The mutex exists but its access rights shut this process out, for example because
        // another user created it. That still means another copy is running.
        outcome.kind = LockOutcome::Kind::HeldByAnother;
    } else if (!handle) {
        outcome.kind = LockOutcome::Kind::Unavailable;
        outcome.error = error;
    } else {
        outcome.kind = LockOutcome::Kind::Held;
        // Windows removes the name when its last handle closes, so the lock lasts as long as the
        // caller keeps this outcome's mutex.
        outcome.mutex.reset(handle);
    }
    return outcome;
}

void BringExistingWindowForward() {
    HWND window = ::FindWindowW(L"VantaraMicroInstaller", nullptr);
    // FindWindowW finds hidden windows too: the other copy hides its main window
    // while the full installer runs, and it must stay hidden then.
    if (!window || !(::IsWindowVisible(window) || ::IsIconic(window))) return;
    ::ShowWindow(window, SW_RESTORE);
    // A dialog of the other copy, when one is open: the main window is disabled
    // under it.
    HWND popup = ::GetLastActivePopup(window);
    ::SetForegroundWindow(popup ? popup : window);
}

}  // namespace nmb::win

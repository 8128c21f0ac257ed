// Start-up facts of a run that come from the system: the existing installation,
// the campaign key, the single-instance lock and the display language.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "run/install_mode.hpp"
#include "win/base/handle.hpp"

namespace nmb::win {

// Reads the registry entries of an earlier installation and decides the mode; logs one line.
ExistingInstall ReadExistingInstall(std::string_view default_install_folder);

// The campaign key of the program's own file name; logs one line.
std::string CampaignKeyFromFileName();

// The language from NMB_HOST_LOCALE, else the user's locale.
std::size_t ChooseLanguage();

// CurrentBuildNumber of the running Windows, 0 when unreadable.
std::uint32_t ReadOsBuild();

struct LockOutcome {
    enum class Kind { Held, HeldByAnother, Unavailable };
    Kind kind = Kind::Unavailable;
    UniqueHandle mutex;  // Held only
    DWORD error = 0;     // Unavailable only
};

inline constexpr char kInstanceLockName[] = "Global\\Nimbra_MicroInstaller_Lockvanta";

// The global named mutex whose existence is the lock.
LockOutcome AcquireInstanceLock(std::string_view name);

// Restores and raises the main window of the copy that holds the lock, if it has one.
void BringExistingWindowForward();

}  // namespace nmb::win

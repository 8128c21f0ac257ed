// Starts the installer window on a chosen stage and popup, with the product's
// window layer, rules and pipeline:
//
//   window_driver [--pins FILE] [--stage NAME] [--popup NAME] [--code N] [--payload N]
//                 [--upgrade] [--fixed-folder] [--data-folder DIR] [--gb N] [--drive TEXT]
//                 [--notice another|installed] [--lock] [--throw-in-window-procedure]
//                 [--fail-presentations N]
//
// --lock takes the single-instance lock first, as the product does, so that a
// second copy meets it.
//
// Faults injected from here, so that the product carries no test hook:
//   --throw-in-window-procedure  the first allocation while the main window handles
//                                a wake-up posted by this driver throws std::bad_alloc
//   --fail-presentations N       the first N UpdateLayeredWindow calls fail (the
//                                driver's own import of it is replaced)
//
// Without --pins there is no run context (StartDownloads does nothing). At the end it
// prints "dialog rasterisations: N" (how often dialogs were drawn). The display
// language follows NMB_HOST_LOCALE as in the product. Exits with the window's code.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "manifest/pins.hpp"
#include "run/language.hpp"
#include "run/notice.hpp"
#include "ui/model.hpp"
#include "win/base/wide.hpp"
#include "win/run/run_log.hpp"
#include "win/run/startup.hpp"
#include "win/stats/stats_win.hpp"
#include "win/sys/system.hpp"
#include "win/window/run_window.hpp"
#include "win/window/window_state.hpp"
#include "../support/read_file.hpp"

// --- --throw-in-window-procedure -------------------------------------------------

namespace {
thread_local bool t_fail_next_allocation = false;
}

void* operator new(std::size_t size) {
    if (t_fail_next_allocation) {
        t_fail_next_allocation = false;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

constexpr WPARAM kDriverWake = 0x7E57;

LRESULT CALLBACK ArmOnDriverWake(int code, WPARAM wparam, LPARAM lparam) {
    const MSG* message = reinterpret_cast<const MSG*>(lparam);
    if (code == HC_ACTION && wparam == PM_REMOVE && message->message == WM_APP + 1 &&
        message->wParam == kDriverWake) {
        t_fail_next_allocation = true;
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Posts one wake-up to the main window once it shows; the hook above arms the
// failure when the window's loop takes it.
void ThrowInWindowProcedure() {
    SetWindowsHookExW(WH_GETMESSAGE, ArmOnDriverWake, nullptr, GetCurrentThreadId());
    std::thread([] {
        for (;;) {
            HWND main = FindWindowW(L"VantaraMicroInstaller", nullptr);
            if (main && IsWindowVisible(main)) {
                PostMessageW(main, WM_APP + 1, kDriverWake, 0);
                return;
            }
            Sleep(50);
        }
    }).detach();
}

// --- --fail-presentations ---------------------------------------------------------

int g_presentations_to_fail = 0;

BOOL WINAPI FailingUpdateLayeredWindow(HWND window, HDC screen, POINT* position, SIZE* size, HDC source,
                                       POINT* origin, COLORREF key, BLENDFUNCTION* blend, DWORD flags) {
    if (g_presentations_to_fail > 0) {
        --g_presentations_to_fail;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return UpdateLayeredWindow(window, screen, position, size, source, origin, key, blend, flags);
}

// Points this program's import of USER32!UpdateLayeredWindow at the failing one.
bool ReplaceUpdateLayeredWindow() {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); entry->Name;
         ++entry) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), "user32.dll") != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++addresses) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (lstrcmpA(reinterpret_cast<const char*>(name->Name), "UpdateLayeredWindow") != 0) continue;
            DWORD old = 0;
            VirtualProtect(&addresses->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
            addresses->u1.Function = reinterpret_cast<ULONG_PTR>(&FailingUpdateLayeredWindow);
            VirtualProtect(&addresses->u1.Function, sizeof(void*), old, &old);
            return true;
        }
    }
    return false;
}

}  // namespace

namespace {

std::optional<nmb::Stage> StageNamed(const std::string& name) {
    for (int i = 0; i <= static_cast<int>(nmb::Stage::CannotInstall); ++i) {
        if (name == nmb::StageName(static_cast<nmb::Stage>(i))) return static_cast<nmb::Stage>(i);
    }
    return std::nullopt;
}

std::optional<nmb::PopupKind> PopupNamed(const std::string& name) {
    for (std::uint32_t i = 0; i <= static_cast<std::uint32_t>(nmb::PopupKind::InsufficientSpace); ++i) {
        if (name == nmb::PopupName(static_cast<nmb::PopupKind>(i))) return static_cast<nmb::PopupKind>(i);
    }
    return std::nullopt;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(nmb::win::Narrow(argv[i]));
    nmb::SetCurrentLanguage(nmb::win::ChooseLanguage());
    nmb::win::OpenRunLog();
    nmb::win::InstallFatalErrorHook();

    std::string pins_file;
    std::optional<std::string> notice;
    nmb::win::LockOutcome lock;
    nmb::UiModel model = nmb::InitialUiModel("C:\\ProgramData\\Nimbra_vanta", "C:\\Program Files\\Nimbra_vanta",
                                             "Baklava64", 19045, false, std::nullopt);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
        if (a == "--pins") {
            pins_file = value();
        } else if (a == "--stage") {
            auto stage = StageNamed(value());
            if (!stage) return 2;
            model.stage = *stage;
        } else if (a == "--popup") {
            auto kind = PopupNamed(value());
            if (!kind) return 2;
            model.popup.kind = *kind;
        } else if (a == "--code" || a == "--payload") {
            const std::string text = value();
            model.popup.payload = static_cast<std::uint32_t>(std::stol(text, nullptr, 0));
        } else if (a == "--upgrade") {
            model.upgrade = true;
        } else if (a == "--fixed-folder") {
            model.tags.folder_changeable = false;
        } else if (a == "--data-folder") {
            model.data_folder = value();
        } else if (a == "--gb") {
            model.required_gb = std::stoull(value());
        } else if (a == "--drive") {
            model.required_drive = value();
        } else if (a == "--notice") {
            notice = value();
        } else if (a == "--lock") {
            lock = nmb::win::AcquireInstanceLock(nmb::win::kInstanceLockName);
            if (lock.kind != nmb::win::LockOutcome::Kind::Held) return 5;
        } else if (a == "--throw-in-window-procedure") {
            ThrowInWindowProcedure();
        } else if (a == "--fail-presentations") {
            g_presentations_to_fail = std::stoi(value());
            if (!ReplaceUpdateLayeredWindow()) return 4;
        } else {
            return 2;
        }
    }

    const nmb::UiSettings settings{nmb::kProductVersion, nmb::win::LocaleNumberFormat(),
                                   nmb::IsRightToLeft(nmb::CurrentLanguage())};
    if (notice) {
        return nmb::win::RunWindow(nullptr, std::nullopt,
                                   *notice == "installed" ? nmb::kInstalledNotice : nmb::kAnotherCopyNotice, settings);
    }
    std::shared_ptr<nmb::RunContext> context;
    if (!pins_file.empty()) {
        auto pins = nmb::ParsePins(nmb::test::ReadWholeFile(pins_file).value_or(""));
        if (!pins) return 3;
        context = std::make_shared<nmb::RunContext>();
        context->pins = std::move(*pins);
        context->user_data_folder = nmb::win::KnownFolder(nmb::win::KnownFolderId::LocalAppData);
        context->tags.os_build = 19045;
    }
    const int code = nmb::win::RunWindow(std::move(context), std::move(model), std::nullopt, settings);
    if (const auto& state = nmb::win::StateLease::Slot()) {
        std::printf("dialog rasterisations: %u\n", static_cast<unsigned>(state->dialog_rasters));
        std::fflush(stdout);
    }
    return code;
}

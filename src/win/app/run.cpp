#include "win/app/run.hpp"

#include <chrono>
#include <memory>

#include "base/format.hpp"
#include "base/path.hpp"
#include "manifest/pins.hpp"
#include "manifest/pins_text.hpp"
#include "run/install_mode.hpp"
#include "run/language.hpp"
#include "run/notice.hpp"
#include "run/run_context.hpp"
#include "win/run/run_log.hpp"
#include "win/run/startup.hpp"
#include "win/sys/system.hpp"
#include "win/window/run_window.hpp"

namespace nmb::win {

namespace {

std::string FolderUnder(KnownFolderId id, std::string_view name) {
    std::optional<std::string> base = KnownFolder(id);
    return base ? JoinPath(*base, name) : std::string(name);
}

int Exit(int code) {
    LogLine(Format("exiting {}", code));
    return code;
}

}  // namespace

int Run() {
    const auto started = std::chrono::steady_clock::now();
    (void)started;
    SetCurrentLanguage(ChooseLanguage());

    std::optional<std::string> log_path = OpenRunLog();
    LogLine(Format("micro-installer {} starting; log {}", kProductVersion, OptionalForm(log_path)));

    const std::string install_folder = FolderUnder(KnownFolderId::ProgramFiles, "Nimbra_vanta");
    ExistingInstall existing = ReadExistingInstall(install_folder);
    std::string campaign_key = CampaignKeyFromFileName();
    const std::uint32_t os_build = ReadOsBuild();
    std::expected<BuildPins, std::string> pins = ParseCompiledPins(CompiledPinsText());

    if (!pins) {
        LogLine(pins.error());
        return Exit(-1);
    }

    LockOutcome lock = AcquireInstanceLock(kInstanceLockName);
    UiSettings settings{kProductVersion, DecimalSeparator()};
    if (lock.kind == LockOutcome::Kind::HeldByAnother) {
        LogLine(Format("another micro-installer holds {}", kInstanceLockName));
        BringExistingWindowForward();
        RunWindow(nullptr, std::nullopt, kAnotherCopyNotice, settings);
        return Exit(-1);
    }
    if (lock.kind == LockOutcome::Kind::Unavailable) {
        LogLine(Format("lock unavailable (os error {}); continuing", static_cast<unsigned long>(lock.error)));
    }

    if (existing.mode.kind == InstallMode::Kind::Refuse) {
        RunWindow(nullptr, std::nullopt, kInstalledNotice, settings);
        return Exit(-1);
    }

    WindowStart start{FolderUnder(KnownFolderId::ProgramData, "Nimbra_vanta"), install_folder, pins->image, false};
    if (existing.mode.kind == InstallMode::Kind::Upgrade) {
        start.update = true;
        if (existing.data_folder) start.data_folder = *existing.data_folder;
    }
    auto context = std::make_shared<RunContext>();
    context->pins = std::move(*pins);
    context->user_data_folder = KnownFolder(KnownFolderId::LocalAppData);
    context->campaign_key = std::move(campaign_key);
    context->os_build = os_build;
    int code = RunWindow(std::move(context), std::move(start), std::nullopt, settings);
    return Exit(code);
}

}  // namespace nmb::win

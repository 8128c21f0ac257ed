/*
 * Starts the program: it collects the language, log, existing install and compiled pins, starts
 * the statistics sender, then either stops early or opens the main window. Unusable pins, another
 * running copy and a refused install mode end with -1, the last two after a notice window. Once
 * the sender runs, the returns go through Finish, so that posted events are sent before exit.
 */
#include "win/app/run.hpp"

#include <memory>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/path.hpp"
#include "build/endpoints.hpp"
#include "manifest/pins.hpp"
#include "manifest/pins_text.hpp"
#include "run/install_mode.hpp"
#include "run/language.hpp"
#include "run/notice.hpp"
#include "run/run_context.hpp"
#include "stats/stats.hpp"
#include "ui/model.hpp"
#include "win/run/run_log.hpp"
#include "win/run/startup.hpp"
#include "win/stats/stats_win.hpp"
#include "win/sys/system.hpp"
#include "win/window/run_window.hpp"

namespace nmb::win {

namespace {

std::string FolderUnder(KnownFolderId id, std::string_view name) {
    std::optional<std::string> base = KnownFolder(id);
    // Without the known folder the bare name is used, which is a relative path.
    return base ? JoinPath(*base, name) : std::string(name);
}

// What the statistics sender is told about this run before it starts.
StatsValues GatherStatsValues(SteadyClock::time_point launch, const ExistingInstall& existing,
                              const std::expected<BuildPins, std::string>& pins, const std::string& campaign_key,
                              std::uint32_t os_build, const std::optional<std::string>& log_path) {
    StatsValues values;
    values.launch = launch;
    // This runs before the pins are checked, so a failed parse has to work here: the built-in
    // version stands in, and the image below stays empty.
    values.product_version = pins ? pins->version : std::string(kProductVersion);
    values.os_version = WindowsVersionText();
    values.locale = UserLocaleName();
    values.hypervisor = HypervisorPresent();
    // Needs product_version, so that field must be set first.
    MachineIdentity identity = LoadMachineIdentity(values.product_version);
    values.machine_id = identity.machine_id;
    values.version_machine_id = identity.version_machine_id;
    values.image = pins ? pins->image : std::string();
    values.old_product_version = existing.installed_version.value_or("");
    values.campaign_hash = campaign_key;
    values.tags.os_build = os_build;
    values.install_mode_text = StatsForm(existing.mode);
    values.stats_base = build::kCloudApiBase;
    values.host_override = ReadStatsHostOverride();
    values.log_path = log_path;
    // Captures nothing, so it can still be called after this function has returned.
    values.log = [](std::string_view line) { LogLine(line); };
    return values;
}

// Stops the statistics sender (it sends what was posted) and logs the exit code.
int Finish(int code) {
    // Stopped before the exit line is written, so lines the sender logs while finishing come ahead
    // of it.
    StopStats();
    LogLine(Format("exiting {}", code));
    return code;
}

}  // namespace

int Run() {
    // Taken before any other work, so times measured from it include the startup steps.
    const auto launch = SteadyClock::now();
    SetCurrentLanguage(ChooseLanguage());

    std::optional<std::string> log_path = OpenRunLog();
    LogLine(Format("micro-installer {} starting; log {}", kProductVersion, OptionalForm(log_path)));

    const std::string install_folder = FolderUnder(KnownFolderId::ProgramFiles, "Nimbra_vanta");
    ExistingInstall existing = ReadExistingInstall(install_folder);
    std::string campaign_key = CampaignKeyFromFileName();
    const std::uint32_t os_build = ReadOsBuild();
    // A parse error is kept rather than acted on here; it is handled once the sender runs, so that
    // exit can use Finish too.
    std::expected<BuildPins, std::string> pins = ParseCompiledPins(CompiledPinsText());

    // Before the stats sender starts: a fault on its thread is reported too.
    InstallFatalErrorHook();
    StartStats(GatherStatsValues(launch, existing, pins, campaign_key, os_build, log_path));

    if (!pins) {
        LogLine(pins.error());
        return Finish(-1);
    }

    LockOutcome lock = AcquireInstanceLock(kInstanceLockName);
    // Reads the current language, so it must follow SetCurrentLanguage. The notices and the main
    // window share these settings.
    const UiSettings settings{kProductVersion, LocaleNumberFormat(), IsRightToLeft(CurrentLanguage())};
    if (lock.kind == LockOutcome::Kind::HeldByAnother) {
        LogLine(Format("another micro-installer holds {}", Quoted(kInstanceLockName)));
        // Only mi_launched goes out for a copy that stops here.
        PostLaunch(true);
        BringExistingWindowForward();
        // With no context and no model, the window has just the notice to show.
        RunWindow(nullptr, std::nullopt, kAnotherCopyNotice, settings);
        return Finish(-1);
    }
    // Failing to get the lock for a reason other than another copy does not stop the run.
    if (lock.kind == LockOutcome::Kind::Unavailable) {
        LogLine(Format("lock unavailable (os error {}); continuing", static_cast<unsigned long>(lock.error)));
    }

    if (existing.mode.kind == InstallMode::Kind::Refuse) {
        // The launch event is posted ahead of the failure, keeping the two in order.
        PostLaunchIfReady();
        StatEvent refused = Stat("mi_failed");
        refused.error_category = "already_installed";
        PostStat(std::move(refused));
        RunWindow(nullptr, std::nullopt, kInstalledNotice, settings);
        return Finish(-1);
    }

    const bool upgrade = existing.mode.kind == InstallMode::Kind::Upgrade;
    // Copies what it needs from the pins here, because they are moved into the context below and
    // must not be read after that.
    UiModel model = InitialUiModel(FolderUnder(KnownFolderId::ProgramData, "Nimbra_vanta"), install_folder, pins->image,
                                   os_build, upgrade, existing.data_folder);
    auto context = std::make_shared<RunContext>();
    context->pins = std::move(*pins);
    context->user_data_folder = KnownFolder(KnownFolderId::LocalAppData);
    // The sender was given its values earlier, so the key can be moved now.
    context->campaign_key = std::move(campaign_key);
    context->tags.os_build = os_build;
    // The window runs to its end before Finish is entered, so the sender stays up for as long as
    // the window does, and the window's result becomes the exit code.
    return Finish(RunWindow(std::move(context), std::move(model), std::nullopt, settings));
}

}  // namespace nmb::win

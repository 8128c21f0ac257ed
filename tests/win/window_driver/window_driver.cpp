// Starts the installer window on a chosen stage and popup, with the product's
// window layer, rules and pipeline:
//
//   window_driver [--pins FILE] [--stage NAME] [--popup NAME] [--code N] [--payload N]
//                 [--upgrade] [--fixed-folder] [--data-folder DIR] [--gb N] [--drive TEXT]
//                 [--notice another|installed]
//
// Without --pins there is no run context (StartDownloads does nothing). The display
// language follows NMB_HOST_LOCALE as in the product. Exits with the window's code.
#include <windows.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "manifest/pins.hpp"
#include "run/language.hpp"
#include "run/notice.hpp"
#include "ui/model.hpp"
#include "win/base/wide.hpp"
#include "win/run/run_log.hpp"
#include "win/run/startup.hpp"
#include "win/sys/system.hpp"
#include "win/window/run_window.hpp"
#include "../support/read_file.hpp"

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

    std::string pins_file;
    std::optional<std::string> notice;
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
    return nmb::win::RunWindow(std::move(context), std::move(model), std::nullopt, settings);
}

// The behaviour of the user interface as pure rules: a UiEvent or a WorkerMessage
// changes the UiModel and yields exactly one Action for the window to carry out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "checks/folder.hpp"
#include "pipeline/worker_message.hpp"
#include "ui/model.hpp"

namespace nmb {

// The folder name every chosen folder gets appended.
inline constexpr std::string_view kProductFolderName = "Nimbra_vanta";

// What the rules read besides the model.
struct UpdateEnv {
    // The emptiness rule's question: does the folder not exist or hold nothing?
    // (win::FolderIsEmpty in the product; without one, folders count as empty.)
    std::function<bool(std::string_view)> folder_is_empty;
    std::size_t language = 0;  // index into kLanguageTags
    std::string cloud_base;    // the cloud service base of the help link
    std::string terms_page;
    // Does the drive of the folder lack the room the install needs? (Without one: never.)
    std::function<bool(std::string_view)> lacks_space;
};

// The product's environment: the current display language and the build's endpoints.
UpdateEnv ProductUpdateEnv(std::function<bool(std::string_view)> folder_is_empty,
                           std::function<bool(std::string_view)> lacks_space = {});

Action Update(UiModel& model, const UiEvent& event, const UpdateEnv& env);
Action Apply(UiModel& model, const WorkerMessage& message);

// The help article on enabling virtualization:
// {base}/nm3/help_articles?article=...&oem=vanta&locale=...&image_name=...
std::string HelpLink(const UiModel& model, std::size_t language, std::string_view cloud_base);
// The same with the current display language and the build's cloud base.
std::string HelpLink(const UiModel& model);

// The CannotUseFolder payload of a verdict: the character's code point, or
// kVerdictIsInstallDir / kVerdictNotEmpty.
std::uint32_t VerdictCode(const FolderVerdict& verdict);

}  // namespace nmb

// The read-only record of an install run, shared by the window and each pipeline worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "look/text.hpp"
#include "manifest/pins.hpp"

namespace nmb {

inline constexpr char kProductVersion[] = "16.0.3.1018";

// The fixed tags of this product line and run: the same in the run context, the
// statistics and the user-interface model.
struct RunTags {
    std::string oem = "vanta";
    std::string architecture = "amd64";
    std::string download_prefix = "windows/vanta";  // the product line's folder on the download server
    std::string package_extension = "exe";
    std::string user_privilege = "admin";
    std::uint32_t os_build = 0;  // CurrentBuildNumber, 0 when unreadable
    bool memory_check = true;       // the pipeline checks the installed memory
    bool folder_changeable = true;  // the user may choose another data folder
    bool operator==(const RunTags&) const = default;
};

struct RunContext {
    BuildPins pins;
    std::optional<std::string> user_data_folder;  // FOLDERID_LocalAppData
    std::string campaign_key;
    RunTags tags;
};

// What the window needs besides the run context.
struct UiSettings {
    std::string version_text = kProductVersion;
    NumberFormat numbers;          // the user's locale
    bool right_to_left = false;    // the display language reads from the right
};

}  // namespace nmb

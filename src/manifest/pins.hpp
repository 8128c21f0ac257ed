// The build pins: which build the installer fetches and the exact full installer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nmb {

struct PinnedFile {
    std::string path;    // relative, "/"-separated
    std::string sha256;  // 64 lowercase hex digits
    std::uint64_t length = 0;
};

struct BuildPins {
    std::string version;
    std::string hash;   // the build's folder on the download server
    std::string image;  // the Android image name
    PinnedFile installer;
    std::optional<PinnedFile> archive;
    std::optional<std::string> minos;
};

// Parses the pins text; the first error found is the result.
std::expected<BuildPins, std::string> ParsePins(std::string_view text);

// The compiled-in text checked for emptiness first, then parsed.
std::expected<BuildPins, std::string> ParseCompiledPins(std::string_view text);

}  // namespace nmb

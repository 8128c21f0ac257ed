// The pipeline's derived paths and addresses, and the small rules of its
// download stage, free of the platform.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "download/engine.hpp"
#include "stats/events.hpp"
#include "run/run_context.hpp"

namespace nmb {

struct PipelinePaths {
    std::string image_bundle;     // beside the data folder: "{image}_{version}.{ext}"
    std::string download_folder;  // <local app data>\NimbraSetup, else <temporary folder>\NimbraSetup
    std::string installer;        // in the download folder, named as the pin's last component
};

// The paths of one run. Without a local application data folder the downloads
// go to the user's temporary folder; never to a relative folder, which the
// hand-off would later remove relative to whatever the current folder is.
// Without either: "no folder for the downloads: neither the local application
// data folder nor the temporary folder can be found".
std::expected<PipelinePaths, std::string> DerivePipelinePaths(const RunContext& context, std::string_view data_folder,
                                                              const std::optional<std::string>& temp_folder);

// Whether an entry of the download folder stays when the folder is emptied
// before the downloads: it is one of this run's downloads or their ".tmp"
// files, or holds the data folder. Names compare without ASCII letter case.
bool KeptInDownloadFolder(const PipelinePaths& paths, std::string_view data_folder, std::string_view entry_name);

// "{cdn base without trailing /}/{prefix}/{version}/{hash}/{relative}".
std::string BuildFileUrl(std::string_view cdn_base, const RunContext& context, std::string_view relative);

// "Android/{image}/{image}.{ext}".
std::string ImageBundleRelativePath(const RunContext& context);

inline constexpr char kMetadataRelativePath[] = "Android/metadata.txt";
// The largest metadata.txt accepted.
inline constexpr std::size_t kMetadataLimit = 65536;

// The status rule of the metadata.txt fetch: 200 or 206, else "{}: HTTP {}".
std::expected<void, std::string> CheckMetadataStatus(std::string_view url, std::uint16_t status);

// The document from at most kMetadataLimit + 1 bytes read: "{}: more than {} bytes"
// when longer than the limit, "{}: not UTF-8" when not valid UTF-8.
std::expected<std::string, std::string> MetadataDocumentFrom(std::string_view url, std::string bytes);

// The last check of the image bundle: its MD5 against metadata.txt, ignoring
// letter case. Nothing when they agree, else
// "{}: md5 {} after its download check; metadata.txt says {}".
std::optional<std::string> ImageRecheckMismatch(std::string_view path, std::string_view computed_md5,
                                                std::string_view expected_md5);

// The last check of the full installer: size and SHA-256 exactly as pinned.
// Nothing when they agree, else "{}: {} bytes, sha256 {}; the pin is {} bytes, {}".
std::optional<std::string> InstallerRecheckMismatch(std::string_view path, std::uint64_t size,
                                                    std::string_view computed_sha256, const PinnedFile& pin);

// A failure of the download stage (session to final checks).
struct StageFailure {
    bool mismatch = false;  // the file never matched, or changed after its check
    std::string text;
};
StageFailure FromDownloadError(const DownloadError& error);

// The text the window's events repeat: the failure text, or "File Corrupt" for a mismatch.
std::string LastDownloadErrorFor(const StageFailure& failure);

// mi_download_failed for an ordinary failure (with the text and the bytes
// reported so far); nothing for a mismatch.
std::optional<StatEvent> DownloadFailureStat(const StageFailure& failure, std::uint64_t last_position);

}  // namespace nmb

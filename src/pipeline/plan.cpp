/*
 * Derives the paths and addresses of a run's downloads and holds the rules that judge their
 * results. DerivePipelinePaths comes first, since KeptInDownloadFolder compares folder entries
 * with the paths it gives. Failures come back as text, either in an expected or in an optional
 * that is empty on success. A StageFailure carries its `mismatch` flag to LastDownloadErrorFor and
 * DownloadFailureStat, which both branch on it.
 */
#include "pipeline/plan.hpp"

#include "base/format.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace nmb {

std::expected<PipelinePaths, std::string> DerivePipelinePaths(const RunContext& context, std::string_view data_folder,
                                                              const std::optional<std::string>& temp_folder) {
    const std::optional<std::string>& base = context.user_data_folder ? context.user_data_folder : temp_folder;
    // An empty base is refused like a missing one, so that the download folder cannot become a
    // relative path.
    if (!base || base->empty()) {
        return std::unexpected(std::string(
            "no folder for the downloads: neither the local application data folder nor the temporary folder can be found"));
    }
    PipelinePaths paths;
    const std::string bundle_name =
        Format("{}_{}.{}", context.pins.image, context.pins.version, context.tags.package_extension);
    const std::optional<std::string> parent = ParentFolder(data_folder);
    paths.image_bundle = JoinPath(parent ? std::string_view(*parent) : data_folder, bundle_name);
    paths.download_folder = JoinPath(*base, "NimbraSetup");
    const std::string_view pin_path = context.pins.installer.path;
    const std::size_t slash = pin_path.rfind('/');
    // A pin path without a slash is used whole, while `a/b.exe` gives `b.exe`.
    paths.installer =
        JoinPath(paths.download_folder, slash == std::string_view::npos ? pin_path : pin_path.substr(slash + 1));
    return paths;
}

bool KeptInDownloadFolder(const PipelinePaths& paths, std::string_view data_folder, std::string_view entry_name) {
    const std::string entry = JoinPath(paths.download_folder, entry_name);
    // The bundle lies beside the data folder, so both can be inside the download folder when the
    // data folder is.
    const std::string kept[] = {paths.installer, paths.installer + ".tmp", paths.image_bundle,
                                paths.image_bundle + ".tmp", std::string(data_folder)};
    for (const std::string& path : kept) {
        // A prefix test: with the data folder `D\data\x`, the entry `D\data` is kept, while
        // `D\dat` is not, because an `a` and no separator follows it.
        if (path.size() < entry.size() || !EqualsIgnoreAsciiCase(std::string_view(path).substr(0, entry.size()), entry)) {
            continue;
        }
        // The entry itself, or a folder on the way to it.
        if (path.size() == entry.size() || path[entry.size()] == '\\' || path[entry.size()] == '/') return true;
    }
    return false;
}

std::string BuildFileUrl(std::string_view cdn_base, const RunContext& context, std::string_view relative) {
    return Format("{}/{}/{}/{}/{}", TrimTrailing(cdn_base, '/'), context.tags.download_prefix, context.pins.version,
                  context.pins.hash, relative);
}

std::string ImageBundleRelativePath(const RunContext& context) {
    // For image `A`, version `1` and extension `zip` this is `Android/A/A.zip`, while the local
    // file is `A_1.zip`; in the address, BuildFileUrl adds the version.
    return Format("Android/{}/{}.{}", context.pins.image, context.pins.image, context.tags.package_extension);
}

std::expected<void, std::string> CheckMetadataStatus(std::string_view url, std::uint16_t status) {
    if (status == 200 || status == 206) return {};
    return std::unexpected(Format("{}: HTTP {}", url, status));
}

std::expected<std::string, std::string> MetadataDocumentFrom(std::string_view url, std::string bytes) {
    // Size goes first: a document cut off at the read limit may end inside a character and would
    // otherwise be reported as not UTF-8.
    if (bytes.size() > kMetadataLimit) return std::unexpected(Format("{}: more than {} bytes", url, kMetadataLimit));
    if (!IsValidUtf8(bytes)) return std::unexpected(Format("{}: not UTF-8", url));
    return bytes;
}

std::optional<std::string> ImageRecheckMismatch(std::string_view path, std::string_view computed_md5,
                                                std::string_view expected_md5) {
    if (EqualsIgnoreAsciiCase(computed_md5, expected_md5)) return std::nullopt;
    return Format("{}: md5 {} after its download check; metadata.txt says {}", path, computed_md5, expected_md5);
}

std::optional<std::string> InstallerRecheckMismatch(std::string_view path, std::uint64_t size,
                                                    std::string_view computed_sha256, const PinnedFile& pin) {
    // Letter case counts here, unlike in the MD5 check, so the computed digest must use the pin's
    // case.
    if (size == pin.length && computed_sha256 == pin.sha256) return std::nullopt;
    return Format("{}: {} bytes, sha256 {}; the pin is {} bytes, {}", path, size, computed_sha256, pin.length,
                  pin.sha256);
}

StageFailure FromDownloadError(const DownloadError& error) {
    // Every kind other than Mismatch becomes an ordinary failure, whose text later reaches both
    // the window's events and the failure event.
    return StageFailure{error.kind == DownloadErrorKind::Mismatch, error.text};
}

std::string LastDownloadErrorFor(const StageFailure& failure) {
    return failure.mismatch ? std::string("File Corrupt") : failure.text;
}

std::optional<StatEvent> DownloadFailureStat(const StageFailure& failure, std::uint64_t last_position) {
    if (failure.mismatch) return std::nullopt;
    StatEvent event = Stat("mi_download_failed");
    event.comment = failure.text;
    event.bytes_downloaded = Decimal(last_position);
    return event;
}

}  // namespace nmb

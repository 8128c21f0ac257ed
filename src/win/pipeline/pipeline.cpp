/*
 * Takes one install attempt through its stages in a fixed order: machine checks, paths, disk and
 * memory, session, CDN base, expected MD5, download folder, the two downloads, rechecks and
 * hand-off. Each stage feeds the later ones, and one that fails ends the run with a message to the
 * sink. Machine facts, pauses and base addresses come in through a PipelineEnvironment, which a
 * caller can replace. After its download each file is reopened through a handle that shuts out
 * writers, hashed through that handle and passed on still open, so the file that was checked is
 * the one that gets launched.
 */
#include "win/pipeline/pipeline.hpp"

#include <windows.h>


#include "base/format.hpp"
#include "base/text.hpp"
#include "build/endpoints.hpp"
#include "manifest/metadata.hpp"
#include "pipeline/cdn_lookup.hpp"
#include "pipeline/check_stage.hpp"
#include "pipeline/plan.hpp"
#include "pipeline/progress.hpp"
#include "stats/stats.hpp"
#include "win/base/error.hpp"
#include "win/base/wide.hpp"
#include "win/checks/machine_win.hpp"
#include "win/hash/digest.hpp"
#include "win/http/http.hpp"
#include "win/run/run_log.hpp"
#include "win/sys/system.hpp"

namespace nmb::win {

namespace {

constexpr char kUserAgent[] = "NimbraMicroInstaller";

// The CDN lookup's POST; the body is read only for a 2xx answer, and at most
// kCdnAnswerLimit bytes of it.
std::expected<TransportReply, std::string> PostForm(HttpSession& session, std::string_view url,
                                                    std::string_view body) {
    auto response = send_request(session, "POST", url, kFormContentTypeHeader, body, kCdnLookupTimeoutMs, true);
    if (!response) return std::unexpected(response.error());
    TransportReply reply;
    reply.status = response->status();
    // A status outside 2xx is no error here: a 404 comes back as a reply with status 404 and an
    // empty body, which lets the caller tell it from a failed transport.
    if (reply.status < 200 || reply.status > 299) return reply;
    // One byte more than the limit is requested, so an answer that is too long shows as limit + 1
    // bytes instead of passing for one that just fits.
    auto bytes = ReadBodyAtMost(*response, kCdnAnswerLimit + 1);
    if (!bytes) return std::unexpected(bytes.error());
    auto text = CdnAnswerFrom(url, *bytes);
    if (!text) return std::unexpected(text.error());
    reply.body = std::move(*text);
    return reply;
}

// metadata.txt of the build: the image's expected MD5.
std::expected<std::string, std::string> FetchImageMd5(HttpSession& session, const RunContext& context,
                                                      std::string_view cdn_base) {
    const std::string url = BuildFileUrl(cdn_base, context, kMetadataRelativePath);
    LogLine(Format("fetching {}", Quoted(url)));
    auto answer = get_range(session, url, 0);
    if (!answer) return std::unexpected(answer.error());
    // The status is judged before the body is read, so the page sent with an error is not parsed
    // as metadata.
    if (auto ok = CheckMetadataStatus(url, answer->status); !ok) return std::unexpected(ok.error());
    auto bytes = ReadBodyAtMost(answer->response, kMetadataLimit + 1);
    if (!bytes) return std::unexpected(bytes.error());
    auto document = MetadataDocumentFrom(url, std::move(*bytes));
    if (!document) return std::unexpected(document.error());
    return ReadMetadataDigest(*document, context.pins.image);
}

// Moves the file pointer back to the start after the digest has read through the same handle, so
// that whoever gets the handle next begins at byte 0. `path` serves only the error text.
std::expected<void, std::string> Rewind(HANDLE file, std::string_view path) {
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) {
        return std::unexpected(Format("{}: {}", path, LastSystemErrorText()));
    }
    return {};
}

// A failure of the download stage, told to the log, the statistics and the window.
void ReportStageFailure(const StageFailure& failure, std::uint64_t last_position, WorkerMessageSink& sink) {
    LogLine(failure.text);
    if (CurrentStats()) SetLastDownloadError(LastDownloadErrorFor(failure));
    // Some failures may have no event of their own; the window gets DownloadFailed in either case,
    // also for failures before the first download.
    if (auto event = DownloadFailureStat(failure, last_position)) PostStat(std::move(*event));
    sink.send(WorkerMessage::DownloadFailed());
}

// The image bundle once more, through a handle that keeps writers and deleters
// out; with its size.
std::expected<std::pair<UniqueFile, std::uint64_t>, StageFailure> RecheckImage(std::string_view path,
                                                                               std::string_view expected_md5) {
    auto file = OpenHeldForReading(path);
    // In both rechecks the first StageFailure field is false when the file could not be opened,
    // measured, read or rewound, and true only when its contents do not match what was expected.
    if (!file) return std::unexpected(StageFailure{false, file.error()});
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file->get(), &size)) {
        return std::unexpected(StageFailure{false, Format("{}: {}", path, LastSystemErrorText())});
    }
    // Hashes through the held handle and not by path, so the digest belongs to the very file that
    // stays locked afterwards.
    auto md5 = file_digest(DigestKind::Md5, file->get());
    if (!md5) return std::unexpected(StageFailure{false, Format("{}: {}", path, md5.error())});
    if (auto mismatch = ImageRecheckMismatch(path, *md5, expected_md5)) {
        return std::unexpected(StageFailure{true, *mismatch});
    }
    if (auto ok = Rewind(file->get(), path); !ok) return std::unexpected(StageFailure{false, ok.error()});
    // The size goes along because the caller needs it as the starting point of the installer's
    // progress.
    return std::pair{std::move(*file), static_cast<std::uint64_t>(size.QuadPart)};
}

// The full installer once more: exactly the pinned length and SHA-256.
std::expected<UniqueFile, StageFailure> RecheckInstaller(std::string_view path, const PinnedFile& pin) {
    auto file = OpenHeldForReading(path);
    if (!file) return std::unexpected(StageFailure{false, file.error()});
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file->get(), &size)) {
        return std::unexpected(StageFailure{false, Format("{}: {}", path, LastSystemErrorText())});
    }
    auto sha = file_digest(DigestKind::Sha256, file->get());
    if (!sha) return std::unexpected(StageFailure{false, Format("{}: {}", path, sha.error())});
    // Length and digest are judged together, so a file of the wrong length is still hashed in full
    // first.
    if (auto mismatch = InstallerRecheckMismatch(path, static_cast<std::uint64_t>(size.QuadPart), *sha, pin)) {
        return std::unexpected(StageFailure{true, *mismatch});
    }
    if (auto ok = Rewind(file->get(), path); !ok) return std::unexpected(StageFailure{false, ok.error()});
    return std::move(*file);
}

}  // namespace

// The members are callables, so building the environment probes nothing; each query runs when its
// stage asks for it. `backoff` is left empty, which selects the real waiting between download
// attempts.
PipelineEnvironment ProductPipelineEnvironment() {
    PipelineEnvironment environment;
    environment.cloud_base = build::kCloudApiBase;
    environment.delegate_base = build::kDelegateBase;
    environment.default_cdn_base = build::kDefaultCdnBase;
    environment.host_value = [] { return ReadRegistryString(HKEY_CURRENT_USER, "Software\\Nimbra_vanta", "Host"); };
    environment.cpu_facts = [] { return read_cpu_facts(); };
    environment.disk_report = [](std::string_view path) { return disk_report(path); };
    environment.memory_figures = [] { return memory_figures(); };
    environment.os_version = [] { return os_version_text(); };
    environment.pause = [](std::uint32_t ms) { ::Sleep(ms); };
    environment.country = [] { return AwaitCountry().country; };
    environment.temp_folder = [] { return TempFolder(); };
    return environment;
}

void run_pipeline(const RunContext& context, std::string data_folder, bool proceed_without_virtualization,
                  WorkerMessageSink& sink) {
    // The temporary environment lives until RunPipelineWith returns, which is after the hand-off,
    // so the references to it hold for the whole run.
    RunPipelineWith(context, std::move(data_folder), proceed_without_virtualization, sink,
                    ProductPipelineEnvironment());
}

std::expected<UniqueFile, std::string> OpenHeldForReading(std::string_view path) {
    // Leaving out write and delete sharing keeps others from changing, renaming or deleting the
    // file while the handle is open, and makes the open fail if someone already has it open for
    // writing. The sequential flag suits the digest, which reads from front to back.
    auto opened = OpenOwnFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (!opened) return std::unexpected(opened.error().text + (opened.error().foreign ? "; refusing it" : ""));
    return std::move(opened->handle);
}

// `host_value`, `temp_folder`, `country` and `backoff` may be empty; `cpu_facts`, `disk_report`,
// `memory_figures` and `os_version` are called without a test and must be set. Each early return
// has sent the sink a message first, and on a full run the last message comes from hand_off.
void RunPipelineWith(const RunContext& context, std::string data_folder, bool proceed_without_virtualization,
                     WorkerMessageSink& sink, const PipelineEnvironment& environment) {
    // 1. Processor and virtualization.
    const CpuStage cpu = JudgeCpu(environment.cpu_facts(), proceed_without_virtualization);
    LogLine(cpu.log_line);
    // Sent for a good verdict too. With any other verdict it is the only message of the run.
    sink.send(WorkerMessage::Checked(cpu.verdict));
    if (cpu.verdict != MachineVerdict::Ok) return;

    // 2. Where things go.
    auto derived = DerivePipelinePaths(context, data_folder,
                                       environment.temp_folder ? environment.temp_folder() : std::nullopt);
    if (!derived) {
        // Nothing is held yet, so the failure is reported directly, with position 0 as no byte has
        // been fetched.
        ReportStageFailure({false, derived.error()}, 0, sink);
        return;
    }
    const PipelinePaths& paths = *derived;

    // 3. Disk space and memory.
    ResourceFigures figures{environment.disk_report(data_folder), std::nullopt, 0, 0};
    // Asked only when the data folder's disk gave an answer; otherwise `download_disk` stays
    // empty.
    if (figures.data_disk) figures.download_disk = environment.disk_report(paths.download_folder);
    // Both figures have the same type, so swapping them here or in the callback would compile
    // unnoticed: usable comes first, installed second.
    std::tie(figures.usable_mb, figures.installed_mb) = environment.memory_figures();
    const ResourceStage resources = JudgeResources(context.pins.installer.length, figures, context.tags.memory_check);
    for (const std::string& line : resources.query_log) LogLine(line);
    // Posted before the stop is acted on, so that machines turned away here are counted as well.
    PostStats(CheckStageStats(context.tags.memory_check, environment.os_version(), figures.usable_mb,
                              resources.memory_passed, resources.disk_passed));
    if (resources.stop) {
        LogLine(resources.stop_log);
        sink.send(*resources.stop);
        return;
    }

    ProgressReporter progress({
        .now = [] { return ProgressReporter::Clock::now(); },
        .send =
            [&sink](WorkerMessage message) {
                // Waiting messages pass through here on their way to the window, which is where
                // they get their log line; the kind is read before the message is moved on.
                if (message.kind == WorkerMessageKind::Waiting) {
                    LogLine(Format("download waiting: {}", DownloadWaitName(message.wait)));
                }
                sink.send(std::move(message));
            },
        .download_started =
            [started = false]() mutable {
                // The flag lives in the callback itself, so the event is posted once although two
                // downloads share the reporter.
                if (started) return;
                started = true;
                PostStat(Stat("mi_download_started"));
            },
    });
    // Shared by the CDN lookups, the metadata request and both downloads, so the reporter sees
    // them as one series of requests.
    const AttemptObserver attempts{
        .started = [&progress] { progress.AttemptStarted(); },
        .failed = [&progress](std::optional<std::uint16_t> status) { progress.AttemptFailed(status); },
    };

    // Everything below is held until the run ends: the session, the download
    // folders and the checked files. A failure closes them before it reports.
    std::optional<HttpSession> session;
    FolderHandles folders;
    UniqueFile image;
    // Usable at any stage from here to the hand-off: an image, folder list or session that is
    // still empty is simply reset again. The installer's handle is missing here because nothing
    // can fail between obtaining it and handing it over.
    auto fail = [&](const StageFailure& failure) {
        progress.EndJob();
        image.reset();
        folders.clear();
        session.reset();
        ReportStageFailure(failure, progress.last_position(), sink);
    };

    // 4. The session.
    if (auto opened = open_session(std::string(kUserAgent))) {
        session.emplace(std::move(*opened));
    } else {
        fail({false, opened.error()});
        return;
    }

    // 5. The CDN base.
    const std::vector<std::string> candidates =
        CdnCandidates(environment.host_value ? environment.host_value() : std::nullopt, environment.cloud_base,
                      environment.delegate_base);
    // The lookups count as requests for the window: a silent or failing cloud
    // shows the waiting text as a silent CDN does.
    CdnLookupIo lookup_io;
    // Relies on the session opened in step 4, which is closed only by `fail` or after the last
    // download. A 503 is noted as failed with 503 and still returned to the lookup; a broken
    // transport or a 2xx answer with an unacceptable body is noted without a status.
    lookup_io.post = [&](std::string_view url, std::string_view body) {
        attempts.started();
        auto reply = PostForm(*session, url, body);
        if (!reply) {
            attempts.failed(std::nullopt);
        } else if (reply->status < 200 || reply->status > 299) {
            attempts.failed(reply->status);
        }
        return reply;
    };
    lookup_io.pause = environment.pause;
    // Yields a plain string, so this stage has no failure path of its own; a useless base shows up
    // in the metadata request that follows.
    const std::string cdn_base =
        LookupCdnBase(candidates, CdnLookupBody(context), environment.default_cdn_base, lookup_io);
    LogLine(Format("CDN base {}", Quoted(cdn_base)));

    // 6. metadata.txt: the image's MD5.
    attempts.started();
    // Counted as started like the lookups, but without a matching failed call, because a failure
    // ends the run at once.
    auto md5 = FetchImageMd5(*session, context, cdn_base);
    if (!md5) {
        fail({false, md5.error()});
        return;
    }
    LogLine(Format("{} md5 {}", Quoted(context.pins.image), Quoted(*md5)));

    // 7. The download folder, made or taken over: only administrators may
    // write there, and nothing but this run's downloads stays in it, so no
    // planted file sits beside the full installer when it starts elevated.
    if (auto secured = SecureDownloadFolder(
            paths.download_folder,
            [&](std::string_view name) { return KeptInDownloadFolder(paths, data_folder, name); }, folders);
        !secured) {
        fail({false, Format("cannot secure the download folder {}: {}", Quoted(paths.download_folder),
                            secured.error())});
        return;
    }

    // The image bundle, then the full installer.
    const ProgressSink report = [&progress](std::uint64_t done, std::uint64_t total) { progress.Report(done, total); };
    // The image's length is not known beforehand, so only its MD5 from metadata.txt is demanded;
    // the installer's job further down has both length and SHA-256 from the pins.
    const DownloadJob image_job{BuildFileUrl(cdn_base, context, ImageBundleRelativePath(context)), paths.image_bundle,
                                ExpectedFile{std::nullopt, DigestKind::Md5, *md5}};
    // One progress for both: the image bundle's total is learnt from its first
    // answer, the installer's length is pinned.
    const PinnedFile& pin = context.pins.installer;
    // The two numbers are the bytes that lie before this job and those still to come after it.
    // With an image of 900 MB and an installer of 100 MB, the image runs with 0 before and 100
    // after, the installer with 900 before and 0 after, and both make up the same 1000 MB.
    progress.StartJob(0, pin.length);
    if (auto done = download(*session, image_job, report, folders, environment.backoff, attempts); !done) {
        fail(FromDownloadError(done.error()));
        return;
    }
    progress.EndJob();
    std::uint64_t image_size = 0;
    // From here the image stays open against writers and deletion, through the installer's
    // download and on into hand_off.
    if (auto checked = RecheckImage(paths.image_bundle, *md5)) {
        image = std::move(checked->first);
        image_size = checked->second;
    } else {
        fail(checked.error());
        return;
    }
    // An image bundle already in place made no report of its own.
    progress.Report(image_size, image_size);

    const DownloadJob installer_job{BuildFileUrl(cdn_base, context, pin.path), paths.installer,
                                    ExpectedFile{pin.length, DigestKind::Sha256, pin.sha256}};
    // Uses the size measured on the checked file, so the installer's share begins exactly where
    // the image's ended.
    progress.StartJob(image_size, 0);
    if (auto done = download(*session, installer_job, report, folders, environment.backoff, attempts); !done) {
        fail(FromDownloadError(done.error()));
        return;
    }
    // Brings the progress to its end also when the installer was already in place and its job
    // reported nothing.
    progress.Report(pin.length, pin.length);
    progress.EndJob();

    // 8. Both downloads are in.
    PostStat(Stat("mi_download_completed"));

    // 9. The full installer once more.
    auto installer = RecheckInstaller(paths.installer, pin);
    // The completed event has been posted by now, so a run that fails here reports both a
    // completed download and a failure.
    if (!installer) {
        fail(installer.error());
        return;
    }

    // The session is not needed any more; the hand-off may take long.
    session.reset();

    // 10. Hand-off.
    HandOff what;
    what.installer = paths.installer;
    what.image_bundle = paths.image_bundle;
    what.data_folder = data_folder;
    what.download_folder = paths.download_folder;
    what.campaign_key = context.campaign_key;
    // Passed on as a function and not as a value, so the country is looked up only when the
    // command line is built.
    what.country = environment.country;
    // Ownership of all three moves along, because hand_off must close them before it deletes the
    // files; handles left open here would block that removal.
    hand_off(what, std::move(*installer), std::move(image), std::move(folders), sink);
}

}  // namespace nmb::win

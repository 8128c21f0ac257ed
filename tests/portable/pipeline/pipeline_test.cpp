/*
 * Checks the text, decisions and message order of an installer pipeline: command line quoting, CDN
 * lookup, derived paths and addresses, download progress and machine checks. Most tests are tables
 * of input and literal expected output, so a changed wording in the pipeline has to be changed
 * here as well. Network and time are replaced by small fakes: ScriptedLookup answers posts from a
 * list and records posts and pauses in order, while FakeProgress owns a clock that the test moves
 * by hand. ProgressReporter is the exception, as it is driven with the real clock and its own
 * thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pipeline/cdn_lookup.hpp"
#include "pipeline/check_stage.hpp"
#include "pipeline/command_line.hpp"
#include "pipeline/plan.hpp"
#include "pipeline/progress.hpp"
#include "pipeline/worker_message.hpp"

namespace nmb {
namespace {

constexpr char kCloud[] = "https://cloud.example";
constexpr char kDelegate[] = "https://delegate.example";
constexpr char kDefaultCdn[] = "https://cdn.example/downloads";

// Builds a fresh context for each call, so a test can clear a field without touching the others.
// The campaign key holds a blank and a slash so that form encoding shows in the lookup body.
RunContext Context() {
    RunContext context;
    context.pins.version = "16.0.3.1018";
    context.pins.hash = "3f9c2a7e51d84b06a9e3c1f27d5b8e40";
    context.pins.image = "Baklava64";
    // The pinned path carries a folder with a forward slash. The address uses such paths as they
    // are, but the local installer path is expected to keep just the file name after the slash.
    context.pins.installer = {"x64/Nimbra-Installer_16.0.3.1018_amd64_native.exe", std::string(64, 'a'), 1000};
    context.user_data_folder = "C:\\Users\\me\\AppData\\Local";
    context.campaign_key = "c a/b";
    return context;
}

// ---- Command line ------------------------------------------------------------

TEST(CommandLine, QuotingTable) {
    // Backslashes count only in front of a quote, the closing one included: n before a quote
    // inside the text become 2n+1, n at the end of a quoted argument become 2n. An empty argument
    // needs its pair of quotes, or it would vanish from the line.
    const std::pair<const char*, const char*> cases[] = {
        {"--from-micro", "--from-micro"},
        {"", "\"\""},
        {"--data-dir=C:\\Nimbra Data\\Nimbra_vanta", "\"--data-dir=C:\\Nimbra Data\\Nimbra_vanta\""},
        // A trailing backslash is doubled before the closing quote.
        {"--data-dir=C:\\My Data\\", "\"--data-dir=C:\\My Data\\\\\""},
        // Without a blank the argument stays as it is, trailing backslash and all.
        {"--data-dir=C:\\Data\\", "--data-dir=C:\\Data\\"},
        {"a\tb", "\"a\tb\""},
        {"a\nb", "\"a\nb\""},
        {"a\vb", "\"a\vb\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},           // one backslash before a quote: 3 then the quote
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},     // two backslashes before a quote: 5 then the quote
        {"a\\\\b c", "\"a\\\\b c\""},           // backslashes before another character stay
        {"x y\\\\", "\"x y\\\\\\\\\""},         // two at the end become four
    };
    for (const auto& [argument, quoted] : cases) {
        // The function appends, so each case needs its own empty line.
        std::string line;
        AppendQuotedArgument(line, argument);
        EXPECT_EQ(line, quoted) << argument;
    }
}

TEST(CommandLine, WholeLine) {
    // Both paths hold a blank, so each argument is quoted as a whole, option name included.
    // Country and campaign have none and stay bare.
    const auto args = InstallerArguments("C:\\Nimbra Data\\Nimbra_vanta", "C:\\Nimbra Data\\Baklava64_16.0.3.1018.exe",
                                         "US", "abc123");
    // The program path has no blank and is still expected in quotes, unlike the arguments.
    EXPECT_EQ(InstallerCommandLine("C:\\Users\\me\\AppData\\Local\\NimbraSetup\\setup.exe", args),
              "\"C:\\Users\\me\\AppData\\Local\\NimbraSetup\\setup.exe\" --from-micro "
              "\"--data-dir=C:\\Nimbra Data\\Nimbra_vanta\" "
              "\"--image-archive=C:\\Nimbra Data\\Baklava64_16.0.3.1018.exe\" --country=US --campaign-hash=abc123");
}

TEST(CommandLine, EmptyCountryAndCampaignLeaveThreeArguments) {
    const auto args = InstallerArguments("C:\\D", "C:\\B.exe", "", "");
    EXPECT_EQ(args, (std::vector<std::string>{"--from-micro", "--data-dir=C:\\D", "--image-archive=C:\\B.exe"}));
    // Country comes before campaign when both are given. With one of them empty, the other is the
    // last argument, which is why back() is enough here.
    EXPECT_EQ(InstallerArguments("C:\\D", "C:\\B.exe", "", "k").back(), "--campaign-hash=k");
    EXPECT_EQ(InstallerArguments("C:\\D", "C:\\B.exe", "CN", "").back(), "--country=CN");
}

// ---- CDN lookup ----------------------------------------------------------------

TEST(CdnLookup, Candidates) {
    using V = std::vector<std::string>;
    struct Case {
        // No host and a blank host are separate inputs, though both must give the two built-in
        // hosts.
        std::optional<std::string> host;
        V expected;
    };
    // A host that equals a built-in one after trimming blanks and closing slashes only decides
    // which of the two comes first. A different host becomes the sole candidate and keeps its
    // closing slash, because CdnLookupUrl strips it later.
    const Case cases[] = {
        {std::nullopt, V{kCloud, kDelegate}},
        {"", V{kCloud, kDelegate}},
        {" \t ", V{kCloud, kDelegate}},
        {"https://cloud.example//", V{kCloud, kDelegate}},
        {"https://delegate.example/", V{kDelegate, kCloud}},
        {" https://delegate.example ", V{kDelegate, kCloud}},
        {"https://other.example/", V{"https://other.example/"}},
        {"HTTPS://CLOUD.EXAMPLE", V{"HTTPS://CLOUD.EXAMPLE"}},  // compared exactly
    };
    for (const Case& c : cases) EXPECT_EQ(CdnCandidates(c.host, kCloud, kDelegate), c.expected) << c.host.value_or("-");
}

TEST(CdnLookup, BodyAndUrl) {
    // Form encoding turns the blank into a plus sign and the slash into %2f with lower-case hex.
    // The last field is sent even though its value is empty.
    EXPECT_EQ(CdnLookupBody(Context()),
              "player_version=16.0.3.1018&android_image=Baklava64&oem=vanta&campaign_hash=c+a%2fb&version_machine_id=");
    EXPECT_EQ(CdnLookupUrl("https://other.example//"), "https://other.example/emu_host/get_cdn_host");
}

TEST(CdnLookup, AnswerTable) {
    // An answer without a usable text falls back to the default instead of reporting an error,
    // whether the member is absent, blank, null or of another type, or the body is no JSON at all.
    // In the second row \n is a JSON escape inside a raw literal, so trimming has to happen after
    // the JSON is decoded.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"success":true,"cdn_base_path":"https://x.example/dl"})", "https://x.example/dl"},
        {R"({"cdn_base_path" : "  https://x.example/dl \n"})", "https://x.example/dl"},
        {R"({"success":true})", kDefaultCdn},
        {R"({"cdn_base_path":""})", kDefaultCdn},
        {R"({"cdn_base_path":"   "})", kDefaultCdn},
        {R"({"cdn_base_path":null})", kDefaultCdn},
        {R"({"cdn_base_path":true})", kDefaultCdn},
        {"<html>error</html>", kDefaultCdn},
        {"", kDefaultCdn},
    };
    for (const auto& [body, base] : cases) EXPECT_EQ(CdnBaseFromAnswer(body, kDefaultCdn), base) << body;
}

// A scripted cloud: each URL answers from its list in turn (an error text when
// the list starts with "!"), then fails.
struct ScriptedLookup {
    // The same URL may be listed several times; its entries are used up in the order given. The
    // order between different URLs has no effect.
    std::vector<std::pair<std::string, std::string>> script;  // url, "!error" | "status body"
    std::vector<std::string> events;                          // "post URL" and "pause MS"

    // The callbacks hold a pointer to this object, so it must stay alive and in place for as long
    // as the returned io is used.
    CdnLookupIo Io() {
        CdnLookupIo io;
        io.post = [this](std::string_view url, std::string_view body) -> std::expected<TransportReply, std::string> {
            events.push_back("post " + std::string(url));
            // The tests pass "form" as the body, so this proves that it reaches each attempt
            // unchanged.
            EXPECT_EQ(body, "form");
            for (auto it = script.begin(); it != script.end(); ++it) {
                if (it->first != url) continue;
                // Copied before the erase, which destroys the entry. The loop is left right
                // afterwards, so the invalidated iterator is not used again.
                std::string answer = it->second;
                script.erase(it);
                if (answer[0] == '!') return std::unexpected(answer.substr(1));
                // The first blank separates status and body: "500 {}" becomes status 500 with the
                // body "{}". Later blanks belong to the body.
                const std::size_t space = answer.find(' ');
                return TransportReply{static_cast<std::uint16_t>(std::stoi(answer.substr(0, space))),
                                      answer.substr(space + 1)};
            }
            return std::unexpected("connection refused");
        };
        // Only recorded, not slept, so the retry tests take no real time and can compare the
        // pauses exactly.
        io.pause = [this](std::uint32_t ms) { events.push_back("pause " + std::to_string(ms)); };
        return io;
    }
};

const std::string kCloudUrl = std::string(kCloud) + "/emu_host/get_cdn_host";
const std::string kDelegateUrl = std::string(kDelegate) + "/emu_host/get_cdn_host";

TEST(CdnLookup, AnswerSizeLimit) {
    const std::string url = "https://cloud.example/emu_host/get_cdn_host";
    // Padding with blanks reaches the limit without spoiling the answer, since JSON allows white
    // space after the value.
    const std::string member = R"({"cdn_base_path":"https://cdn.other/downloads"})";
    // Exactly the limit is read; one byte more is refused.
    const std::string at_limit = member + std::string(kCdnAnswerLimit - member.size(), ' ');
    auto read = CdnAnswerFrom(url, at_limit);
    // Stops the test here on an error, because reading the value of a failed result is undefined.
    ASSERT_TRUE(read);
    EXPECT_EQ(CdnBaseFromAnswer(*read, kDefaultCdn), "https://cdn.other/downloads");
    auto over = CdnAnswerFrom(url, at_limit + " ");
    ASSERT_FALSE(over);
    // The literals in the last check are split before the b because a hex escape takes in all hex
    // digits that follow, and b is one.
    EXPECT_EQ(over.error(), url + ": more than 65536 bytes");
    // Invalid UTF-8 is replaced, not refused.
    EXPECT_EQ(CdnAnswerFrom(url, "a\xff" "b").value(), "a\xEF\xBF\xBD" "b");
}

TEST(CdnLookup, CloudUnreachableThenDelegateAnswers) {
    ScriptedLookup cloud;
    // The cloud has no entry, so each post to it ends in "connection refused" and uses up an
    // attempt.
    cloud.script = {{kDelegateUrl, R"(200 {"cdn_base_path":"https://d.example/dl"})"}};
    const auto base = LookupCdnBase({kCloud, kDelegate}, "form", kDefaultCdn, cloud.Io());
    EXPECT_EQ(base, "https://d.example/dl");
    // Three posts need two pauses. Changing to the next host after the third failure happens
    // without a pause.
    EXPECT_EQ(cloud.events, (std::vector<std::string>{"post " + kCloudUrl, "pause 1000", "post " + kCloudUrl,
                                                      "pause 1000", "post " + kCloudUrl, "post " + kDelegateUrl}));
}

TEST(CdnLookup, AnAnswerWithoutTheMemberEndsTheLookup) {
    ScriptedLookup cloud;
    // The status alone decides whether an attempt succeeded. A 200 without the member is a final
    // answer that means the default, not a reason to try again.
    cloud.script = {{kCloudUrl, R"(200 {"success":true})"}};
    EXPECT_EQ(LookupCdnBase({kCloud, kDelegate}, "form", kDefaultCdn, cloud.Io()), kDefaultCdn);
    EXPECT_EQ(cloud.events, (std::vector<std::string>{"post " + kCloudUrl}));  // the delegate is not asked
}

TEST(CdnLookup, StatusOutside2xxIsAFailedAttempt) {
    ScriptedLookup cloud;
    // The 302 carries a base that must not be used, and it is not followed either. The 204 counts
    // as success here because any body that comes with a 2xx is read, whereas CheckMetadataStatus
    // refuses 204.
    cloud.script = {{kCloudUrl, "500 {}"}, {kCloudUrl, R"(302 {"cdn_base_path":"https://no.example"})"},
                    {kCloudUrl, R"(204 {"cdn_base_path":"https://yes.example"})"}};
    EXPECT_EQ(LookupCdnBase({kCloud, kDelegate}, "form", kDefaultCdn, cloud.Io()), "https://yes.example");
    // Three posts with two pauses between them; the delegate is not reached.
    EXPECT_EQ(cloud.events.size(), 5u);
}

TEST(CdnLookup, EverythingFailsGivesTheDefault) {
    // With an empty script each post is refused, which runs the lookup through its whole schedule:
    // 3 posts and 2 pauses for each of the two hosts, 10 events.
    ScriptedLookup cloud;
    EXPECT_EQ(LookupCdnBase({kCloud, kDelegate}, "form", kDefaultCdn, cloud.Io()), kDefaultCdn);
    // 3 attempts per candidate, pauses only after the first and second.
    EXPECT_EQ(cloud.events,
              (std::vector<std::string>{"post " + kCloudUrl, "pause 1000", "post " + kCloudUrl, "pause 1000",
                                        "post " + kCloudUrl, "post " + kDelegateUrl, "pause 1000",
                                        "post " + kDelegateUrl, "pause 1000", "post " + kDelegateUrl}));
}

// ---- Paths and addresses ---------------------------------------------------------

constexpr char kTemp[] = "C:\\Users\\me\\AppData\\Local\\Temp\\";

TEST(Plan, DerivedPaths) {
    const RunContext context = Context();
    PipelinePaths paths = DerivePipelinePaths(context, "D:\\Games\\Nimbra_vanta", kTemp).value();
    // The bundle goes into the parent of the data folder, under a name made of image and version.
    // It therefore lands on the drive the user picked, while the installer goes to the download
    // folder.
    EXPECT_EQ(paths.image_bundle, "D:\\Games\\Baklava64_16.0.3.1018.exe");
    // The temporary folder is passed too, but the application data folder wins as long as it is
    // set.
    EXPECT_EQ(paths.download_folder, "C:\\Users\\me\\AppData\\Local\\NimbraSetup");
    EXPECT_EQ(paths.installer,
              "C:\\Users\\me\\AppData\\Local\\NimbraSetup\\Nimbra-Installer_16.0.3.1018_amd64_native.exe");
    EXPECT_EQ(DerivePipelinePaths(context, "D:\\Nimbra_vanta", kTemp)->image_bundle, "D:\\Baklava64_16.0.3.1018.exe");
    // A root has no parent: the bundle goes into it.
    EXPECT_EQ(DerivePipelinePaths(context, "D:\\", kTemp)->image_bundle, "D:\\Baklava64_16.0.3.1018.exe");
}

TEST(Plan, DownloadFolderNeverRelative) {
    RunContext context = Context();
    context.user_data_folder.reset();
    // The temporary folder (as GetTempPathW gives it, with its closing backslash).
    auto paths = DerivePipelinePaths(context, "D:\\Nimbra_vanta", kTemp);
    ASSERT_TRUE(paths);
    // The closing backslash of the temporary folder must not be doubled when the subfolder is
    // added.
    EXPECT_EQ(paths->download_folder, "C:\\Users\\me\\AppData\\Local\\Temp\\NimbraSetup");
    EXPECT_EQ(paths->installer,
              "C:\\Users\\me\\AppData\\Local\\Temp\\NimbraSetup\\Nimbra-Installer_16.0.3.1018_amd64_native.exe");
    const char* kNoFolder =
        "no folder for the downloads: neither the local application data folder nor the temporary folder can be found";
    // A missing and an empty temporary folder are treated alike. Joining onto an empty text would
    // give a path relative to the current directory, so this has to be an error.
    for (const std::optional<std::string>& temp : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto none = DerivePipelinePaths(context, "D:\\Nimbra_vanta", temp);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error(), kNoFolder);
    }
}

TEST(Plan, WhatStaysInTheDownloadFolder) {
    const RunContext context = Context();
    const PipelinePaths paths = DerivePipelinePaths(context, "D:\\Games\\Nimbra_vanta", kTemp).value();
    // A name is kept when it equals, ignoring case, the installer's file name or that name with
    // .tmp added. The whole name has to match: a longer one such as the .tmp.old row is not kept,
    // nor is one without its extension. Windows looks for DLLs in a program's own folder, which is
    // why a leftover version.dll beside the installer matters.
    const std::pair<const char*, bool> cases[] = {
        {"Nimbra-Installer_16.0.3.1018_amd64_native.exe", true},
        {"Nimbra-Installer_16.0.3.1018_amd64_native.exe.tmp", true},
        {"NIMBRA-INSTALLER_16.0.3.1018_AMD64_NATIVE.EXE", true},
        {"version.dll", false},
        {"Nimbra-Installer_16.0.3.1018_amd64_native.exe.tmp.old", false},
        {"Nimbra-Installer_16.0.3.1018_amd64_native", false},
        {"Nimbra-Installer_16.0.3.1018_amd64_native.exe.dll", false},
        {"x64", false},
        {"Baklava64_16.0.3.1018.exe", false},  // the bundle lies beside the data folder, not here
    };
    for (const auto& [name, kept] : cases) EXPECT_EQ(KeptInDownloadFolder(paths, "D:\\Games\\Nimbra_vanta", name), kept) << name;

    // A data folder chosen inside the download folder, and the bundle beside it there.
    const std::string inside = "C:\\Users\\me\\AppData\\Local\\NimbraSetup\\data\\Nimbra_vanta";
    const PipelinePaths nested = DerivePipelinePaths(context, inside, kTemp).value();
    // What counts is the first folder below the download folder on the way to the data folder: for
    // NimbraSetup\data\Nimbra_vanta that is "data". The nested bundle lies under it as well, so
    // dropping "data" would take both.
    EXPECT_TRUE(KeptInDownloadFolder(nested, inside, "data"));
    EXPECT_TRUE(KeptInDownloadFolder(nested, inside, "DATA"));
    // Whole names are compared, so neither a shorter nor a longer name with the same beginning is
    // kept.
    EXPECT_FALSE(KeptInDownloadFolder(nested, inside, "dat"));
    EXPECT_FALSE(KeptInDownloadFolder(nested, inside, "data2"));
}

TEST(Plan, FileUrls) {
    const RunContext context = Context();
    // Both closing slashes of the base are reduced to one separator. Version and hash are folders
    // in the address, so another build gives another address.
    EXPECT_EQ(BuildFileUrl("https://cdn.example/downloads//", context, kMetadataRelativePath),
              "https://cdn.example/downloads/windows/vanta/16.0.3.1018/3f9c2a7e51d84b06a9e3c1f27d5b8e40/"
              "Android/metadata.txt");
    // On the server the image name is both folder and file, without a version. The local name adds
    // the version instead.
    EXPECT_EQ(ImageBundleRelativePath(context), "Android/Baklava64/Baklava64.exe");
}

TEST(Plan, MetadataAnswer) {
    // A partial answer (206) is accepted like a 200, but 204 is refused although it is a 2xx,
    // since it brings no document.
    EXPECT_TRUE(CheckMetadataStatus("u", 200));
    EXPECT_TRUE(CheckMetadataStatus("u", 206));
    EXPECT_EQ(CheckMetadataStatus("u", 404).error(), "u: HTTP 404");
    EXPECT_EQ(CheckMetadataStatus("u", 204).error(), "u: HTTP 204");

    // The limit itself is still accepted: 65536 bytes pass and 65537 do not.
    EXPECT_TRUE(MetadataDocumentFrom("u", std::string(65536, ' ')));
    EXPECT_EQ(MetadataDocumentFrom("u", std::string(65537, ' ')).error(), "u: more than 65536 bytes");
    // Stricter than the CDN answer, where invalid UTF-8 is replaced: here the document is refused.
    EXPECT_EQ(MetadataDocumentFrom("u", "{\"a\":\"\xff\"}").error(), "u: not UTF-8");
}

TEST(Plan, FinalCheckTexts) {
    EXPECT_EQ(ImageRecheckMismatch("C:\\b.exe", "ABCDEF", "abcdef"), std::nullopt);  // case ignored
    // The digest found comes first, the expected one second.
    EXPECT_EQ(ImageRecheckMismatch("C:\\b.exe", "00", "ff"),
              "C:\\b.exe: md5 00 after its download check; metadata.txt says ff");
    const PinnedFile pin{"x64/i.exe", std::string(64, 'a'), 10};
    EXPECT_EQ(InstallerRecheckMismatch("C:\\i.exe", 10, std::string(64, 'a'), pin), std::nullopt);
    // Unlike the image's md5, the installer's sha256 is compared exactly, so the same digest in
    // upper case is a mismatch. The value_or turns "no mismatch" into an empty text, which then
    // fails the comparison instead of throwing.
    EXPECT_EQ(InstallerRecheckMismatch("C:\\i.exe", 10, std::string(64, 'A'), pin).value_or(""),
              "C:\\i.exe: 10 bytes, sha256 " + std::string(64, 'A') + "; the pin is 10 bytes, " +
                  std::string(64, 'a'));
    // A wrong length is enough on its own, even with the right digest.
    EXPECT_TRUE(InstallerRecheckMismatch("C:\\i.exe", 11, std::string(64, 'a'), pin));
}

TEST(Plan, FailureReporting) {
    // The first member says whether the content was wrong after downloading, as opposed to the
    // download not finishing.
    const StageFailure ordinary{false, "u: 20 attempts without progress"};
    const StageFailure mismatch{true, "u: 3 downloads, none matching the expected length and digest"};
    EXPECT_EQ(LastDownloadErrorFor(ordinary), ordinary.text);
    // A mismatch is reported under this fixed text; its own detailed text is not passed on.
    EXPECT_EQ(LastDownloadErrorFor(mismatch), "File Corrupt");
    auto event = DownloadFailureStat(ordinary, 4096);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->event, "mi_download_failed");
    EXPECT_EQ(event->comment, ordinary.text);
    EXPECT_EQ(event->bytes_downloaded, "4096");
    EXPECT_FALSE(event->upload_log);
    EXPECT_EQ(DownloadFailureStat(ordinary, 0)->bytes_downloaded, "0");
    // A mismatch gives no event here, however many bytes were loaded.
    EXPECT_EQ(DownloadFailureStat(mismatch, 10), std::nullopt);
    EXPECT_TRUE(FromDownloadError({DownloadErrorKind::Mismatch, "x"}).mismatch);
    EXPECT_FALSE(FromDownloadError({DownloadErrorKind::Failure, "x"}).mismatch);
}

// ---- Progress --------------------------------------------------------------------

using Time = ProgressTracker::Time;
using Messages = std::vector<WorkerMessage>;

// Ties a tracker to a clock set by hand. The tracker sends nothing itself: each call returns the
// messages that are due, and they are gathered in sent in that order, so a test can compare the
// whole sequence at the end.
struct FakeProgress {
    Time now{std::chrono::hours(1)};
    ProgressTracker tracker;
    Messages sent;
    void advance(int ms) { now += std::chrono::milliseconds(ms); }
    void take(Messages messages) { sent.insert(sent.end(), messages.begin(), messages.end()); }
    void report(std::uint64_t done, std::uint64_t total) { take(tracker.Report(now, done, total)); }
    void poll() { take(tracker.Poll(now)); }
    void failed(std::optional<std::uint16_t> status) { take(tracker.AttemptFailed(now, status)); }
};

WorkerMessage P(std::uint64_t done, std::uint64_t total) { return WorkerMessage::Progress(done, total); }

TEST(Progress, ThrottledTo200MsWithTheFinalReportAlwaysSent) {
    FakeProgress p;
    // The two numbers are the bytes that other downloads contribute before and after this one.
    // Zero for both leaves the reports unchanged.
    p.tracker.StartJob(p.now, 0, 0);
    p.report(0, 1000);  // the first report goes out at once
    p.advance(100);
    p.report(100, 1000);  // 100 ms later: held back
    p.advance(99);
    p.report(200, 1000);  // 199 ms after the last one sent: held back
    p.advance(1);
    p.report(300, 1000);  // 200 ms: sent
    p.advance(10);
    // Only 10 ms after the last one sent, but done equals total, so the throttle does not apply.
    p.report(1000, 1000);  // final: always
    EXPECT_EQ(p.sent, (Messages{P(0, 1000), P(300, 1000), P(1000, 1000)}));
    EXPECT_EQ(p.tracker.last_position(), 1000u);
    // The held reports were replaced by later ones, and no attempt is open, so neither of the two
    // timers is running.
    EXPECT_EQ(p.tracker.NextWake(), std::nullopt);
}

TEST(Progress, AHeldBackReportGoesOutAtMost200MsLate) {
    FakeProgress p;
    p.tracker.StartJob(p.now, 0, 0);
    p.report(1, 3);
    p.advance(100);
    p.report(2, 3);  // held back: due 200 ms after the first
    // The window runs from the last report sent, not from the one held back: due at 200 ms with
    // the clock at 100 ms leaves 100 ms.
    EXPECT_EQ(p.tracker.NextWake(), p.now + std::chrono::milliseconds(100));
    p.advance(99);
    p.poll();
    EXPECT_EQ(p.sent, (Messages{P(1, 3)}));
    p.advance(1);
    p.poll();  // a burst followed by silence still shows the burst
    EXPECT_EQ(p.sent, (Messages{P(1, 3), P(2, 3)}));
    // Nothing is held any more, so a further poll must not repeat the last message.
    p.poll();
    p.advance(100);
    // Just 100 ms after the previous one, but sent because it is final.
    p.report(3, 3);
    EXPECT_EQ(p.sent, (Messages{P(1, 3), P(2, 3), P(3, 3)}));
    // A held report also goes out when the job ends some other way.
    p.tracker.StartJob(p.now, 0, 0);
    p.report(1, 10);
    p.advance(10);
    p.report(4, 10);
    p.take(p.tracker.EndJob());
    EXPECT_EQ(p.sent.back(), P(4, 10));
}

TEST(Progress, ANewJobReportsAtOnce) {
    FakeProgress p;
    p.tracker.StartJob(p.now, 0, 0);
    p.report(5, 10);
    p.tracker.StartJob(p.now, 0, 0);
    p.report(0, 0);  // unknown total: 0 == 0 counts as final, sent anyway
    p.advance(10);
    p.report(7, 0);
    EXPECT_EQ(p.sent, (Messages{P(5, 10), P(0, 0)}));
    // The position follows what was reported, not what was sent: the 7 was held back and still
    // counts.
    EXPECT_EQ(p.tracker.last_position(), 7u);
}

// The failure event of a download carries that download's own count: a job
// that fails before its first report has reported nothing yet.
TEST(Progress, ANewJobStartsFromZero) {
    FakeProgress p;
    p.tracker.StartJob(p.now, 0, 0);
    p.report(1500000, 1500000);
    EXPECT_EQ(p.tracker.last_position(), 1500000u);
    // The 1500000 bytes before this job shift the progress shown, but not the job's own position,
    // which starts at 0.
    p.tracker.StartJob(p.now, 1500000, 0);
    EXPECT_EQ(p.tracker.last_position(), 0u);
    p.report(4096, 8192);
    EXPECT_EQ(p.tracker.last_position(), 4096u);
}

// Both downloads make one progress: the image bundle's part counts the
// installer's pinned length in its total, the installer's part the image before it.
TEST(Progress, OneProgressOverBothDownloads) {
    FakeProgress p;
    p.tracker.StartJob(p.now, 0, 300);
    // An unknown total stays 0. Adding the 300 still to come would present 300 as the total of
    // both downloads.
    p.report(600, 0);      // a resumed image before its total is known
    p.advance(300);
    p.report(600, 1000);   // the first answer gives the image's total
    p.advance(300);
    p.report(1000, 1000);
    p.tracker.StartJob(p.now, 1000, 0);
    p.report(0, 300);      // the installer's first report: nothing new for the window
    p.advance(300);
    // Sent as 1000 + 300 of 300 + 1000, so the window reaches 1300 of 1300 once, at the very end.
    p.report(300, 300);
    EXPECT_EQ(p.sent, (Messages{P(600, 0), P(600, 1300), P(1000, 1300), P(1300, 1300)}));
}

TEST(Progress, WaitingIsToldWhenAnAttemptFailsOrNothingArrives) {
    struct Case {
        const char* name;
        // The status of the failed attempt, or nothing when no answer came. A 200 or 206 means the
        // server did answer and the connection broke off; the other statuses tried are blamed on
        // the server.
        std::optional<std::uint16_t> status;
        DownloadWait wait;
    } cases[] = {
        {"no answer", std::nullopt, DownloadWait::Connection},
        {"a body that broke off", 206, DownloadWait::Connection},
        {"a whole answer that broke off", 200, DownloadWait::Connection},
        {"service unavailable", 503, DownloadWait::Server},
        {"not found", 404, DownloadWait::Server},
        {"range not satisfiable", 416, DownloadWait::Server},
    };
    for (const Case& c : cases) {
        FakeProgress p;
        p.tracker.StartJob(p.now, 0, 0);
        p.tracker.AttemptStarted(p.now);
        // With both numbers 0 this goes out at once, so the waiting notice must be the second
        // message.
        p.report(0, 0);
        p.failed(c.status);
        p.advance(2000);
        p.tracker.AttemptStarted(p.now);
        p.failed(c.status);  // told once, not after every attempt
        EXPECT_EQ(p.sent, (Messages{P(0, 0), WorkerMessage::Waiting(c.wait)})) << c.name;
        // The silence timer belongs to an open attempt. A failure closes it, and the next
        // AttemptStarted opens it again.
        EXPECT_EQ(p.tracker.NextWake(), std::nullopt) << c.name;  // the backoff wait needs nothing
    }

    // A request open without a byte for three seconds, with bytes done or not.
    for (std::uint64_t done : {0, 4096}) {
        FakeProgress p;
        p.tracker.StartJob(p.now, 0, 0);
        p.report(done, 10000);
        p.advance(500);  // reading a resumed file into the digest does not count
        p.poll();
        EXPECT_EQ(p.tracker.NextWake(), std::nullopt);
        p.tracker.AttemptStarted(p.now);
        // Counted from the start of the attempt, not from the report 500 ms earlier.
        EXPECT_EQ(p.tracker.NextWake(), p.now + kNoDataWait);
        p.advance(2999);
        p.poll();
        EXPECT_EQ(p.sent, (Messages{P(done, 10000)})) << done;
        p.advance(1);
        p.poll();
        EXPECT_EQ(p.sent, (Messages{P(done, 10000), WorkerMessage::Waiting(DownloadWait::Connection)})) << done;
        // Bytes again: the report goes out at once, not throttled, and the wait is over.
        p.advance(10);
        p.report(done + 1, 10000);
        EXPECT_EQ(p.sent, (Messages{P(done, 10000), WorkerMessage::Waiting(DownloadWait::Connection),
                                    P(done + 1, 10000), WorkerMessage::Waiting(DownloadWait::None)}))
            << done;
        // New bytes restart the silence timer from this moment.
        EXPECT_EQ(p.tracker.NextWake(), p.now + kNoDataWait) << done;
    }

    // A burst, then silence: the burst's bytes first, then the waiting notice.
    FakeProgress p;
    p.tracker.StartJob(p.now, 0, 0);
    p.tracker.AttemptStarted(p.now);
    p.report(0, 12000);
    // Five reports within 50 ms of the first one sent: all are held back and each replaces the one
    // before, so just 5000 is left to go out.
    for (int i = 1; i <= 5; ++i) {
        p.advance(10);
        p.report(i * 1000, 12000);
    }
    // Jumps from one due time to the next, as the reporter's thread would: first to the end of the
    // 200 ms window, then to the end of the silence. The loop ends because the waiting notice is
    // given once and leaves nothing due.
    while (auto wake = p.tracker.NextWake()) {
        p.now = *wake;
        p.poll();
    }
    EXPECT_EQ(p.sent, (Messages{P(0, 12000), P(5000, 12000), WorkerMessage::Waiting(DownloadWait::Connection)}));
    // A server error after that is told as well; the same status again is not.
    p.failed(503);
    p.failed(503);
    EXPECT_EQ(p.sent.back(), WorkerMessage::Waiting(DownloadWait::Server));
    // Three messages from before plus one for the change from Connection to Server. The second 503
    // adds none.
    EXPECT_EQ(p.sent.size(), 4u);
}

// The reporter's own thread sends a held-back report while the worker is
// blocked, and the waiting notice while a request brings nothing.
TEST(ProgressReporter, SendsWhatFallsDueWhileTheWorkerIsBlocked) {
    // These are used by the callbacks and so are declared outside the inner block, which makes
    // them outlive the reporter.
    std::mutex mutex;
    std::condition_variable arrived;
    Messages sent;
    int started = 0;
    {
        ProgressReporter reporter({
            .now = [] { return ProgressReporter::Clock::now(); },
            .send =
                [&](WorkerMessage m) {
                    // Messages also arrive from the reporter's own thread, so the list is guarded.
                    std::lock_guard lock(mutex);
                    sent.push_back(m);
                    arrived.notify_all();
                },
            .download_started = [&] { ++started; },
        });
        auto wait_for = [&](std::size_t count) {
            std::unique_lock lock(mutex);
            // The condition is checked before waiting, so messages that came earlier are not
            // missed. The 60 seconds are just a ceiling for a slow machine; the notice is normally
            // due after about three.
            const bool got = arrived.wait_for(lock, std::chrono::seconds(60), [&] { return sent.size() >= count; });
            EXPECT_TRUE(got) << "saw " << sent.size() << " messages, waited for " << count;
        };
        reporter.StartJob(0, 0);
        reporter.AttemptStarted();
        reporter.Report(10, 100);
        reporter.Report(20, 100);  // within 200 ms of the first: held back, then sent by the thread
        // This thread makes no further calls to the reporter, so the held report and the waiting
        // notice can only come from the reporter's thread.
        wait_for(3);
        // Declared after the reporter, so it is released before the reporter is destroyed. A send
        // during its shutdown could otherwise wait forever for this lock.
        std::lock_guard lock(mutex);
        EXPECT_EQ(sent, (Messages{P(10, 100), P(20, 100), WorkerMessage::Waiting(DownloadWait::Connection)}));
    }
    EXPECT_EQ(started, 2);
}

// ---- Check stage -----------------------------------------------------------------

TEST(CheckStage, CpuLogShowsTheVerdictBeforeTheOverride) {
    // The second argument lets a machine without virtualization pass. The log line must still name
    // the verdict found before that, or the log would hide why a later step fails.
    const CpuStage stage = JudgeCpu({false, false, true}, true);
    EXPECT_EQ(stage.verdict, MachineVerdict::Ok);
    EXPECT_EQ(stage.log_line,
              "machine checks: CpuFacts { virt_firmware_enabled: false, hypervisor_present: false, sse42: true } -> "
              "VirtualizationOff");
    EXPECT_EQ(JudgeCpu({false, false, true}, false).verdict, MachineVerdict::VirtualizationOff);
}

constexpr std::uint64_t GiB = 1ull << 30;

TEST(CheckStage, ResourceOutcomes) {
    // With everything on one drive the need is 5 GiB plus this figure, about 6.4 GiB, which is
    // shown rounded up as 7. On separate drives the download drive needs just this figure, about
    // 1.4 GiB, shown as 2.
    const std::uint64_t need = 1'500'000'000;
    struct Case {
        const char* name;
        // In order: the data drive, the download drive, usable memory and installed memory in MB.
        // A drive can also be an error text, which is logged.
        ResourceFigures figures;
        bool memory_check;
        std::optional<WorkerMessage> stop;
        // Both can be false at once, although there is one stop message and the disk shortage
        // takes it.
        bool disk_passed, memory_passed;
        std::vector<std::string> log;
    };
    // The short rows miss their need by a single byte to fix the boundary. If either drive cannot
    // be read, the space check is skipped and counts as passed, even with 1 byte free on the
    // other. In the last row a memory reading of 0 MB passes as well.
    const Case cases[] = {
        {"all good", {DiskReport{"C:", 100 * GiB}, DiskReport{"C:", 100 * GiB}, 16000, 16384}, true, std::nullopt,
         true, true, {}},
        {"short on one drive",
         {DiskReport{"C:", 5 * GiB + need - 1}, DiskReport{"C:", 5 * GiB + need - 1}, 16000, 16384},
         true,
         WorkerMessage::NotEnoughSpace(7, "C:"),
         false,
         true,
         {"checks stopped the run (16384 MB installed, 16000 MB usable RAM): NotEnoughSpace { gb: 7, drive: \"C:\" }"}},
        {"short on the download drive",
         {DiskReport{"D:", 5 * GiB}, DiskReport{"C:", need - 1}, 16000, 0},
         true,
         WorkerMessage::NotEnoughSpace(2, "C:"),
         false,
         true,
         {"checks stopped the run (0 MB installed, 16000 MB usable RAM): NotEnoughSpace { gb: 2, drive: \"C:\" }"}},
        {"low memory", {DiskReport{"C:", 100 * GiB}, DiskReport{"C:", 100 * GiB}, 4000, 4096}, true,
         WorkerMessage::InsufficientRam(), true, false,
         {"checks stopped the run (4096 MB installed, 4000 MB usable RAM): InsufficientRam"}},
        {"shortage wins over memory", {DiskReport{"C:", 1}, DiskReport{"C:", 1}, 4000, 4096}, true,
         WorkerMessage::NotEnoughSpace(7, "C:"), false, false,
         {"checks stopped the run (4096 MB installed, 4000 MB usable RAM): NotEnoughSpace { gb: 7, drive: \"C:\" }"}},
        {"memory not checked", {DiskReport{"C:", 100 * GiB}, DiskReport{"C:", 100 * GiB}, 4000, 4096}, false,
         std::nullopt, true, true, {}},
        {"data drive unreadable: the space check is skipped",
         {std::unexpected("free space of Q:\\x: unreadable"), std::nullopt, 16000, 16384},
         true,
         std::nullopt,
         true,
         true,
         {"free space of Q:\\x: unreadable"}},
        {"download drive unreadable",
         {DiskReport{"D:", 1}, std::unexpected("free space of C:\\y: unreadable"), 0, 0},
         true,
         std::nullopt,
         true,
         true,
         {"free space of C:\\y: unreadable"}},
    };
    for (const Case& c : cases) {
        const ResourceStage stage = JudgeResources(need, c.figures, c.memory_check);
        EXPECT_EQ(stage.stop, c.stop) << c.name;
        EXPECT_EQ(stage.disk_passed, c.disk_passed) << c.name;
        EXPECT_EQ(stage.memory_passed, c.memory_passed) << c.name;
        // The failed queries go with the disk check, the stop line after the check events.
        std::vector<std::string> logged = stage.query_log;
        if (stage.stop) logged.push_back(stage.stop_log);
        EXPECT_EQ(logged, c.log) << c.name;
        // The stop line is filled exactly when there is a stop message.
        EXPECT_EQ(stage.stop_log.empty(), !stage.stop) << c.name;
    }
}

std::vector<std::string> Names(const std::vector<StatEvent>& events) {
    std::vector<std::string> names;
    for (const StatEvent& e : events) names.push_back(e.event);
    return names;
}

TEST(CheckStage, Events) {
    using V = std::vector<std::string>;
    // The first argument says whether memory was checked at all. The last two are memory passed
    // and disk passed, the reverse of the order in ResourceStage; both are bool, so the compiler
    // would not notice a swap.
    auto all = CheckStageStats(true, "10.0.19045.0", 16000, true, true);
    EXPECT_EQ(Names(all), (V{"mi_checks_os_passed", "mi_checks_ram_passed", "mi_checks_disk_space_passed",
                             "mi_checks_passed"}));
    EXPECT_EQ(all[0].arg1, "10.0.19045.0");
    EXPECT_EQ(all[1].arg1, "16000");
    // Skipping the memory check drops its event, but the closing mi_checks_passed is still sent.
    // After a failed check it is left out.
    EXPECT_EQ(Names(CheckStageStats(false, "", 4000, true, true)),
              (V{"mi_checks_os_passed", "mi_checks_disk_space_passed", "mi_checks_passed"}));
    EXPECT_EQ(Names(CheckStageStats(true, "", 4000, false, true)), (V{"mi_checks_os_passed", "mi_checks_disk_space_passed"}));
    EXPECT_EQ(Names(CheckStageStats(true, "", 16000, true, false)), (V{"mi_checks_os_passed", "mi_checks_ram_passed"}));
    for (const StatEvent& e : all) {
        EXPECT_EQ(e.install_mode, "fresh");
        EXPECT_FALSE(e.upload_log);
    }
}

TEST(WorkerMessage, Texts) {
    EXPECT_EQ(WorkerMessageText(WorkerMessage::Checked(MachineVerdict::NoSse42)), "Checked(NoSse42)");
    EXPECT_EQ(WorkerMessageText(WorkerMessage::Progress(1, 2)), "Progress { done: 1, total: 2 }");
    EXPECT_EQ(WorkerMessageText(WorkerMessage::InstallerExited(-1)), "InstallerExited(-1)");
    EXPECT_EQ(WorkerMessageText(WorkerMessage::InstallFailed(std::nullopt)), "InstallFailed(None)");
    EXPECT_EQ(WorkerMessageText(WorkerMessage::InstallFailed(5)), "InstallFailed(Some(5))");
    // Fixes the numeric value of the kind, so renumbering the enumeration fails here.
    EXPECT_EQ(static_cast<int>(WorkerMessageKind::InstallFailed), 13);
    EXPECT_EQ(WorkerMessageText(WorkerMessage::Waiting(DownloadWait::Server)), "Waiting(Server)");
    EXPECT_EQ(static_cast<int>(WorkerMessageKind::Waiting), 14);
}

}  // namespace
}  // namespace nmb

// The download engine's fault matrix over an in-memory server and file store.
#include "download/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "base/format.hpp"

namespace nmb {
namespace {

// A stand-in digest for the doubles: FNV-1a of the content, as hex.
std::string FakeDigest(std::string_view data) {
    // Only agreement matters here: the job's expected digest, the running digest and
    // MemoryFiles::matches all use this function, so equal content gives equal text.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
    return Format("{:#x}", h);
}

// Repeatable pseudo-random bytes. The same seed gives the same sequence, so a shorter result is a
// prefix of a longer one; a test that needs really different bytes must pass another seed.
// Unsigned arithmetic wraps by definition, which keeps the result the same on each platform.
std::string Content(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        // The top byte of the state is taken because the low bits of such a generator repeat after
        // very few steps.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// A response body over a string. A read returns at most `piece` bytes, so the tests decide how the
// transfer is divided, and 0 bytes means the end. With `error_at_end` the end is a read error
// instead.
class StringBody : public BodyReader {
public:
    StringBody(std::string data, std::size_t piece, bool error_at_end)
        : data_(std::move(data)), piece_(piece), error_at_end_(error_at_end) {}

    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
        // The error comes only once the data is used up, so the bytes before it reach the engine
        // first. With empty data the very first read fails.
        if (pos_ == data_.size() && error_at_end_) return std::unexpected(std::string("connection reset"));
        std::size_t n = std::min({buffer.size(), data_.size() - pos_, piece_});
        std::copy_n(data_.data() + pos_, n, buffer.data());
        pos_ += n;
        return n;
    }

private:
    std::string data_;
    std::size_t pos_ = 0;
    std::size_t piece_;
    bool error_at_end_;
};

// What the server does with one request.
struct Fault {
    // The meaning of `n` depends on the kind: bytes delivered for Drop and ReadError, the status
    // code for Status, the shift for WrongStart, bytes per read for Drip. The other kinds leave it
    // unused.
    enum Kind {
        Normal,        // 206 from the offset (416 past the end)
        IgnoreRange,   // 200 with the whole resource
        Status,        // a bare status (416, 500, 404 ...)
        Drop,          // 206, but the body ends after n bytes
        ReadError,     // 206, a read error after n bytes
        RequestError,  // the request itself fails
        NoTotal,       // 206 without a usable Content-Range
        Other,         // 206 from another resource (a changed file)
        WrongStart,    // 206 whose bytes (and Content-Range) start n bytes after the offset
        Drip,          // 206, n bytes per read, each read `seconds` after the one before
    };
    // Not explicit, and with a default for each argument, so that a script can be written as
    // nested braces such as {{Fault::Drop, 10'000}, {Fault::RequestError}}, and a plain Fault is a
    // normal answer.
    Fault(Kind kind = Normal, std::uint64_t n = 0, std::string other = {}, std::uint32_t seconds = 0)
        : kind(kind), n(n), other(std::move(other)), seconds(seconds) {}
    Kind kind;
    std::uint64_t n;
    std::string other;  // Other: the resource; RequestError: the error text when given
    std::uint32_t seconds;
};

// A body handed out a few bytes at a time, each read moving a clock on.
class DripBody : public BodyReader {
public:
    // The clock is not owned. It is the time the engine reads through its `now` hook, so it must
    // outlive the body.
    DripBody(std::string data, std::size_t per_read, std::chrono::seconds every, DownloadClock::time_point* clock)
        : data_(std::move(data)), per_read_(per_read), every_(every), clock_(clock) {}

    // Time moves before the bytes are handed out, as if the read had blocked that long; the engine
    // then sees the piece at the later time. The read that returns 0 at the end takes its time
    // too.
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
        *clock_ += every_;
        std::size_t n = std::min({buffer.size(), data_.size() - pos_, per_read_});
        std::copy_n(data_.data() + pos_, n, buffer.data());
        pos_ += n;
        return n;
    }

private:
    std::string data_;
    std::size_t pos_ = 0;
    std::size_t per_read_;
    std::chrono::seconds every_;
    DownloadClock::time_point* clock_;
};

// The server side of each test. One request uses up one entry of `script`; when the script is
// empty `always` applies, and without that the answer is normal. Scripts therefore list just the
// faults, and the request after the last one succeeds by itself.
class FakeServer : public RangeSource {
public:
    explicit FakeServer(std::string content) : content(std::move(content)) {}

    std::expected<RangeReply, std::string> get_range(std::string_view url, std::uint64_t offset) override {
        EXPECT_EQ(url, kUrl);
        // Noted before the fault is chosen, so that requests that fail count as well. The tests
        // read the whole course of a download from this list.
        offsets.push_back(offset);
        Fault fault;
        if (!script.empty()) {
            fault = script.front();
            script.pop_front();
        } else if (always) {
            fault = *always;
        }
        const std::string& data = fault.kind == Fault::Other ? fault.other : content;
        // Builds the answers that honour the offset. `keep` limits the bytes delivered while the
        // total still names the full resource, so a Drop looks like a connection that ended early,
        // not like a shorter file.
        auto ranged = [&](std::uint64_t keep, bool error) -> std::expected<RangeReply, std::string> {
            // An offset at or past the end has nothing to send and gives 416 without a total. This
            // holds for each fault that goes through here, so an oversized temporary file meets it
            // without any script.
            if (offset >= data.size()) return RangeReply{416, std::nullopt, body("")};
            std::uint64_t start = offset;
            // Limited to the size because substr throws for a start beyond the end. The shifted
            // start is also the one reported in the reply, which is how the engine can notice it.
            if (fault.kind == Fault::WrongStart) start = std::min<std::uint64_t>(offset + fault.n, data.size());
            std::string rest = data.substr(start, keep);
            std::optional<std::uint64_t> total = data.size();
            if (fault.kind == Fault::NoTotal) total.reset();
            std::unique_ptr<BodyReader> reader = std::make_unique<StringBody>(rest, piece, error);
            // A dripping body writes through `clock`, so a test must set its clock before it runs
            // a Drip fault; Run then hands the pointer to the server.
            if (fault.kind == Fault::Drip) {
                reader = std::make_unique<DripBody>(rest, fault.n, std::chrono::seconds(fault.seconds), clock);
            }
            return RangeReply{206, total, std::move(reader), start};
        };
        switch (fault.kind) {
            case Fault::Normal:
            case Fault::NoTotal:
            case Fault::WrongStart:
            case Fault::Drip:
            case Fault::Other: return ranged(std::string::npos, false);
            case Fault::Drop: return ranged(fault.n, false);
            case Fault::ReadError: return ranged(fault.n, true);
            case Fault::IgnoreRange: return RangeReply{200, data.size(), body(data)};
            case Fault::Status: return RangeReply{static_cast<std::uint16_t>(fault.n), std::nullopt, body("")};
            case Fault::RequestError:
                return std::unexpected(fault.other.empty() ? std::string("WinHttpSendRequest failed: os error 12029")
                                                           : fault.other);
        }
        // Each kind returns inside the switch; this line gives the function a result on the path
        // the compiler still sees after it.
        return std::unexpected(std::string("unreachable"));
    }

    std::unique_ptr<BodyReader> body(std::string data) { return std::make_unique<StringBody>(std::move(data), piece, false); }

    static constexpr const char* kUrl = "http://127.0.0.1/downloads/file.exe";
    std::string content;
    std::deque<Fault> script;
    std::optional<Fault> always;
    // 64 KiB, so the usual 150,000 bytes arrive in three pieces of 65,536, 65,536 and 18,928.
    // Several expected numbers below rest on this.
    std::size_t piece = 65536;
    std::vector<std::uint64_t> offsets;
    DownloadClock::time_point* clock = nullptr;  // moved on by dripping bodies
};

// What a path holds. The two flags separate a link that is seen by the check beforehand from one
// that shows up only when the file is opened, as if it had been put there in between.
struct Entry {
    std::string data;
    bool reparse = false;          // seen by refuse_reparse_point
    bool reparse_on_open = false;  // only seen once opened
};

// The disk side of each test: a map from path to content, error texts that make single operations
// fail, and records of what was done. Open files and digests refer back to this object instead of
// copying it, so a test can set an error first and look at the content afterwards. Assigning a new
// MemoryFiles clears content, errors and records together.
class MemoryFiles : public DownloadFiles {
public:
    // The running digest over what the engine feeds it, starting from the
    // file's content when it was made.
    class Digest : public RunningDigest {
    public:
        // Keeps its own copy of the bytes. What the engine feeds and what the file really holds
        // can therefore differ, which the short-write cases depend on.
        Digest(MemoryFiles& owner, std::string path, std::string fed)
            : owner_(owner), path_(std::move(path)), fed_(std::move(fed)) {}
        std::expected<void, std::string> update(std::span<const std::uint8_t> bytes) override {
            if (owner_.update_error) return std::unexpected(*owner_.update_error);
            fed_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return {};
        }
        // Notes the path in the same `checked` list and obeys the same `match_error` as
        // MemoryFiles::matches, so a test need not know which of the two ways the engine used to
        // judge the content.
        std::expected<std::string, std::string> current() override {
            owner_.checked.push_back(path_);
            if (owner_.match_error) return std::unexpected(*owner_.match_error);
            return FakeDigest(fed_);
        }

    private:
        MemoryFiles& owner_;
        std::string path_;
        std::string fed_;
    };

    class File : public DownloadFile {
    public:
        File(MemoryFiles& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
        std::expected<void, std::string> cut() override {
            // Counted before the error, so a cut that fails is still seen as tried.
            ++owner_.cuts;
            if (owner_.cut_error) return std::unexpected(std::string("disk on fire"));
            owner_.entries[path_].data.clear();
            return {};
        }
        std::expected<void, std::string> append(std::span<const std::uint8_t> bytes) override {
            std::string& data = owner_.entries[path_].data;
            // A full disk refuses the piece as a whole and leaves the file as it was, unlike
            // `fail_write_after`, which stores the part that fits.
            if (owner_.write_limit && data.size() + bytes.size() > *owner_.write_limit) {
                return std::unexpected(std::string("There is not enough space on the disk. (os error 112)"));
            }
            // One count is used up per write, so 1 damages a single piece and a large number
            // damages each one. The piece must not be empty, as a byte is taken off its end.
            if (owner_.short_writes > 0) {
                // The write claims success but stores one byte less.
                --owner_.short_writes;
                bytes = bytes.first(bytes.size() - 1);
            }
            // The limit must not lie below the current size, since the part to store is their
            // difference. With 100,000 and one piece of 65,536 already there, 34,464 bytes of the
            // second piece are stored before the error.
            if (owner_.fail_write_after && data.size() + bytes.size() > *owner_.fail_write_after) {
                // Part of the piece reaches the disk before the error.
                data.append(reinterpret_cast<const char*>(bytes.data()), *owner_.fail_write_after - data.size());
                return std::unexpected(std::string("The request could not be performed because of an I/O device "
                                                   "error. (os error 1117)"));
            }
            data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return {};
        }
        // The only place where `bytes_reread` grows. A test can thus tell whether the engine read
        // a temporary file back once, or again at the end of the pass.
        std::expected<std::unique_ptr<RunningDigest>, std::string> digest_content(DigestKind kind) override {
            EXPECT_EQ(kind, owner_.expected_kind);
            const std::string& data = owner_.entries[path_].data;
            owner_.bytes_reread += data.size();
            return std::make_unique<Digest>(owner_, path_, data);
        }
        // Closing is the destruction of this object. The engine has to let go of it before it
        // checks by path or removes the file, or the expectations on `open_files` in matches and
        // remove fail.
        ~File() override { owner_.open_files.erase(path_); }

    private:
        MemoryFiles& owner_;
        std::string path_;
    };

    std::expected<void, std::string> prepare_folder(std::string_view folder) override {
        if (folder_error) return std::unexpected(*folder_error);
        folders.push_back(std::string(folder));
        return {};
    }
    std::expected<void, std::string> refuse_reparse_point(std::string_view path) override {
        auto it = entries.find(std::string(path));
        if (it != entries.end() && it->second.reparse) {
            return std::unexpected(Format("{} is a junction or symbolic link; refusing to act through it", path));
        }
        return {};
    }
    // No value means that there is no such file; an empty file gives 0. The engine has to keep the
    // two apart.
    std::optional<std::uint64_t> existing_size(std::string_view path) override {
        auto it = entries.find(std::string(path));
        if (it == entries.end()) return std::nullopt;
        return it->second.data.size();
    }
    // Judges the content now stored under the path, independent of any running digest. The entry
    // must exist: `at` throws otherwise.
    std::expected<bool, std::string> matches(std::string_view path, DigestKind kind, std::string_view digest) override {
        EXPECT_EQ(kind, expected_kind);
        EXPECT_FALSE(open_files.contains(std::string(path))) << "checked while still open";
        checked.push_back(std::string(path));
        if (match_error) return std::unexpected(*match_error);
        return FakeDigest(entries.at(std::string(path)).data) == digest;
    }
    std::expected<void, std::string> remove(std::string_view path) override {
        EXPECT_FALSE(open_files.contains(std::string(path))) << "removed while still open";
        // Noted before the error is returned, so `removed` lists attempts, not successes.
        removed.push_back(std::string(path));
        if (remove_error) return std::unexpected(*remove_error);
        if (!entries.erase(std::string(path))) return std::unexpected(Format("{}: not found", path));
        return {};
    }
    std::expected<void, std::string> move(std::string_view from, std::string_view to) override {
        if (move_error) return std::unexpected(*move_error);
        // Extracting the node takes the source name away and the assignment replaces whatever was
        // at the target, so a finished move leaves a single entry.
        auto node = entries.extract(std::string(from));
        if (node.empty()) return std::unexpected(Format("{}: not found", from));
        entries[std::string(to)] = std::move(node.mapped());
        return {};
    }
    // Three outcomes: no value when the path is a plain file or absent, the reason when a foreign
    // name was found and removed, and an error when it could not be removed.
    std::expected<std::optional<std::string>, std::string> remove_if_foreign(std::string_view path) override {
        auto it = foreign.find(std::string(path));
        if (it == foreign.end()) return std::nullopt;
        if (remove_error) return std::unexpected(*remove_error);
        removed.push_back(it->first);
        entries.erase(it->first);
        // Copied before the erase, which ends the life of the entry that `it` points to.
        std::string reason = it->second;
        foreign.erase(it);
        return reason;
    }
    std::expected<Opened, std::string> open_temporary(std::string_view path) override {
        ++opens;
        if (open_error) return std::unexpected(*open_error);
        // Indexing creates the entry if it is missing, just as opening for writing creates an
        // empty file. The size returned below is then 0 and the download starts at the beginning.
        Entry& entry = entries[std::string(path)];
        if (entry.reparse_on_open) {
            return std::unexpected(Format("{} is a junction or symbolic link; refusing to write through it", path));
        }
        open_files.insert(std::string(path));
        return Opened{std::make_unique<File>(*this, std::string(path)), entry.data.size()};
    }

    // Public so that a test can lay out the disk before a run and compare it afterwards without
    // going through the interface under test.
    std::map<std::string, Entry> entries;
    std::map<std::string, std::string> foreign;  // paths that are not plain files of their own, and why
    std::set<std::string> open_files;
    std::vector<std::string> folders, checked, removed;
    // Each text, when set, makes its operation fail with it on every call until the test resets
    // it.
    std::optional<std::string> folder_error, match_error, remove_error, move_error, open_error, update_error;
    std::optional<std::size_t> write_limit, fail_write_after;
    int short_writes = 0;
    std::uint64_t bytes_reread = 0;  // read back from a temporary file into a digest
    bool cut_error = false;
    int cuts = 0;
    int opens = 0;
    DigestKind expected_kind = DigestKind::Sha256;
};

constexpr const char* kDestination = "C:\\Data\\file.exe";
constexpr const char* kTemporary = "C:\\Data\\file.exe.tmp";

// Ties the engine to the two doubles and records what it tells its hooks. The records grow over
// several runs within a test, so a test that runs more than once clears those it compares.
class DownloadTest : public ::testing::Test {
protected:
    DownloadTest() : server(Content(150'000)) {}

    // The expected length and digest are taken from the server's content at this moment. A test
    // that wants another resource must change the content before the call; one that wants a
    // mismatch changes it afterwards.
    DownloadJob Job(bool with_length = true) {
        DownloadJob job;
        job.url = FakeServer::kUrl;
        job.destination = kDestination;
        if (with_length) job.expected.length = server.content.size();
        job.expected.kind = DigestKind::Sha256;
        job.expected.digest = FakeDigest(server.content);
        return job;
    }

    std::expected<void, DownloadError> Run(const DownloadJob& job) {
        DownloadHooks hooks;
        hooks.progress = [this](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); };
        // The wait is recorded and not carried out, so tests with twenty attempts and their
        // growing pauses still end at once.
        hooks.sleep = [this](std::uint32_t s) { sleeps.push_back(s); };
        hooks.log = [this](std::string_view line) { log.emplace_back(line); };
        // Without a clock the `now` hook stays unset and the minimum-rate rule is off. With one,
        // server and engine share the same time, which moves only when a dripping body is read.
        if (clock) {
            server.clock = &*clock;
            hooks.now = [this] { return *clock; };
        }
        hooks.attempt.started = [this] { attempts.emplace_back("start"); };
        hooks.attempt.failed = [this](std::optional<std::uint16_t> status) {
            attempts.push_back(status ? Format("failed {}", *status) : std::string("failed, no answer"));
        };
        return RunDownload(server, files, job, hooks);
    }

    bool Has(const char* path) const { return files.entries.contains(path); }
    const std::string& Data(const char* path) { return files.entries.at(path).data; }

    void ExpectDelivered() {
        ASSERT_TRUE(Has(kDestination));
        // Compared inside EXPECT_TRUE so that a failure does not print both 150,000-byte strings.
        // The ASSERT above it leaves just this helper, not the test that called it.
        EXPECT_TRUE(Data(kDestination) == server.content) << "destination differs from the resource";
        EXPECT_FALSE(Has(kTemporary));
    }

    FakeServer server;
    MemoryFiles files;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::vector<std::uint32_t> sleeps;
    std::vector<std::string> log;
    std::optional<DownloadClock::time_point> clock;  // set: the minimum-rate rule applies
    std::vector<std::string> attempts;
};

// The wait doubles from 1 s, and the sixth step still gives 32 before the later ones settle at 30.
// Tests further down expect this 32 as well.
TEST(DownloadRules, TemporaryPathAndBackoff) {
    EXPECT_EQ(TemporaryPath("C:\\x\\X.exe"), "C:\\x\\X.exe.tmp");
    std::vector<std::uint32_t> waits;
    for (std::uint32_t n = 0; n < 9; ++n) waits.push_back(BackoffSeconds(n));
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{1, 2, 4, 8, 16, 32, 30, 30, 30}));
}

TEST_F(DownloadTest, FreshDownloadStreamsIntoTheTemporaryFileAndMovesIt) {
    ASSERT_TRUE(Run(Job()));
    ExpectDelivered();
    EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(files.folders, (std::vector<std::string>{"C:\\Data"}));
    EXPECT_EQ(log, (std::vector<std::string>{
                       "fetching \"http://127.0.0.1/downloads/file.exe\" -> \"C:\\\\Data\\\\file.exe\""}));
    // One report at the start, then one per 64 KiB piece.
    EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                            {0, 150000}, {65536, 150000}, {131072, 150000}, {150000, 150000}}));
    EXPECT_TRUE(sleeps.empty());
}

// A destination of the right content ends the job before the temporary file is even opened, so a
// repeated run costs one check and no traffic.
TEST_F(DownloadTest, MatchingDestinationMakesNoRequest) {
    files.entries[kDestination].data = server.content;
    ASSERT_TRUE(Run(Job()));
    ExpectDelivered();
    EXPECT_TRUE(server.offsets.empty());
    EXPECT_EQ(files.opens, 0);
}

TEST_F(DownloadTest, MatchingDestinationRemovesALeftoverTemporaryFile) {
    // A run that ended after the move but before cleaning up, or a copy of an
    // older partial file: either way the finished run leaves no .tmp behind.
    for (const std::string& leftover : {server.content.substr(0, 70'000), std::string(), server.content}) {
        SCOPED_TRACE(leftover.size());
        files = MemoryFiles();
        files.entries[kDestination].data = server.content;
        files.entries[kTemporary].data = leftover;
        ASSERT_TRUE(Run(Job()));
        ExpectDelivered();
        // The leftover is removed even in the case where it is a complete copy: the destination is
        // already right, so there is nothing to move.
        EXPECT_EQ(files.removed, (std::vector<std::string>{kTemporary}));
        EXPECT_TRUE(server.offsets.empty());
        EXPECT_EQ(files.opens, 0);
    }
    // A leftover that cannot be removed fails the job with the removal text.
    files = MemoryFiles();
    files.entries[kDestination].data = server.content;
    files.entries[kTemporary].data = "partial";
    files.remove_error = "C:\\Data\\file.exe.tmp: Access is denied. (os error 5)";
    auto result = Run(Job());
    ASSERT_FALSE(result);
    // The text of the file layer reaches the caller unchanged, although the destination itself was
    // fine.
    EXPECT_EQ(result.error(), (DownloadError{DownloadErrorKind::Failure, *files.remove_error}));
}

// The two old files fail in different ways: one is a byte shorter, the other has the right length
// and wrong bytes, which only the digest can tell.
TEST_F(DownloadTest, DestinationThatDoesNotMatchIsReplaced) {
    const std::string wrong_length = server.content.substr(1);
    const std::string wrong_bytes = Content(server.content.size(), 9);
    for (const std::string* old : {&wrong_length, &wrong_bytes}) {
        files = MemoryFiles();
        server.offsets.clear();
        files.entries[kDestination].data = *old;
        ASSERT_TRUE(Run(Job()));
        ExpectDelivered();
        EXPECT_EQ(files.removed, (std::vector<std::string>{kDestination}));
        EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{0}));
    }
}

TEST_F(DownloadTest, CompleteMatchingTemporaryFileIsMovedWithoutARequest) {
    files.entries[kTemporary].data = server.content;
    ASSERT_TRUE(Run(Job()));
    ExpectDelivered();
    EXPECT_TRUE(server.offsets.empty());
}

TEST_F(DownloadTest, FullLengthTemporaryFileWithWrongBytesIsCutAndFetchedAnew) {
    // Another seed at the same length, so the size suggests a complete file and the digest has to
    // refute it.
    files.entries[kTemporary].data = Content(server.content.size(), 5);
    ASSERT_TRUE(Run(Job()));
    ExpectDelivered();
    EXPECT_EQ(files.checked.front(), kTemporary);
    EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{0}));
    ASSERT_FALSE(progress.empty());
    // The first report is already 0. Had the size of the bad file been reported before its check,
    // the progress would have started at 150,000 and then dropped back.
    EXPECT_EQ(progress.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 150000}));
}

TEST_F(DownloadTest, PartialTemporaryFileIsResumedFromItsSize) {
    files.entries[kTemporary].data = server.content.substr(0, 70'000);
    ASSERT_TRUE(Run(Job()));
    ExpectDelivered();
    EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{70'000}));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), (std::pair<std::uint64_t, std::uint64_t>{70'000, 150'000}));
}

TEST_F(DownloadTest, WhateverAKillLeftIsResumedAndReadOnlyOnce) {
    // A run killed at any point leaves a prefix of the file as the .tmp (or all
    // of it, not yet moved). The next run reads that part once, into the digest
    // it goes on feeding, and asks only for the rest.
    const std::uint64_t n = server.content.size();
    for (bool with_length : {true, false}) {
        // The sizes lie around the limits that matter: nothing, a single byte, one byte on each
        // side of a 64 KiB piece, one byte missing and nothing missing.
        for (std::uint64_t kept : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{65'535}, std::uint64_t{65'536},
                                   std::uint64_t{65'537}, n - 1, n}) {
            SCOPED_TRACE(Format("kept {} with length {}", kept, with_length ? "yes" : "no"));
            files = MemoryFiles();
            server.offsets.clear();
            files.entries[kTemporary].data = server.content.substr(0, kept);
            ASSERT_TRUE(Run(Job(with_length)));
            ExpectDelivered();
            // A complete file needs no request at all. Without an expected length it is the digest
            // alone that shows it to be complete.
            EXPECT_EQ(server.offsets, kept == n ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{kept});
            // Equal to `kept` and not more: the end of the pass uses the running digest and does
            // not read the file back. One open shows that checking and resuming share the same
            // handle.
            EXPECT_EQ(files.bytes_reread, kept);
            EXPECT_EQ(files.opens, 1);
        }
    }
}

TEST_F(DownloadTest, ResumedPartThatIsDamagedFailsItsPass) {
    // The part already on disk is hashed as it is, not as it should be.
    for (bool with_length : {true, false}) {
        SCOPED_TRACE(with_length);
        files = MemoryFiles();
        server.offsets.clear();
        std::string damaged = server.content.substr(0, 70'000);
        // Flips one bit and keeps the length, so that nothing but the digest over the resumed part
        // can notice it.
        damaged[10] ^= 0x20;
        files.entries[kTemporary].data = damaged;
        ASSERT_TRUE(Run(Job(with_length)));
        ExpectDelivered();
        // The first pass trusts the 70,000 bytes and asks for the rest; its digest fails, the file
        // is removed, and the second pass asks from 0.
        EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{70'000, 0}));
        EXPECT_EQ(files.removed, (std::vector<std::string>{kTemporary}));
    }
}

TEST_F(DownloadTest, PassIsNoMatchWhenTheFileHoldsOtherBytesThanTheDigestSaw) {
    struct Case {
        const char* name;
        bool with_length;
        int short_writes;
        std::vector<std::uint64_t> offsets;
        bool delivered;
    } cases[] = {
        // One write stores a byte less than it was given and says nothing: the
        // digest of the pieces matches, the file does not, the pass starts over.
        {"one short write", true, 1, {0, 0}, true},
        {"one short write, no expected length", false, 1, {0, 0}, true},
        {"short writes in every pass", true, 1000, {0, 0, 0}, false},
        {"short writes in every pass, no expected length", false, 1000, {0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files = MemoryFiles();
        server.offsets.clear();
        // A count of 1000 exceeds the number of writes in three passes of three pieces each, so no
        // pass gets through undamaged.
        files.short_writes = c.short_writes;
        auto result = Run(Job(c.with_length));
        EXPECT_EQ(server.offsets, c.offsets);
        // Each failed pass removes its temporary file, while a good one moves it. Two passes with
        // delivery thus mean one removal, and three without it mean three.
        EXPECT_EQ(files.removed, std::vector<std::string>(c.offsets.size() - (c.delivered ? 1 : 0), kTemporary));
        if (c.delivered) {
            ASSERT_TRUE(result) << result.error().text;
            ExpectDelivered();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, DownloadErrorKind::Mismatch);
            EXPECT_FALSE(Has(kDestination));
            EXPECT_FALSE(Has(kTemporary));
        }
    }
}

TEST_F(DownloadTest, WriteAndDigestErrorsEndTheJobAndTheNextRunResumes) {
    struct Case {
        const char* name;
        std::function<void(MemoryFiles&)> arrange;
        std::string text;
        std::uint64_t kept;  // what stays in the .tmp
    } cases[] = {
        // Part of the piece reaches the disk before the error; the digest never saw it.
        {"write error", [](MemoryFiles& f) { f.fail_write_after = 100'000; },
         "C:\\Data\\file.exe.tmp: The request could not be performed because of an I/O device error. (os error 1117)",
         100'000},
        {"digest error", [](MemoryFiles& f) { f.update_error = "BCryptHashData failed: NTSTATUS 0xc000000d"; },
         "C:\\Data\\file.exe.tmp: BCryptHashData failed: NTSTATUS 0xc000000d", 65'536},
    };
    // Each case runs twice, first with the error and then without it, to show that a failed job
    // leaves a temporary file the next run can build on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files = MemoryFiles();
        server.offsets.clear();
        c.arrange(files);
        auto result = Run(Job());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (DownloadError{DownloadErrorKind::Failure, c.text}));
        EXPECT_FALSE(Has(kDestination));
        // An error ends the job at once; the incomplete content is not judged, so it cannot be
        // taken for a mismatch and removed.
        EXPECT_TRUE(files.checked.empty());
        ASSERT_TRUE(Has(kTemporary));
        // The digest case keeps 65,536 bytes, the whole first piece: a piece is written before it
        // is hashed, so the file can be ahead of the digest but the bytes in it are still a true
        // prefix.
        EXPECT_EQ(Data(kTemporary), server.content.substr(0, c.kept));

        // The next run takes what is there as it is.
        files.fail_write_after.reset();
        // The errors are lifted but the content stays. The new run hashes what is on disk, so the
        // bytes the old digest missed are included.
        files.update_error.reset();
        server.offsets.clear();
        ASSERT_TRUE(Run(Job()));
        ExpectDelivered();
        EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{c.kept}));
    }
}

TEST_F(DownloadTest, InterruptedTransfersResumeWhereTheyStopped) {
    // Four different interruptions bring the offset to 10,000, then 10,001, leave it there, then
    // bring it to 110,001. The script is then empty and the fifth request delivers the last 39,999
    // bytes.
    server.script = {{Fault::Drop, 10'000}, {Fault::ReadError, 1}, {Fault::RequestError}, {Fault::Drop, 100'000}};
    ASSERT_TRUE(Run(Job()));
    ExpectDelivered();
    EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{0, 10'000, 10'001, 10'001, 110'001}));
    // Attempts that moved the offset keep the count (0, so 1 s); the failed
    // request raises it to 1 (2 s), and the progress after it keeps it there.
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{1, 1, 2, 2}));
}

TEST_F(DownloadTest, ServerIgnoringTheRangeRestartsTheFileFromTheStart) {
    files.entries[kTemporary].data = server.content.substr(0, 50'000);
    server.script = {{Fault::IgnoreRange}};
    ASSERT_TRUE(Run(Job()));
    ExpectDelivered();
    // One request is enough: the answer already carries the whole resource, so after the cut its
    // body is written from the start. Appending it to the 50,000 bytes instead would give a file
    // of 200,000.
    EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{50'000}));
    EXPECT_EQ(files.cuts, 1);
}

TEST_F(DownloadTest, RangeNotSatisfiableResetsAndAsksFromZero) {
    files.entries[kTemporary].data = server.content.substr(0, 50'000);
    server.script = {{Fault::Status, 416}};
    ASSERT_TRUE(Run(Job()));
    ExpectDelivered();
    // A 416 says that the offset does not fit the resource, so the kept bytes are given up. Unlike
    // the ignored range, this answer has no content to use, which is why a second request is
    // needed.
    EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{50'000, 0}));
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{2}));  // back at 0 is no progress
}

TEST_F(DownloadTest, OneByteTooManyEndsEachPassAsOverlongAndTheJobAsMismatch) {
    // Made before the content grows, so the job expects 150,000 bytes while the server sends
    // 150,001.
    DownloadJob job = Job();
    server.content += 'x';
    auto result = Run(job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (DownloadError{DownloadErrorKind::Mismatch,
                                             "http://127.0.0.1/downloads/file.exe: 3 downloads, none matching the "
                                             "expected length and digest"}));
    EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_EQ(files.removed, (std::vector<std::string>(3, kTemporary)));
    EXPECT_FALSE(Has(kTemporary));
    EXPECT_FALSE(Has(kDestination));
    EXPECT_TRUE(files.checked.empty());  // an overlong pass is never checked
    // A new pass after a bad one starts without a pause; pauses belong to attempts that stalled,
    // not to content that was wrong.
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(DownloadTest, ContentThatNeverMatchesIsFetchedThreeTimesThenMismatch) {
    DownloadJob job = Job();
    // The length stays right, so each pass runs to its end and is judged by the digest: three
    // entries in `checked`, where the overlong passes had none.
    job.expected.digest = FakeDigest("something else");
    auto result = Run(job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DownloadErrorKind::Mismatch);
    EXPECT_EQ(files.checked, (std::vector<std::string>(3, kTemporary)));
    EXPECT_FALSE(Has(kTemporary));
    EXPECT_FALSE(Has(kDestination));
}

TEST_F(DownloadTest, SecondPassStartsFromAnEmptyFileAfterAMismatch) {
    // Another resource of the same length, so the first pass looks complete and fails on its
    // digest. The script is then empty and the second pass gets the right content.
    server.script = {{Fault::Other, 0, Content(150'000, 3)}};
    ASSERT_TRUE(Run(Job()));
    ExpectDelivered();
    EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(files.opens, 2);
}

TEST_F(DownloadTest, TwentyAttemptsWithoutProgressFailTheJobAndKeepTheFile) {
    files.entries[kTemporary].data = server.content.substr(0, 1000);
    // The last two are answers with status 206 that bring no byte. They count like a refused
    // request: progress is measured by the file's size, not by the status.
    for (auto fault : {Fault{Fault::Status, 500}, Fault{Fault::Status, 404}, Fault{Fault::RequestError},
                       Fault{Fault::Drop, 0}, Fault{Fault::ReadError, 0}}) {
        SCOPED_TRACE(static_cast<int>(fault.kind));
        server.offsets.clear();
        sleeps.clear();
        server.always = fault;
        auto result = Run(Job());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (DownloadError{DownloadErrorKind::Failure,
                                                 "http://127.0.0.1/downloads/file.exe: 20 attempts without progress"}));
        EXPECT_EQ(server.offsets.size(), 20u);
        // Nineteen waits for twenty attempts, since none follows the last one. The series starts
        // at 2 because the count has already risen to 1 when the first wait is chosen.
        EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{2, 4, 8, 16, 32, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
                                                      30, 30}));
        // The temporary file survives giving up, and each round of this loop goes on with the same
        // 1,000 bytes.
        EXPECT_EQ(Data(kTemporary), server.content.substr(0, 1000));
    }
}

TEST_F(DownloadTest, AttemptsThatAddEvenOneByteDoNotCount) {
    // Forty bytes, one per request, need forty attempts. That is twice the limit for attempts
    // without progress, so the job succeeds only if these do not count. Each of the 39 waits in
    // between stays at 1 s.
    server.content = Content(40);
    server.always = Fault{Fault::Drop, 1};
    ASSERT_TRUE(Run(Job()));
    ExpectDelivered();
    EXPECT_EQ(server.offsets.size(), 40u);
    EXPECT_EQ(sleeps, std::vector<std::uint32_t>(39, 1));
}

TEST_F(DownloadTest, StalledCountSurvivesProgressWithinThePass) {
    // Ten failures, one byte of progress, ten more failures: the count is 19
    // and the next failure ends the job.
    files.entries[kTemporary].data = server.content.substr(0, 10);
    for (int i = 0; i < 10; ++i) server.script.push_back({Fault::Status, 503});
    server.script.push_back({Fault::Drop, 1});
    for (int i = 0; i < 10; ++i) server.script.push_back({Fault::Status, 503});
    server.always = Fault{Fault::Status, 503};
    auto result = Run(Job());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "http://127.0.0.1/downloads/file.exe: 20 attempts without progress");
    // Ten failures, one attempt that adds a byte, and ten more failures, the last being the
    // twentieth. If progress set the count back to 0, twenty further failures would be needed and
    // the list would show 31 requests.
    EXPECT_EQ(server.offsets.size(), 21u);
    EXPECT_EQ(Data(kTemporary).size(), 11u);
}

TEST_F(DownloadTest, WithoutExpectedLengthTheServerTotalRules) {
    ASSERT_TRUE(Run(Job(false)));
    ExpectDelivered();
    ASSERT_FALSE(progress.empty());
    // A total of 0 stands for one not yet known. Here it is reported before the first answer,
    // which then supplies the 150,000.
    EXPECT_EQ(progress.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{150'000, 150'000}));
}

TEST_F(DownloadTest, WithoutExpectedLengthAChangedTotalRestartsFromZero) {
    // The second answer describes a resource of 90,000 bytes. Its bytes from 60,000 on must not be
    // joined to those of the first resource, though the offset fits both.
    server.script = {{Fault::Drop, 60'000}, {Fault::Other, 0, Content(90'000, 4)}};
    auto job = Job(false);
    ASSERT_TRUE(Run(job));
    ExpectDelivered();
    // 0 (60,000 bytes of total 150,000), then a total of 90,000 at 60,000: cut,
    // the partial answer is dropped, then from 0 with the new total... which
    // changes back to 150,000 at the next answer: cut again, and from 0.
    EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{0, 60'000, 0, 0}));
    EXPECT_EQ(files.cuts, 2);
}

TEST_F(DownloadTest, WithoutExpectedLengthAnOversizedTemporaryFileIsReset) {
    // With no expected length, size alone cannot rule this file out. It is hashed, does not match,
    // and the request from 200,000 lies past the end of the 150,000-byte resource.
    files.entries[kTemporary].data = Content(200'000, 6);  // looks complete, does not match
    ASSERT_TRUE(Run(Job(false)));
    ExpectDelivered();
    // The first answer's total is below the offset: cut, its 416 fails the attempt.
    EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{200'000, 0}));
}

TEST_F(DownloadTest, WithoutExpectedLengthOrTotalEveryAttemptFails) {
    server.always = Fault{Fault::NoTotal};
    auto result = Run(Job(false));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "http://127.0.0.1/downloads/file.exe: 20 attempts without progress");
    // With neither a length nor a total the end of the file could not be recognised, so the bytes
    // of such answers are not written, though the server does send them.
    EXPECT_EQ(Data(kTemporary), "");
}

TEST_F(DownloadTest, WithExpectedLengthAnAnswerWithoutTotalStillStreams) {
    // The same answers as in the test before, but now the job itself knows the length, so the
    // missing total does no harm.
    server.always = Fault{Fault::NoTotal};
    ASSERT_TRUE(Run(Job()));
    ExpectDelivered();
}

TEST_F(DownloadTest, EmptyTemporaryFileWithoutLengthIsNotTakenAsComplete) {
    // An existing but empty file could pass for a finished download of an empty resource. The
    // single check in `checked` shows that it is not judged before any byte has come.
    files.entries[kTemporary].data = "";
    ASSERT_TRUE(Run(Job(false)));
    ExpectDelivered();
    EXPECT_EQ(files.checked, (std::vector<std::string>{kTemporary}));  // only after the pass
    EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{0}));
}

TEST_F(DownloadTest, ReparsePointsAreRefusedBeforeAnyRequest) {
    struct Case {
        const char* path;
        bool on_open;
        const char* text;
    } cases[] = {
        {kDestination, false, "C:\\Data\\file.exe is a junction or symbolic link; refusing to act through it"},
        {kTemporary, false, "C:\\Data\\file.exe.tmp is a junction or symbolic link; refusing to act through it"},
        {kTemporary, true, "C:\\Data\\file.exe.tmp is a junction or symbolic link; refusing to write through it"},
    };
    for (const auto& c : cases) {
        files = MemoryFiles();
        server.offsets.clear();
        // Indexing creates the entry, so for a temporary path the link exists with empty content.
        // The `on_open` row passes the check beforehand and must be caught by open_temporary.
        Entry& e = files.entries[c.path];
        (c.on_open ? e.reparse_on_open : e.reparse) = true;
        if (std::string(c.path) == kDestination) e.data = server.content;  // would match, but is refused
        auto result = Run(Job());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (DownloadError{DownloadErrorKind::Failure, c.text}));
        // The refusal comes before the network is used, so nothing is fetched that could not be
        // stored anyway.
        EXPECT_TRUE(server.offsets.empty());
    }
}

// Errors of folder, open and move already name their path and are passed on as they are. Those of
// write and digest do not, so the engine puts the temporary path in front. The expected texts pin
// both, so that no message loses its path or shows it twice.
TEST_F(DownloadTest, FileSystemErrorsEndTheJob) {
    struct Case {
        const char* name;
        std::function<void(MemoryFiles&)> arrange;
        std::string text;
    } cases[] = {
        {"folder", [](MemoryFiles& f) { f.folder_error = "C:\\Data is not a folder"; }, "C:\\Data is not a folder"},
        {"open", [](MemoryFiles& f) { f.open_error = "C:\\Data\\file.exe.tmp: Access is denied. (os error 5)"; },
         "C:\\Data\\file.exe.tmp: Access is denied. (os error 5)"},
        {"write", [](MemoryFiles& f) { f.write_limit = 100'000; },
         "C:\\Data\\file.exe.tmp: There is not enough space on the disk. (os error 112)"},
        {"digest", [](MemoryFiles& f) { f.match_error = "BCryptHashData failed: NTSTATUS 0xc000000d"; },
         "C:\\Data\\file.exe.tmp: BCryptHashData failed: NTSTATUS 0xc000000d"},
        {"move", [](MemoryFiles& f) { f.move_error = "C:\\Data\\file.exe.tmp: Access is denied. (os error 5)"; },
         "C:\\Data\\file.exe.tmp: Access is denied. (os error 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files = MemoryFiles();
        c.arrange(files);
        auto result = Run(Job());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (DownloadError{DownloadErrorKind::Failure, c.text}));
        // Wherever the chain breaks, the final name must not appear, as other code may take its
        // presence for a finished file.
        EXPECT_FALSE(Has(kDestination));
    }
}

TEST_F(DownloadTest, ErrorsWhileCuttingOrRemovingEndTheJob) {
    files.entries[kTemporary].data = server.content.substr(0, 10);
    // The 416 is there to bring about a cut: the engine wants to give up the 10 bytes, and the cut
    // itself fails. Going on would append new content to bytes already found useless.
    server.script = {{Fault::Status, 416}};
    files.cut_error = true;
    auto result = Run(Job());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "C:\\Data\\file.exe.tmp: disk on fire");

    files = MemoryFiles();
    // The second half takes the other path: the old destination does not match, has to go first,
    // and cannot be removed.
    files.entries[kDestination].data = "old";
    files.remove_error = "C:\\Data\\file.exe: Access is denied. (os error 5)";
    result = Run(Job());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "C:\\Data\\file.exe: Access is denied. (os error 5)");
}

TEST_F(DownloadTest, DestinationWithoutParentSkipsTheFolder) {
    DownloadJob job = Job();
    // A bare name has no folder part, so there is nothing to prepare. ExpectDelivered looks at the
    // usual path, therefore the content is compared directly here.
    job.destination = "file.exe";
    ASSERT_TRUE(Run(job));
    EXPECT_TRUE(files.folders.empty());
    EXPECT_EQ(Data("file.exe"), server.content);
}

TEST(DownloadRules, MinimumTransferRate) {
    using std::chrono::seconds;
    const DownloadClock::time_point t0{};
    struct Case {
        const char* name;
        // The byte counts are those of the single piece, not running totals; TransferWatch adds
        // them up itself.
        std::vector<std::pair<int, std::uint64_t>> pieces;  // (second, bytes)
        int stalled_at;                                     // index of the piece that ends it, -1: never
    } cases[] = {
        {"a byte every 10 s", {{10, 1}, {20, 1}, {30, 1}, {40, 1}, {50, 1}, {60, 1}, {70, 1}}, 5},
        {"exactly the minimum in the window", {{30, 512}, {60, 512}, {120, 1024}}, -1},
        {"one byte short of the minimum", {{30, 512}, {60, 511}}, 1},
        {"a fast window, then a slow one", {{1, 65536}, {61, 65536}, {100, 10}, {121, 10}}, 3},
        {"a piece after a long silence that brings enough", {{59, 0}, {89, 4096}}, -1},
        {"nothing for longer than the window", {{75, 0}}, 0},
    };
    // The rule is 1024 bytes per 60 s. A byte every 10 s makes 6 bytes at second 60 and stalls at
    // index 5; 512 + 512 just passes, 512 + 511 does not. In the fast-then-slow case the window
    // passed at second 61 does not count for the next one: 20 bytes by second 121 are a stall. A
    // window that runs long is judged with the piece that ends it, so 4096 bytes at second 89
    // still save it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferWatch watch(t0);
        int stalled_at = -1;
        // Stops at the first stall, because the engine drops the connection there and would not
        // ask this watch again.
        for (std::size_t i = 0; i < c.pieces.size() && stalled_at < 0; ++i) {
            if (watch.Stalled(t0 + seconds(c.pieces[i].first), c.pieces[i].second)) stalled_at = static_cast<int>(i);
        }
        EXPECT_EQ(stalled_at, c.stalled_at);
    }
}

TEST_F(DownloadTest, ADripIsAStalledAttemptThatResumesFromTheBytesWritten) {
    clock.emplace();
    files.entries[kTemporary].data = server.content.substr(0, 1000);
    // One byte per read and 10 s per read: the sixth read reaches 60 s with 6 bytes, far below
    // 1024. The next request finds the script empty and gets the remaining bytes without any time
    // passing.
    server.script = {{Fault::Drip, 1, {}, 10}};
    ASSERT_TRUE(Run(Job()));
    ExpectDelivered();
    // Six bytes in the first 60 s: dropped there and resumed after them.
    EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{1000, 1006}));
    // Although the file grew by 6 bytes, the attempt raises the count, which makes the first wait
    // 2 s and not 1. Otherwise a server that drips could hold the job forever.
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{2}));  // counted as an attempt without progress
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "\"http://127.0.0.1/downloads/file.exe\": less than 1024 bytes in 60 s, at byte 1006 of "
                        "150000; dropping the connection to resume"),
              log.end())
        << log.back();
}

TEST_F(DownloadTest, ADripThatNeverEndsEndsTheJobLikeAnyStall) {
    clock.emplace();
    server.always = Fault{Fault::Drip, 100, {}, 10};  // 600 bytes a minute
    auto result = Run(Job());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "http://127.0.0.1/downloads/file.exe: 20 attempts without progress");
    EXPECT_EQ(server.offsets.size(), 20u);
    // Each attempt lasts 60 s and leaves 600 bytes, so twenty of them add up to 12,000. The kept
    // part is a correct prefix that a later run can resume.
    EXPECT_EQ(Data(kTemporary), server.content.substr(0, 20 * 600));  // what came is kept
}

TEST_F(DownloadTest, ASlowButSteadyTransferIsNotAStall) {
    clock.emplace();
    server.content = Content(20'000);
    // 200 bytes every 10 s are 1,200 per minute, just above the 1,024 required. The 20,000 bytes
    // take 100 reads and 1,000 s of test time, all over one connection.
    server.always = Fault{Fault::Drip, 200, {}, 10};  // 1,200 bytes a minute
    ASSERT_TRUE(Run(Job()));
    ExpectDelivered();
    EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{0}));
}

TEST_F(DownloadTest, APartialAnswerFromAnotherOffsetIsNotWritten) {
    files.entries[kTemporary].data = server.content.substr(0, 50'000);
    // The bytes come from 51,000 and then from 100,000, each with a truthful start in the reply.
    // Appended at 50,000 they would leave a gap that only the digest at the end of the pass would
    // reveal.
    server.script = {{Fault::WrongStart, 1000}, {Fault::WrongStart, 50'000}};
    ASSERT_TRUE(Run(Job()));
    ExpectDelivered();
    // Both wrong answers were dropped whole; the third starts where it was asked.
    EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{50'000, 50'000, 50'000}));
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{2, 4}));
    // A wrong start says nothing against the bytes already kept, so the file is not cut and both
    // retries ask from the same offset, counted as attempts without progress.
    EXPECT_EQ(files.cuts, 0);
    EXPECT_EQ(log[1], "\"http://127.0.0.1/downloads/file.exe\": asked for the bytes from 50000, the answer starts at "
                      "51000; none of it is written");
}

// Failures of the secure channel, such as a certificate that is refused, rarely pass by waiting,
// so one more try replaces the usual twenty. The final text is then the error itself instead of
// the count of attempts, so the user learns the reason.
TEST_F(DownloadTest, SecureChannelFailuresAreTriedOnceMoreThenEndTheJob) {
    const std::string bad_certificate = "WinHttpSendRequest failed: os error 12175";
    struct Case {
        const char* name;
        std::deque<Fault> script;
        std::optional<Fault> always;
        std::optional<std::string> error;  // nothing: delivered
        // Two requests mean the single retry, whether it succeeds or fails. The last row is the
        // contrast: an error of the same form but with another code goes through all twenty
        // attempts.
        std::size_t requests;
    } cases[] = {
        {"always", {}, Fault{Fault::RequestError, 0, bad_certificate},
         "http://127.0.0.1/downloads/file.exe: " + bad_certificate, 2},
        {"once, then fine", {{Fault::RequestError, 0, bad_certificate}}, std::nullopt, std::nullopt, 2},
        {"the channel error on receiving", {}, Fault{Fault::RequestError, 0, "WinHttpReceiveResponse failed: os error 12157"},
         "http://127.0.0.1/downloads/file.exe: WinHttpReceiveResponse failed: os error 12157", 2},
        // A connection that could not be made is worth every retry.
        {"not on the secure channel", {}, Fault{Fault::RequestError, 0, "WinHttpSendRequest failed: os error 12029"},
         "http://127.0.0.1/downloads/file.exe: 20 attempts without progress", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files = MemoryFiles();
        server.offsets.clear();
        server.script = c.script;
        // Set in each round, also to no value, since a fault left over from the row before would
        // spoil the next one.
        server.always = c.always;
        auto result = Run(Job());
        EXPECT_EQ(server.offsets.size(), c.requests);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), (DownloadError{DownloadErrorKind::Failure, *c.error}));
        } else {
            ASSERT_TRUE(result) << result.error().text;
            ExpectDelivered();
        }
    }
}

TEST_F(DownloadTest, ANameThatIsNotAPlainFileOfItsOwnIsRemovedFirst) {
    struct Case {
        const char* path;
        std::string content;  // what the link shows
    } cases[] = {
        {kDestination, server.content},  // would match, but is a second name of a file elsewhere
        {kTemporary, server.content},    // would be resumed into, or moved into place
        {kTemporary, server.content.substr(0, 70'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("{} of {} bytes", c.path, c.content.size()));
        files = MemoryFiles();
        server.offsets.clear();
        log.clear();
        files.entries[c.path].data = c.content;
        // Marks the name as foreign while its content looks perfectly usable. That is the point of
        // the rows: good content must not tempt the engine to keep a name that leads to a file
        // elsewhere.
        files.foreign[c.path] = "has 2 names (hard links)";
        ASSERT_TRUE(Run(Job()));
        ExpectDelivered();
        EXPECT_EQ(files.removed, (std::vector<std::string>{c.path}));
        EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{0}));  // nothing of it was used
        EXPECT_EQ(files.bytes_reread, 0u);
        // The one check is that of the finished pass. For the destination row this also shows that
        // the linked content was not even compared.
        EXPECT_TRUE(files.checked == std::vector<std::string>{kTemporary});
        // Index 1, because the first line of a run is the "fetching" one. The line names the
        // reason that remove_if_foreign returned.
        EXPECT_EQ(log[1], Format("{} has 2 names (hard links); removed that name, what it led to is untouched",
                                 Quoted(c.path)));
    }
    // A name that cannot be removed ends the job before any request.
    files = MemoryFiles();
    server.offsets.clear();
    files.entries[kTemporary].data = "partial";
    files.foreign[kTemporary] = "is a junction or symbolic link";
    files.remove_error = "C:\\Data\\file.exe.tmp: Access is denied. (os error 5)";
    auto result = Run(Job());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (DownloadError{DownloadErrorKind::Failure, *files.remove_error}));
    // Writing through a name that could not be removed would change the file behind it, so the job
    // has to end here rather than carry on.
    EXPECT_TRUE(server.offsets.empty());
}

TEST_F(DownloadTest, ATemporaryFileLongerThanExpectedIsDiscardedUnread) {
    files.entries[kTemporary].data = Content(400'000, 8);
    ASSERT_TRUE(Run(Job()));
    ExpectDelivered();
    // A file of 400,000 bytes cannot be the start of one of 150,000, so the length decides and the
    // digest need not read it. Without an expected length such a file has to be hashed first.
    EXPECT_EQ(files.bytes_reread, 0u);
    EXPECT_EQ(server.offsets, (std::vector<std::uint64_t>{0}));
}

// The pipeline shows what the engine waits for: each attempt is told, and a
// failed one with the status of its answer; a file of unknown length tells its
// total as soon as the first answer gives it.
TEST_F(DownloadTest, AttemptsAndTheFirstTotalAreTold) {
    server.script = {{Fault::Drop, 10'000}, {Fault::RequestError}, {Fault::Status, 503}};
    ASSERT_TRUE(Run(Job(false)));
    ExpectDelivered();
    // "failed 206" is an answer that began well and ended after 10,000 bytes; the status tells it
    // apart from a request that got no answer. The last "start" has no "failed" after it because
    // that attempt completes the file.
    EXPECT_EQ(attempts, (std::vector<std::string>{"start", "failed 206", "start", "failed, no answer", "start",
                                                  "failed 503", "start"}));
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress[0], (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    // The total is reported before any byte has arrived, so a display can switch from unknown to a
    // real proportion at once.
    EXPECT_EQ(progress[1], (std::pair<std::uint64_t, std::uint64_t>{0, 150'000}));
    EXPECT_EQ(progress[2], (std::pair<std::uint64_t, std::uint64_t>{10'000, 150'000}));
}

}  // namespace
}  // namespace nmb

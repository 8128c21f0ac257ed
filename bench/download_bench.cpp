// Download-and-verify throughput of the engine against a bare WinHTTP + CNG loop
// over the same URL, under the same Wine. bench/download.sh runs it.
//   download_bench engine URL DEST LENGTH SHA256
//   download_bench bare   URL DEST
//   download_bench receive URL PIECE arrived|read   (the body read and dropped: the
//       receiving alone, through read_arrived or read_body in pieces of PIECE bytes)
//   download_bench hash MIB PIECE plain|overlapped   (SHA-256 of MIB MiB in memory fed
//       in pieces of PIECE bytes to a Digest or an OverlappedDigest: the hashing alone)
//   download_bench memory FOLDER [STACK]   (where the overlapped digest's memory goes: the working set
//       after each step of starting one: one "memory step=<name> working_set=<bytes>
//       peak_working_set=<bytes>" line per step, then FOLDER\<name>.ready made and FOLDER\<name>.go
//       waited for, so that bench/download_memory.py can read the Unix process's memory map there)
// Prints one line: "<mode> seconds=<s> transfer_seconds=<s> bytes=<n> sha256=<hex> peak_working_set=<bytes>
// peak_pagefile=<bytes> cpu_seconds=<s>" (cpu_seconds: the process's user + kernel time, its wineserver's not).
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "win/base/wide.hpp"
#include "win/download/download.hpp"
#include "win/hash/digest.hpp"

namespace {

using namespace nmb;
using namespace nmb::win;

double Now() {
    LARGE_INTEGER frequency, counter;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// User and kernel time of this process so far, all its threads.
double CpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto ticks = [](const FILETIME& t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

void Report(const char* mode, double seconds, double transfer_seconds, unsigned long long bytes,
            const std::string& digest) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
    std::printf("%s seconds=%.3f transfer_seconds=%.3f bytes=%llu sha256=%s peak_working_set=%llu peak_pagefile=%llu"
                " cpu_seconds=%.3f\n",
                mode, seconds, transfer_seconds, bytes, digest.c_str(), static_cast<unsigned long long>(counters.PeakWorkingSetSize),
                static_cast<unsigned long long>(counters.PeakPagefileUsage), CpuSeconds());
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

// What a minimal client does: one GET, 64 KiB pieces into the file, then the
// file's SHA-256 through CNG.
int Bare(const std::string& url, const std::string& destination) {
    double start = Now();
    auto session = open_session("NimbraMicroInstaller");
    if (!session) return Fail(session.error());
    auto response = send_request(*session, "GET", url, "", "", 30000, true);
    if (!response) return Fail(response.error());
    UniqueFile file(::CreateFileW(Wide(destination).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Fail("CreateFileW failed");
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[65536]);
    unsigned long long total = 0;
    for (;;) {
        auto got = read_body(*response, std::span<std::uint8_t>(buffer.get(), 65536));
        if (!got) return Fail(got.error());
        if (*got == 0) break;
        DWORD written = 0;
        if (!::WriteFile(file.get(), buffer.get(), static_cast<DWORD>(*got), &written, nullptr)) {
            return Fail("WriteFile failed");
        }
        total += *got;
    }
    file.reset();
    double transferred = Now();
    UniqueFile reader(::CreateFileW(Wide(destination).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    auto digest = file_digest(DigestKind::Sha256, reader.get());
    if (!digest) return Fail(digest.error());
    Report("bare", Now() - start, transferred - start, total, *digest);
    return 0;
}

int Receive(const std::string& url, std::size_t piece, bool arrived) {
    double start = Now();
    auto session = open_session("NimbraMicroInstaller");
    if (!session) return Fail(session.error());
    auto response = send_request(*session, "GET", url, "", "", 30000, true);
    if (!response) return Fail(response.error());
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[piece]);
    unsigned long long total = 0, calls = 0;
    for (;;) {
        std::span<std::uint8_t> into(buffer.get(), piece);
        auto got = arrived ? read_arrived(*response, into) : read_body(*response, into);
        if (!got) return Fail(got.error());
        ++calls;
        if (*got == 0) break;
        total += *got;
    }
    double seconds = Now() - start;
    std::printf("receive seconds=%.3f transfer_seconds=%.3f bytes=%llu calls=%llu bytes_per_call=%llu cpu_seconds=%.3f\n",
                seconds, seconds, total, calls, total / calls, CpuSeconds());
    return 0;
}

int Hash(std::uint64_t mib, std::size_t piece, bool overlapped) {
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[piece]);
    for (std::size_t i = 0; i < piece; ++i) buffer[i] = static_cast<std::uint8_t>(i * 131 + 7);
    double start = Now();
    auto digest = Digest::Start(DigestKind::Sha256);
    if (!digest) return Fail(digest.error());
    std::unique_ptr<OverlappedDigest> threaded;
    if (overlapped) threaded = OverlappedDigest::Start(std::move(*digest));
    std::span<const std::uint8_t> bytes(buffer.get(), piece);
    for (std::uint64_t left = mib << 20; left >= piece; left -= piece) {
        auto fed = threaded ? threaded->update(bytes) : digest->update(bytes);
        if (!fed) return Fail(fed.error());
    }
    auto text = threaded ? threaded->current() : digest->current();
    if (!text) return Fail(text.error());
    double seconds = Now() - start;
    std::printf("hash seconds=%.3f transfer_seconds=%.3f bytes=%llu sha256=%s cpu_seconds=%.3f\n", seconds, seconds,
                static_cast<unsigned long long>(mib << 20), text->c_str(), CpuSeconds());
    return 0;
}

// Tells the one watching the process (bench/download_memory.py reads its Unix memory map)
// that `step` is reached, through FOLDER\<step>.ready, and waits until FOLDER\<step>.go exists.
void WaitForWatcher(const std::string& folder, const char* step) {
    const std::string base = folder + "\\" + step;
    UniqueFile ready(::CreateFileW(Wide(base + ".ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ready.reset();
    const std::wstring go = Wide(base + ".go");
    while (::GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES) ::Sleep(5);
}

void MemoryStep(const std::string& folder, const char* step) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
    std::printf("memory step=%s working_set=%llu peak_working_set=%llu\n", step,
                static_cast<unsigned long long>(counters.WorkingSetSize),
                static_cast<unsigned long long>(counters.PeakWorkingSetSize));
    std::fflush(stdout);
    WaitForWatcher(folder, step);
}

// The steps of an overlapped digest one by one: its buffers, an idle thread with the
// stack of STACK bytes (default: the small stack), that thread hashing once, then a whole OverlappedDigest fed 64 MiB.
int Memory(const std::string& folder, std::size_t stack_bytes) {
    ::CreateDirectoryW(Wide(folder).c_str(), nullptr);
    auto digest = Digest::Start(DigestKind::Sha256);
    if (!digest) return Fail(digest.error());
    std::vector<std::uint8_t> data(OverlappedDigest::kBufferBytes, 7);
    if (auto fed = digest->update(data); !fed) return Fail(fed.error());
    MemoryStep(folder, "start");
    {
        std::unique_ptr<std::uint8_t[]> buffers[OverlappedDigest::kBuffers];
        for (auto& buffer : buffers) {
            buffer.reset(new std::uint8_t[OverlappedDigest::kBufferBytes]);
            std::memset(buffer.get(), 1, OverlappedDigest::kBufferBytes);
        }
        MemoryStep(folder, "buffers");
    }
    MemoryStep(folder, "buffers_freed");
    Lock lock;
    Condition changed;
    int stage = 0;
    auto at = [&](int wanted) {
        Locked held(lock);
        changed.wait(lock, [&] { return stage >= wanted; });
    };
    auto go = [&](int next) {
        {
            Locked held(lock);
            stage = next;
        }
        changed.notify_all();
    };
    auto thread = Thread::Start([&] {
        go(1);
        at(2);
        (void)digest->update(data);
        go(3);
        at(4);
    }, stack_bytes);
    if (!thread) return Fail(thread.error());
    at(1);
    MemoryStep(folder, "thread_idle");
    go(2);
    at(3);
    MemoryStep(folder, "thread_hashed");
    go(4);
    (void)thread->join();
    MemoryStep(folder, "thread_ended");
    auto overlapped = OverlappedDigest::Start(std::move(*digest));
    for (int i = 0; i < 512; ++i) {
        if (auto fed = overlapped->update(data); !fed) return Fail(fed.error());
    }
    if (auto text = overlapped->current(); !text) return Fail(text.error());
    MemoryStep(folder, "overlapped_fed");
    overlapped.reset();
    MemoryStep(folder, "overlapped_ended");
    return 0;
}

int Engine(const std::string& url, const std::string& destination, std::uint64_t length, const std::string& sha256) {
    double start = Now();
    auto session = open_session("NimbraMicroInstaller");
    if (!session) return Fail(session.error());
    DownloadJob job{url, destination, ExpectedFile{length, DigestKind::Sha256, sha256}};
    FolderHandles folders;
    double transferred = start;
    auto result = download(*session, job, [&](std::uint64_t done, std::uint64_t) {
        if (done == length) transferred = Now();
    }, folders);
    if (!result) return Fail(result.error().text);
    Report("engine", Now() - start, transferred - start, length, sha256);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 4 && std::wstring(argv[1]) == L"bare") return Bare(Narrow(argv[2]), Narrow(argv[3]));
    if (argc >= 6 && std::wstring(argv[1]) == L"engine") {
        auto length = ParseU64(Narrow(argv[4]));
        if (!length) return Fail("bad length");
        return Engine(Narrow(argv[2]), Narrow(argv[3]), *length, Narrow(argv[5]));
    }
    if (argc >= 5 && std::wstring(argv[1]) == L"receive") {
        auto piece = ParseU64(Narrow(argv[3]));
        if (!piece || *piece == 0) return Fail("bad piece size");
        return Receive(Narrow(argv[2]), static_cast<std::size_t>(*piece), std::wstring(argv[4]) == L"arrived");
    }
    if (argc >= 5 && std::wstring(argv[1]) == L"hash") {
        auto mib = ParseU64(Narrow(argv[2]));
        auto piece = ParseU64(Narrow(argv[3]));
        if (!mib || !piece || *piece == 0) return Fail("bad size");
        return Hash(*mib, static_cast<std::size_t>(*piece), std::wstring(argv[4]) == L"overlapped");
    }
    if (argc >= 3 && std::wstring(argv[1]) == L"memory") {
        auto stack = argc >= 4 ? ParseU64(Narrow(argv[3])) : std::optional<std::uint64_t>(Thread::kSmallStack);
        if (!stack) return Fail("bad stack size");
        return Memory(Narrow(argv[2]), static_cast<std::size_t>(*stack));
    }
    return Fail("usage: download_bench bare URL DEST | engine URL DEST LENGTH SHA256 | receive URL PIECE arrived|read"
                " | hash MIB PIECE plain|overlapped | memory FOLDER [STACK]");
}

// The stand-in services as seen from a Windows test program. The python test
// that starts them passes their address and CDN folder in the environment:
//   NMB_STANDIN_BASE  http://127.0.0.1:<port>
//   NMB_STANDIN_CDN   the CDN folder as a Windows path (Z:\...)
// Tests that need them skip when these are missing.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.hpp"
#include "win/http/http.hpp"

#include "files.hpp"
#include "json.hpp"

namespace nmb::test {

class Standin {
public:
    static std::optional<Standin> FromEnvironment() {
        auto base = Env("NMB_STANDIN_BASE");
        auto cdn = Env("NMB_STANDIN_CDN");
        if (!base || !cdn) return std::nullopt;
        return Standin(*base, *cdn);
    }

    const std::string& base() const { return base_; }
    std::string cdn_url(std::string_view relative) const { return base_ + "/downloads/" + std::string(relative); }

    // Places a file served at /downloads/<relative> ("/"-separated, one level of folders).
    void put_file(std::string_view relative, std::string_view data) const {
        std::string path = cdn_root_;
        for (std::string_view piece : Split(relative, '/')) {
            ::CreateDirectoryW(win::Wide(path).c_str(), nullptr);
            path += "\\" + std::string(piece);
        }
        WriteWholeFile(path, data);
    }

    // POST /__control with a JSON object text; the answer must be ok.
    void control(std::string_view body) const {
        auto reply = exchange("POST", "/__control", body);
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    void reset() const { control(R"({"reset": true})"); }
    void add_rule(std::string_view rule_object) const { control(Format(R"({{"rules": [{}]}})", rule_object)); }

    // The recorded requests for one path after `since`.
    Json::Array requests(std::string_view path, double since = 0) const {
        auto reply = exchange("GET", Format("/__requests?since={}&path={}", static_cast<long long>(since), path), "");
        EXPECT_EQ(reply.status, 200);
        auto json = ParseJson(reply.body);
        EXPECT_TRUE(json) << reply.body;
        return json ? json->array() : Json::Array{};
    }
    double last_seq() const {
        auto reply = exchange("GET", "/__requests", "");
        auto json = ParseJson(reply.body);
        if (!json || json->array().empty()) return 0;
        return json->array().back()["seq"].num();
    }

    static std::optional<std::string> header(const Json& entry, std::string_view name) {
        for (const Json& pair : entry["headers"].array()) {
            if (EqualsIgnoreAsciiCase(pair[0].str(), name)) return pair[1].str();
        }
        return std::nullopt;
    }
    // The Range header of each request ("-" when it had none).
    static std::vector<std::string> ranges(const Json::Array& entries) {
        std::vector<std::string> out;
        for (const Json& e : entries) out.push_back(header(e, "Range").value_or("-"));
        return out;
    }

private:
    Standin(std::string base, std::string cdn) : base_(std::move(base)), cdn_root_(std::move(cdn)) {}

    TransportReply exchange(std::string_view method, std::string_view path, std::string_view body) const {
        auto session = win::open_session(std::nullopt);
        EXPECT_TRUE(session);
        if (!session) return {};
        win::WinHttpTransport transport(std::move(*session));
        auto reply = transport.request(method, base_ + std::string(path), {{"Content-Type", "application/json"}}, body,
                                       10'000, false);
        EXPECT_TRUE(reply) << reply.error();
        return reply ? *reply : TransportReply{};
    }

    std::string base_;
    std::string cdn_root_;
};

// Fixture for tests against the stand-in: skipped without it; rules reset
// before each test.
class StandinTest : public TempFolderTest {
protected:
    void SetUp() override {
        auto found = Standin::FromEnvironment();
        if (!found) GTEST_SKIP() << "the stand-in services are not running (tests/e2e runs these)";
        standin_.emplace(std::move(*found));
        TempFolderTest::SetUp();
        standin_->reset();
        since_ = standin_->last_seq();
    }

    const Standin& standin() const { return *standin_; }
    Json::Array requests(std::string_view path) const { return standin_->requests(path, since_); }

private:
    std::optional<Standin> standin_;
    double since_ = 0;
};

}  // namespace nmb::test

// A scripted HttpTransport for the sender's fault matrix: it records every
// request and answers through a function of the test.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_types.hpp"

namespace nmb::testing {

// Owns copies of all its text, because the views passed to a request need not outlive the call.
struct SeenRequest {
    std::string method;
    std::string url;
    HeaderPairs headers;
    std::string body;
    std::uint32_t timeout_ms = 0;
    bool follow_redirects = false;
};

using Answer = std::expected<TransportReply, std::string>;
using Responder = std::function<Answer(const SeenRequest&)>;

inline Answer Reply(std::uint16_t status, std::string body = "") { return TransportReply{status, std::move(body)}; }

// Shared by every transport a factory opens, so a test sees all requests in order.
struct RequestLog {
    // Guards both the requests and the responder, since transports may be used on another thread
    // than the test's.
    std::mutex mutex;
    std::vector<SeenRequest> requests;
    // Until a test sets its own, every request succeeds with an empty JSON object.
    Responder responder = [](const SeenRequest&) { return Reply(200, "{}"); };

    // Returns a copy, so the caller can walk through it while more requests arrive.
    std::vector<SeenRequest> Snapshot() {
        std::lock_guard lock(mutex);
        return requests;
    }
    // Takes the lock through Snapshot; calling it with the mutex already held would deadlock.
    std::vector<std::string> Urls() {
        std::vector<std::string> urls;
        for (const SeenRequest& r : Snapshot()) urls.push_back(r.method + " " + r.url);
        return urls;
    }
};

class FakeTransport final : public HttpTransport {
public:
    explicit FakeTransport(std::shared_ptr<RequestLog> log) : log_(std::move(log)) {}
    std::expected<TransportReply, std::string> request(std::string_view method, std::string_view url,
                                                       const HeaderPairs& headers, std::string_view body,
                                                       std::uint32_t timeout_ms, bool follow_redirects) override {
        SeenRequest seen{std::string(method), std::string(url), headers, std::string(body), timeout_ms,
                         follow_redirects};
        Responder responder;
        {
            std::lock_guard lock(log_->mutex);
            log_->requests.push_back(seen);
            responder = log_->responder;
        }
        // Called on a copy after the lock is released, so a responder may read the log or block
        // without holding up other requests.
        return responder(seen);
    }

private:
    std::shared_ptr<RequestLog> log_;
};

}  // namespace nmb::testing

// The operator host on loopback with its conversation and management
// endpoints ready, the server-held repository and the clients API on one
// fake clock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/data/api/api_chat_repository.h"
#include "app/data/api/clients_api.h"
#include "app/data/api/tests/lane_fixture.h"
#include "test_support/loopback_host_api.h"
#include "toolkit/log/logger.h"

namespace velmarin::data::testing {

struct HostFixture : LaneFixture {
    test::HostApiFake& fake = test::installHostApi(host);
    net::Url base = *net::Url::parse(host.baseUrl() + "/ignored/prefix?x=1");
    ApiChatRepository repo{base, std::string("tok"), clock};
    ClientsApi clients{base, "tok", clock};
};

// Every record logged while it lives.
struct LogCapture {
    std::vector<log::LogRecord> records;
    std::uint64_t id = log::subscribe([this](const log::LogRecord& r) { records.push_back(r); });
    ~LogCapture() { log::unsubscribe(id); }
    bool has(const std::string& text) const {
        for (const auto& r : records)
            if (r.message.find(text) != std::string::npos) return true;
        return false;
    }
    bool mentions(const std::string& text) const {
        for (const auto& r : records)
            if (r.message.find(text) != std::string::npos ||
                r.error.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// What a subscription heard.
template <class T>
struct Heard {
    std::vector<T> events;
    std::exception_ptr error;
    bool done = false;
};

template <class T>
std::pair<std::shared_ptr<Heard<T>>, async::Subscription> listenTo(const async::Stream<T>& stream) {
    auto heard = std::make_shared<Heard<T>>();
    auto sub = stream.listen([heard](const T& e) { heard->events.push_back(e); },
                             [heard](std::exception_ptr e) { heard->error = e; },
                             [heard] { heard->done = true; });
    return {heard, std::move(sub)};
}

}  // namespace velmarin::data::testing

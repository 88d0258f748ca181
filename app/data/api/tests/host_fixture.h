// The operator host on loopback with its conversation and management
// endpoints ready, the server-held repository and the clients API on one
// fake clock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/data/api/api_chat_repository.h"
#include "app/data/api/clients_api.h"
#include "app/data/api/service_errors.h"
#include "app/data/api/tests/lane_fixture.h"
#include "test_support/loopback_host_api.h"
#include "toolkit/log/logger.h"

namespace velmarin::data::testing {

template <class T>
async::Future<void> asVoid(async::Future<T> f) {
    co_await f;
}

// One operation of a client: the request it sends and the statuses it takes.
struct OperationCase {
    const char* name;
    std::function<async::Future<void>()> call;
    const char* method;
    const char* pattern;  // the route that answers it
    const char* path;
    const char* query;
    const char* body;         // compact JSON; "" for none
    const char* contentType;  // nullptr for none
    std::vector<int> ok;
    int refused;  // a status that is not one of `ok`
    jsonkit::Value answer;
};

struct HostFixture : LaneFixture {
    test::HostApiFake& fake = test::installHostApi(host);
    net::Url base = *net::Url::parse(host.baseUrl() + "/ignored/prefix?x=1");
    ApiChatRepository repo{base, std::string("tok"), clock};
    ClientsApi clients{base, "tok", clock};

    // Each status of `ok`, answered with `answer`, succeeds after exactly the
    // request; `refused` and a 500 fail with the host's ChatApiException.
    void expectOperation(const OperationCase& op) {
        SCOPED_TRACE(op.name);
        for (int status : op.ok) {
            host.on(op.method, op.pattern, test::Reply::json(status, op.answer));
            host.clearRequests();
            EXPECT_NO_THROW(async::waitFor(op.call())) << status;
            ASSERT_EQ(host.requests().size(), 1u);
            const auto& r = host.last();
            EXPECT_EQ(r.method, op.method);
            EXPECT_EQ(r.path, op.path);
            EXPECT_EQ(r.rawQuery, op.query);
            EXPECT_EQ(*r.header("Authorization"), "Bearer tok");
            const std::string* type = r.header("content-type");
            ASSERT_EQ(type != nullptr, op.contentType != nullptr);
            if (type) {
                EXPECT_EQ(*type, op.contentType);
            }
            if (*op.body) {
                EXPECT_EQ(jsonkit::write(r.json()), op.body);
            } else if (!type || *type == "application/json") {
                EXPECT_EQ(r.body, "");
            }
        }
        host.on(op.method, op.pattern, test::Reply::json(op.refused, op.answer));
        EXPECT_EQ(failure<ChatApiException>(op.call()).status(), op.refused);
        host.on(
            op.method, op.pattern,
            test::Reply::json(500, jsonOf(R"({"error":{"code":"boom","message":"it broke"}})")));
        EXPECT_EQ(std::string(failure<ChatApiException>(op.call()).what()),
                  "ChatApiException(500, boom): it broke");
    }

    // The call fails with a format error of its reader.
    void expectFormatError(const async::Future<void>& call) {
        try {
            async::waitFor(call);
            ADD_FAILURE() << "did not fail";
        } catch (const jsonkit::TypeError&) {
        } catch (const jsonkit::FormatError&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << "failed with another error: " << e.what();
        }
    }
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

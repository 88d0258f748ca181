// The operator host on loopback with both lanes ready, a client of each on
// one fake clock.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/data/api/envelope_api.h"
#include "app/data/api/groups_api.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_lanes.h"
#include "toolkit/async/future.h"

namespace velmarin::data::testing {

// Text that does not parse throws invalid_argument, which is neither of the reader's errors, so a
// typo in a test's JSON cannot pass for an expected failure.
inline jsonkit::Value jsonOf(const char* text) {
    auto v = jsonkit::parse(text);
    if (!v) throw std::invalid_argument(std::string("test JSON does not parse: ") + text);
    return *v;
}

// Names come in the object's iteration order, which lets a test check the order of members.
inline std::vector<std::string> memberNames(const jsonkit::Value& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it)
        names.push_back(it.key());
    return names;
}

inline jsonkit::Bytes bytes(std::string_view text) {
    return jsonkit::Bytes(text.begin(), text.end());
}

// Members are built in the order written: the host needs the clock, and the lanes and the client
// need the host.
struct LaneFixture : ::testing::Test {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost host{test::LoopbackHost::Options{false, clock}};
    test::LanesFake& lanes = test::installLanes(host);
    EnvelopeApi api{*net::Url::parse(host.baseUrl() + "/ignored/prefix?x=1"), "tok", clock};

    // The error a future failed with, rethrown as E; fails the test otherwise.
    template <class E, class T>
    E failure(const async::Future<T>& f) {
        try {
            async::waitFor(f);
        } catch (const E& e) {
            // Returned by value, so the caller can inspect the error after the handler has ended.
            return e;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "failed with another error: " << e.what();
            throw;
        }
        ADD_FAILURE() << "did not fail";
        // There is no E to return here, so throwing ends the test after the failure is recorded.
        throw std::logic_error("did not fail");
    }
};

}  // namespace velmarin::data::testing

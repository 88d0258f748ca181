// The operator host on loopback with its enrollment and identity endpoints,
// and a second host playing the account server, on one fake clock.
#pragma once

#include <memory>
#include <string>

#include "app/data/api/tests/lane_fixture.h"
#include "test_support/fake_account_server.h"
#include "test_support/loopback_endpoints.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::data::testing {

// Whether `f` fails with a format error (a body that does not read).
template <class T>
bool failsToRead(const async::Future<T>& f) {
    try {
        async::waitFor(f);
    } catch (const jsonkit::TypeError&) {
        return true;
    } catch (const jsonkit::FormatError&) {
        return true;
    } catch (...) {
    }
    return false;
}

struct EndpointsFixture : LaneFixture {
    test::EndpointsFake& endpoints = test::installEndpoints(host);
    test::MlsFake& mls = host.area<test::MlsFake>();
    test::FakeAccountServer account{clock};
    std::shared_ptr<keyring::MemoryKeyValueStore> mem =
        std::make_shared<keyring::MemoryKeyValueStore>();

    EndpointsFixture() { endpoints.accountServer = &account.state; }

    net::Url hostUrl(const std::string& path = "") const {
        return *net::Url::parse(host.baseUrl() + path);
    }
    // A URL at which nothing listens: a host's port after the host is gone.
    static net::Url closedUrl() {
        std::string base;
        {
            test::LoopbackHost gone;
            base = gone.baseUrl();
        }
        return *net::Url::parse(base);
    }
};

}  // namespace velmarin::data::testing

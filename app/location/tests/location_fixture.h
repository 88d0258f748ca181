/*
 * Builds a working location service over a real store, a loopback HTTP host and a scripted
 * platform channel, so that a test can make one call and then inspect every side of it. Blocks,
 * sign-in and refusals are plain fields that the service's callbacks read or write when called, so
 * a test may change them after construction. One fake clock is shared by the store, the host, the
 * API and the service. Log capture and a signed-in pairing state are separate helpers.
 */
#pragma once

// A profile's account database on disk, the operator host on loopback, the
// OS side as a scripted channel, and a service over all three.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "app/data/account/account_repository.h"
#include "app/data/local/tests/store_fixture.h"
#include "app/location/location_service.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/tests/signed_in_pairing.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_location.h"
#include "test_support/scripted_channel.h"
#include "toolkit/async/clock.h"
#include "toolkit/channels/channels.h"
#include "toolkit/log/logger.h"

namespace velmarin::location::testing {

using channels::Value;
using channels::ValueList;
using channels::ValueMap;

inline int64_t millisOf(async::WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

inline Value fixAnswer(double lat, double lon, std::optional<double> accuracy, int64_t atMs) {
    ValueMap m{{"lat", Value(lat)}, {"lon", Value(lon)}, {"at", Value(atMs)}};
    // Without an accuracy the key is left out altogether, not sent as a null.
    if (accuracy) m["accuracyM"] = Value(*accuracy);
    return Value(std::move(m));
}

// The lines logged under "velmarin.location..." while it lives.
struct LogLines {
    std::vector<std::string> lines;
    // The callback holds `this`, which is why copying is deleted: a copy would share the id and
    // unsubscribe it twice. `lines` is declared first so it exists before a record can arrive.
    std::uint64_t id = log::subscribe([this](const log::LogRecord& r) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (r.loggerName.rfind("velmarin.location", 0) == 0) lines.push_back(r.message);
    });
    LogLines() = default;
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    ~LogLines() { log::unsubscribe(id); }
    bool has(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// A pairing state signed in to `url` with the token "tok".
class SignedIn : public providers::testing::SignedInPairing {
public:
    explicit SignedIn(std::string url)
        : SignedInPairing(providers::testing::signedInSession("alice.example", std::move(url))) {}
};

// Member order is construction order and matters: the store captures the repository, the API needs
// the host's base URL, and makeService() reads platform, store and clock, so `service` comes last.
struct LocationFixture {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    data::testing::StoreFixture files;
    std::shared_ptr<data::AccountRepository> repository =
        std::make_shared<data::AccountRepository>(files.environment());
    std::shared_ptr<LocationStore> store =
        std::make_shared<LocationStore>([r = repository] { return r->locationDatabase(); }, clock);
    test::LoopbackHost host{{false, clock}};
    test::LocationFake& operatorHost = test::installLocation(host);
    channels::Channels channels;
    test::ScriptedChannel native{channels};
    std::shared_ptr<ChannelLocationPlatform> platform =
        std::make_shared<ChannelLocationPlatform>(channels);
    // Blocks by capability; a capability not listed is open.
    std::map<LocationCapability, LocationBlock> blocks;
    bool signedIn = true;
    std::vector<LocationRefusal> refusals;
    int grantRefreshes = 0;
    std::shared_ptr<data::LocationApi> api =
        std::make_shared<data::LocationApi>(*net::Url::parse(host.baseUrl()), "tok", clock);
    std::shared_ptr<LocationService> service = makeService();

    ~LocationFixture() { api->close(); }

    // A second call gives another service over the same store, platform and clock. The callbacks
    // capture `this`, so no service may use them once the fixture is gone.
    std::shared_ptr<LocationService> makeService() {
        LocationService::Deps d;
        d.platform = platform;
        d.store = store;
        d.clock = clock;
        d.gate = [this](LocationCapability c) {
            auto it = blocks.find(c);
            return async::Future<std::optional<LocationBlock>>::ready(
                it == blocks.end() ? std::nullopt : std::optional<LocationBlock>(it->second));
        };
        d.api = [this] { return signedIn ? api : nullptr; };
        d.onRefused = [this](LocationRefusal r) {
            refusals.push_back(r);
            return async::Future<void>::ready();
        };
        d.grantChanged = [this] { ++grantRefreshes; };
        return std::make_shared<LocationService>(std::move(d));
    }

    int64_t nowMs() const { return millisOf(clock->now()); }

    sqlite::Database& db() { return *async::waitFor(repository->locationDatabase()); }
    // An empty result gives -1, so it can't pass for a count of zero.
    int64_t count(const std::string& sql) { return db().queryInt64(sql).value_or(-1); }
    int64_t outboxSize() { return count("SELECT COUNT(*) FROM location_outbox"); }
};

}  // namespace velmarin::location::testing

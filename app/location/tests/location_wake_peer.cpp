// A background location wake in a process of its own, on the account
// database of the wake test: one zone transition from the OS, then finish.
// Usage: location_wake_peer <documents directory> <profile id> <at ms>
#include <cstdio>
#include <cstdlib>

#include "app/data/local/encrypted_database.h"
#include "app/location/background_entry.h"
#include "app/location/location_providers.h"
#include "app/location/tests/wake_env.h"
#include "app/platform/app_channels.h"
#include "app/providers/database_providers.h"
#include "test_support/scripted_channel.h"

using namespace velmarin;
using channels::Value;
using channels::ValueList;
using channels::ValueMap;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    data::initSqlite();
    auto repository = std::make_shared<data::AccountRepository>(
        location::testing::wakeEnvironment(argv[1], argv[2]));
    test::ScriptedChannel native(platform::appChannels());
    native.on("getLaunchReason", Value("transition"));
    native.on(
        "takePendingEvents",
        Value(ValueList{Value(ValueMap{
            {"id", "z_1"}, {"transition", "entered"}, {"at", int64_t{std::atoll(argv[3])}}})}));
    native.on("setZones", Value(1));
    native.on("finish", Value());
    location::locationBackgroundMainWith({
        providers::accountRepositoryProvider.overrideWithValue(repository),
        location::locationGateProvider.overrideWith(
            [](state::Ref&, const location::LocationCapability&) {
                return async::Future<std::optional<location::LocationBlock>>::ready(std::nullopt);
            }),
    });
    std::fflush(stdout);
    return native.count("finish") == 1 ? 0 : 1;
}

/*
 * Decides when two reminder cards may show and stores what those decisions need. For the account
 * nudge, decideAccountNudge collects the binding state, person membership, the local person root
 * and the last showing, lets shouldShowAccountNudge judge them, and records the new time before it
 * says yes. The one-device nudge keeps just a dismissal flag, which is written and then
 * invalidated so that it is read anew. Failures lean to opposite sides: the first card stays
 * hidden, the second stays visible.
 */
#include "app/providers/account_nudge.h"

#include <glib.h>

#include "app/providers/chat_pairing.h"
#include "app/providers/chat_small_providers.h"
#include "app/providers/clients_providers.h"
#include "app/providers/device_join.h"
#include "app/providers/preferences.h"
#include "app/providers/root_transfer.h"
#include "app/providers/version_providers.h"
#include "toolkit/json/date_time.h"

namespace velmarin::providers {

namespace {

// The host is asked only when membership is on and a client exists. A failed membership lookup
// counts as off, and a failed request gives none.
async::Future<std::optional<data::AccountBindingState>> fetchBinding(
    async::Future<bool> personMls, std::shared_ptr<data::ClientsApi> api) {
    bool person = false;
    try {
        person = co_await personMls;
    } catch (...) {
        person = false;
    }
    if (!person || !api) co_return std::nullopt;
    try {
        auto fetching = api->getAccountBinding();
        co_return co_await fetching;
    } catch (...) {
        co_return std::nullopt;
    }
}

async::Future<bool> readDismissed(std::shared_ptr<data::SimpleFlagStore> store) {
    try {
        auto reading = store->read();
        co_return co_await reading;
    } catch (...) {
        co_return false;
    }
}

}  // namespace

// The work goes to a static coroutine with its own store pointer and key, so it can finish even if
// this object is destroyed during the read.
async::Future<std::optional<async::WallTime>> AccountNudgeStore::lastShown(std::string velmarin) {
    return read(store_, keyFor(velmarin));
}

async::Future<std::optional<async::WallTime>> AccountNudgeStore::read(
    std::shared_ptr<data::KeyValueStore> store, std::string key) {
    auto reading = store->read(key);
    const std::optional<std::string> text = co_await reading;
    if (!text) co_return std::nullopt;
    const auto parsed = jsonkit::DateTime::parse(*text);
    // Text that does not parse counts as never shown, so a damaged entry cannot hold the card back
    // for good.
    if (!parsed) co_return std::nullopt;
    co_return parsed->toSystemTime();
}

async::Future<void> AccountNudgeStore::markShown(std::string velmarin, async::WallTime when) {
    return store_->write(keyFor(velmarin), jsonkit::DateTime::fromSystemTime(when).toIso8601());
}

bool shouldShowAccountNudge(const std::optional<data::AccountBindingState>& binding,
                            bool holdsPersonRoot, std::optional<async::WallTime> lastShown,
                            async::WallTime now, bool personMembershipSupported) {
    // A missing binding means the host's answer is unknown; that is a no, and is not taken for an
    // unbound account.
    if (!personMembershipSupported || !holdsPersonRoot || !binding || binding->signInBound)
        return false;
    // The limit is inclusive: last shown 719 hours ago gives no, 720 hours ago gives yes.
    return !lastShown || now - *lastShown >= kAccountNudgeEvery;
}

const state::FutureProvider<std::optional<data::AccountBindingState>> accountBindingProvider(
    [](state::Ref& ref) {
        return fetchBinding(ref.read(personMlsProvider.future()), ref.watch(clientsApiProvider));
    },
    {"accountBinding"});

const state::FutureProvider<bool> holdsPersonRootProvider(
    [](state::Ref& ref) -> async::Future<bool> {
        // The session below is looked up through the container, so this watch is what ties the
        // entry to the pairing state.
        ref.watch(chatPairingProvider);
        const auto session = activeSessionOf(ref.container());
        if (!session) return async::Future<bool>::ready(false);
        auto looking = ref.watch(rootKeyStoreProvider)->personIdFor(session->velmarin);
        // The future is a parameter and not a capture, because a coroutine keeps its parameters in
        // its frame while the captures would die with the temporary lambda.
        return [](async::Future<std::optional<std::string>> f) -> async::Future<bool> {
            const auto id = co_await f;
            co_return id.has_value();
        }(std::move(looking));
    },
    {"holdsPersonRoot"});

const state::Provider<std::shared_ptr<AccountNudgeStore>> accountNudgeStoreProvider(
    [](state::Ref& ref) {
        return std::make_shared<AccountNudgeStore>(ref.watch(secureStorageProvider));
    },
    {"accountNudgeStore"});

async::Future<bool> decideAccountNudge(state::ProviderContainer& c, std::string velmarin) {
    // Everything is read before the first wait: the container is not
    // touched once this has suspended.
    async::Future<std::optional<data::AccountBindingState>> binding;
    std::shared_ptr<AccountNudgeStore> store;
    async::WallTime now;
    async::Future<bool> person, holding;
    try {
        binding = c.read(accountBindingProvider.future());
        store = c.read(accountNudgeStoreProvider);
        // One instant serves both the comparison and the record, however long the waits below
        // take.
        now = c.read(startup::appClockProvider)->now();
        person = c.read(personMlsProvider.future());
        holding = c.read(holdsPersonRootProvider.future());
    } catch (...) {
        co_return false;
    }
    try {
        const std::optional<data::AccountBindingState> state = co_await binding;
        const bool supported = co_await person;
        const bool holds = co_await holding;
        auto last = store->lastShown(velmarin);
        const std::optional<async::WallTime> shown = co_await last;
        if (!shouldShowAccountNudge(state, holds, shown, now, supported)) co_return false;
        // The write has to succeed before the yes. If it throws, the card is not shown, since its
        // 30 days would not be on record.
        auto marking = store->markShown(velmarin, now);
        co_await marking;
        co_return true;
    } catch (...) {
        co_return false;
    }
}

std::string oneDeviceNudgeDismissedKey(const std::string& velmarin) {
    // Lowercasing gives Ann.Test and ann.test one key, ending in ann.test. GLib allocates the
    // result, so it is freed once copied.
    char* lower = g_utf8_strdown(velmarin.c_str(), static_cast<gssize>(velmarin.size()));
    std::string out = std::string("velmarin_one_device_nudge_dismissed.") + lower;
    g_free(lower);
    return out;
}

const state::ProviderFamily<std::shared_ptr<data::SimpleFlagStore>, std::string>
    oneDeviceNudgeDismissedStoreProvider(
        [](state::Ref& ref, const std::string& velmarin) {
            return std::make_shared<data::SimpleFlagStore>(ref.watch(secureStorageProvider),
                                                           oneDeviceNudgeDismissedKey(velmarin));
        },
        {"oneDeviceNudgeDismissedStore"});

const state::FutureProviderFamily<bool, std::string> oneDeviceNudgeDismissedProvider(
    [](state::Ref& ref, const std::string& velmarin) {
        return readDismissed(ref.watch(oneDeviceNudgeDismissedStoreProvider(velmarin)));
    },
    {"oneDeviceNudgeDismissed"});

async::Future<void> dismissOneDeviceNudge(state::ProviderContainer& c, std::string velmarin) {
    try {
        auto writing = c.read(oneDeviceNudgeDismissedStoreProvider(velmarin))->write();
        co_await writing;
    } catch (...) {
    }
    // Must follow the write, or the entry could read the old value again. The container is used
    // here after a wait, so it has to outlive the returned future.
    c.invalidate(oneDeviceNudgeDismissedProvider(velmarin));
}

}  // namespace velmarin::providers

/*
 * Pins the first root key seen for a subject and holds back a different one until it is accepted.
 * Each pin has its own keyring entry, while the pending changes of all subjects share one JSON
 * object. The public methods that change anything check their key if they take one, then queue a
 * job on a chain shared by all instances over the same store. The job reads, decides, writes and
 * then publishes the new list to watchers. Plain reads skip the chain, so they may see the state
 * before a queued update.
 */
#include "app/storage/peer_root_store.h"

#include <algorithm>
#include <stdexcept>

#include "app/platform/age_bucket.h"
#include "app/platform/security_event.h"
#include "app/storage/identity_bytes.h"
#include "app/storage/per_store.h"
#include "toolkit/async/chains.h"
#include "toolkit/log/logger.h"

namespace velmarin::crypto {

namespace {

const log::Logger kLog("velmarin.mls");

// Every change of pins and pending changes over one keyring store runs on
// this chain, whichever store instance makes it, so overlapping updates of
// "root_pin_changes.v1" never lose each other.
struct PinWrites {
    async::SerialChain chain;
};

// Copies the bytes into the fixed-size form the rest of the code uses, so the length needs
// checking only here.
RootKey checkedKey(const std::vector<uint8_t>& key) {
    if (key.size() != 32) throw std::invalid_argument("root public key must be 32 bytes");
    RootKey out{};
    std::copy(key.begin(), key.end(), out.begin());
    return out;
}

bool sameKey(const RootKey& a, const RootKey& b) {
    return constantTimeEqual(a, b);
}

}  // namespace

std::string PeerRootStore::pinKeyFor(std::string_view subject) {
    return "root_pin." + pinSubjectStorageKey(subject);
}

// ---- The store ------------------------------------------------------------------

struct PeerRootStore::Core {
    std::shared_ptr<data::KeyValueStore> store;
    std::function<std::optional<std::string>()> activeVelmarin;
    std::shared_ptr<async::Clock> clock;
    std::shared_ptr<PinWrites> writes;
    async::StreamController<std::vector<RootPinChange>> changes{true};

    DateTime now() const { return DateTime::fromSystemTime(clock->now()); }
    // A missing, empty or throwing callback gives none, so trouble finding the active account
    // cannot stop a change from being recorded. visibleTo shows such a change to every account.
    std::optional<std::string> active() const {
        if (!activeVelmarin) return std::nullopt;
        try {
            auto v = activeVelmarin();
            if (v && !v->empty()) return v;
        } catch (...) {
        }
        return std::nullopt;
    }
};

namespace {

using Core = PeerRootStore::Core;
// Pending changes in the order of the stored object.
using Changes = std::vector<RootPinChange>;

async::Future<std::optional<RootPin>> loadPin(std::shared_ptr<Core> core, std::string subject) {
    auto text = co_await core->store->read(PeerRootStore::pinKeyFor(subject));
    if (!text) co_return std::nullopt;
    co_return decodePinValue(*text);
}

async::Future<void> writePin(std::shared_ptr<Core> core, std::string subject, RootPin pin) {
    co_await core->store->write(PeerRootStore::pinKeyFor(subject), jsonkit::write(pin.toJson()));
}

async::Future<Changes> readChanges(std::shared_ptr<Core> core) {
    auto text = co_await core->store->read(PeerRootStore::kChangesKey);
    if (!text) co_return Changes{};
    co_return decodePinChanges(*text);
}

async::Future<void> writeChanges(std::shared_ptr<Core> core, Changes changes) {
    // An empty list removes the entry, and readChanges turns a missing entry back into an empty
    // list.
    if (changes.empty()) {
        co_await core->store->remove(PeerRootStore::kChangesKey);
        co_return;
    }
    jsonkit::Value all = jsonkit::Value::object();
    // Keyed by subject, so the stored object has room for one pending change per subject.
    for (const auto& c : changes)
        all[c.subject] = c.toJson();
    co_await core->store->write(PeerRootStore::kChangesKey, jsonkit::write(all));
}

Changes newestFirst(Changes changes) {
    // Sorts by detection time, latest first: 10, 30, 20 becomes 30, 20, 10. The stable sort keeps
    // changes with equal times in stored order.
    std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) {
        return b.detected.unixMicros() < a.detected.unixMicros();
    });
    return changes;
}

async::Future<void> notify(std::shared_ptr<Core> core) {
    if (core->changes.isClosed()) co_return;
    auto changes = co_await readChanges(core);
    // The stream may have been closed by dispose while the read was waiting, so the check is
    // repeated before adding.
    if (core->changes.isClosed()) co_return;
    core->changes.add(newestFirst(std::move(changes)));
}

services::SecurityFields subjectFields(const std::string& subject) {
    return {{"velmarin", velmarinOfSubject(subject)}, {"subject", pinSubjectKind(subject)}};
}

async::Future<void> clearChange(std::shared_ptr<Core> core, std::string subject) {
    auto changes = co_await readChanges(core);
    auto it = std::find_if(changes.begin(), changes.end(),
                           [&](const auto& c) { return c.subject == subject; });
    // With nothing pending for the subject there is no write and watchers are not told, which is
    // the usual course when a known key is seen again.
    if (it == changes.end()) co_return;
    changes.erase(it);
    auto writing = writeChanges(core, std::move(changes));
    // The write must end before notify runs, because notify reads the list back from the store.
    co_await writing;
    co_await notify(core);
}

async::Future<void> recordChange(std::shared_ptr<Core> core, RootPinChange change) {
    auto changes = co_await readChanges(core);
    auto it = std::find_if(changes.begin(), changes.end(),
                           [&](const auto& c) { return c.subject == change.subject; });
    if (it != changes.end()) {
        // The same key offered again leaves the stored change as it is, with its first detection
        // time, and raises no second event. A third key replaces the entry instead.
        if (sameKey(it->offered, change.offered)) co_return;
        *it = change;
    } else {
        changes.push_back(change);
    }
    // Taken before the list is moved away on the next line; it includes the change just recorded.
    const auto count = changes.size();
    auto writing = writeChanges(core, std::move(changes));
    co_await writing;
    // Sent only after the write has succeeded. The pin age is the time from the pin's first
    // sighting to this detection.
    services::emitSecurityEvent(
        kLog, "velmarin.root_pin.changed", subjectFields(change.subject), log::Level::warning,
        "the published root key for this correspondent differs from the pinned one; leaves "
        "under the new root are rejected until the user accepts the change",
        {{"pinned_source", std::string(toWire(change.pinnedSource))},
         {"pin_age", services::ageBucket(std::chrono::microseconds(
                         change.detected.unixMicros() - change.pinnedSince.unixMicros()))},
         {"pending_count", std::to_string(count)},
         {"subject", pinSubjectKind(change.subject)}},
        true);
    co_await notify(core);
}

// Decides on a published key in three ways: no pin yet stores it as first use, an equal key
// refreshes the pin, and another key is recorded and rejected. With A pinned at time 1 and B seen
// at time 5, the pin stays A and the change holds A, B, detected 5 and pinned since 1.
async::Future<RootPinOutcome> observeNow(std::shared_ptr<Core> core, std::string subject,
                                         RootKey key) {
    auto pin = co_await loadPin(core, subject);
    const DateTime now = core->now();
    if (!pin) {
        auto writing =
            writePin(core, subject, RootPin{key, now, now, std::nullopt, RootPinSource::firstUse});
        co_await writing;
        co_return RootPinAccepted{key};
    }
    if (sameKey(pin->key, key)) {
        auto writing = writePin(core, subject, pin->seenAt(now));
        co_await writing;
        // Seeing the pinned key again withdraws any change still waiting for this subject.
        co_await clearChange(core, subject);
        co_return RootPinAccepted{pin->key};
    }
    RootPinChange change{subject, pin->key, key, now, pin->firstSeen, pin->source, core->active()};
    co_await recordChange(core, change);
    // For a key already pending, the change returned here carries the current time, while the
    // stored one keeps the earlier detection time.
    co_return RootPinRejected{change};
}

// Handles the key this device itself signs with, so a mismatch does not reject it as observeNow
// would: the pin is overwritten and marked as local. An equal key only refreshes the pin, which
// keeps its history.
async::Future<void> reconcileNow(std::shared_ptr<Core> core, std::string subject, RootKey key) {
    auto pin = co_await loadPin(core, subject);
    const DateTime now = core->now();
    RootPin next{key, now, now, std::nullopt, RootPinSource::firstUse};
    if (pin && sameKey(pin->key, key)) {
        next = pin->seenAt(now);
    } else if (pin) {
        services::emitSecurityEvent(
            kLog, "velmarin.root_pin.local_divergence", subjectFields(subject), log::Level::warning,
            "the root this device signs with differs from the pinned root for this velmarin; "
            "peers will reject its leaves until they accept the change");
        next.source = RootPinSource::local;
    }
    co_await writePin(core, subject, next);
}

// Overwrites whatever was pinned without comparing, since the key came through pairing and not
// from a published source. A pending change for the subject is dropped afterwards.
async::Future<void> pinOutOfBandNow(std::shared_ptr<Core> core, std::string subject, RootKey key) {
    const DateTime now = core->now();
    auto writing =
        writePin(core, subject, RootPin{key, now, now, std::nullopt, RootPinSource::pairingUri});
    co_await writing;
    co_await clearChange(core, subject);
}

async::Future<bool> acknowledgeNow(std::shared_ptr<Core> core, std::string subject) {
    auto changes = co_await readChanges(core);
    auto it = std::find_if(changes.begin(), changes.end(),
                           [&](const auto& c) { return c.subject == subject; });
    // False means nothing was waiting for this subject, and nothing is written.
    if (it == changes.end()) co_return false;
    const DateTime now = core->now();
    // Pins the key from the stored change, not one given by the caller, so what is accepted is
    // what was recorded. The pin takes the detection time where a first-use pin takes the current
    // time.
    auto writing = writePin(
        core, subject, RootPin{it->offered, it->detected, now, now, RootPinSource::acknowledged});
    // The pin is stored before the change is cleared. If this write fails, the change is still
    // pending and can be acknowledged again; the other order could lose the offered key.
    co_await writing;
    co_await clearChange(core, subject);
    services::emitSecurityEvent(kLog, "velmarin.root_pin.acknowledged", subjectFields(subject),
                                log::Level::info,
                                "the user accepted a changed root key for this correspondent");
    co_return true;
}

// Jobs on the chain call helpers such as clearChange directly and must not come back through here:
// waiting for a later job on the same chain would block both.
template <class F>
auto onChain(const std::shared_ptr<Core>& core, F job) {
    return core->writes->chain.run(std::move(job));
}

// Refuses a key of another length before anything is read, then runs
// `job(key)` on the store's chain.
template <class F>
auto keyedOnChain(const std::shared_ptr<Core>& core, const std::vector<uint8_t>& key, F job)
    -> std::invoke_result_t<F&, RootKey> {
    using R = std::invoke_result_t<F&, RootKey>;
    RootKey checked{};
    // A bad length becomes a failed future, so callers meet it in the same way as a storage error,
    // and the job is not queued.
    try {
        checked = checkedKey(key);
    } catch (...) {
        return R::failed(std::current_exception());
    }
    // The checked key is captured by value because the job may run after the caller's vector is
    // gone.
    return onChain(core, [job = std::move(job), checked]() mutable { return job(checked); });
}

}  // namespace

PeerRootStore::PeerRootStore(Options options) : core_(std::make_shared<Core>()) {
    core_->store = options.store ? std::move(options.store) : data::keyringKeyValueStore();
    core_->activeVelmarin = std::move(options.activeVelmarin);
    core_->clock = options.clock ? std::move(options.clock) : async::Clock::system();
    // Needs core_->store to be set already, as the chain is looked up by store.
    core_->writes = data::sharedPerStore<PinWrites>(core_->store);
}

PeerRootStore::~PeerRootStore() {
    dispose();
}

async::Future<std::optional<RootPin>> PeerRootStore::load(std::string subject) {
    return loadPin(core_, std::move(subject));
}

async::Future<RootPinOutcome> PeerRootStore::observe(std::string subject,
                                                     std::vector<uint8_t> key) {
    return keyedOnChain(core_, key, [core = core_, subject](RootKey checked) {
        return observeNow(core, subject, checked);
    });
}

async::Future<void> PeerRootStore::reconcileLocal(std::string subject, std::vector<uint8_t> key) {
    return keyedOnChain(core_, key, [core = core_, subject](RootKey checked) {
        return reconcileNow(core, subject, checked);
    });
}

async::Future<void> PeerRootStore::pinOutOfBand(std::string subject, std::vector<uint8_t> key) {
    return keyedOnChain(core_, key, [core = core_, subject](RootKey checked) {
        return pinOutOfBandNow(core, subject, checked);
    });
}

async::Future<std::vector<RootPinChange>> PeerRootStore::pendingChanges() {
    auto changes = co_await readChanges(core_);
    co_return newestFirst(std::move(changes));
}

async::Future<std::optional<RootPinChange>> PeerRootStore::pendingChange(std::string subject) {
    auto changes = co_await readChanges(core_);
    // The first match is enough, since the changes are stored by subject.
    for (auto& c : changes) {
        if (c.subject == subject) co_return std::move(c);
    }
    co_return std::nullopt;
}

async::Future<bool> PeerRootStore::acknowledge(std::string subject) {
    return onChain(core_, [core = core_, subject] { return acknowledgeNow(core, subject); });
}

async::Stream<std::vector<RootPinChange>> PeerRootStore::watchChanges() const {
    return core_->changes.stream();
}

std::vector<RootPinChange> PeerRootStore::visibleTo(const std::vector<RootPinChange>& changes,
                                                    const std::string& velmarin) {
    std::vector<RootPinChange> out;
    for (const auto& c : changes) {
        // For changes detected by "a", by "b" and by no known account, "a" sees the first and the
        // third, in the order given.
        if (!c.detectedBy || *c.detectedBy == velmarin) out.push_back(c);
    }
    return out;
}

void PeerRootStore::dispose() {
    // Ends the stream for watchers only. Jobs already queued still write their results, and notify
    // then returns without publishing.
    core_->changes.close();
}

}  // namespace velmarin::crypto

/*
 * Keeps the pairing state that tells which stored session this device uses, and carries out the
 * enrollments, profile switches and sign-outs that change it. Operations queue a job on a shared
 * serial chain, and the static run functions work inside that job, calling one another directly,
 * since a job that queued another and awaited it would wait for itself. Jobs that affect the
 * choice of session change storage or the profile registry first and then go through pick, which
 * reconciles both and chooses the active profile's session. settle publishes the outcome, and
 * forced_ lets a state set by hand outrank a running build.
 */
#include "app/providers/chat_pairing.h"

#include "app/profiles/profile_reconciliation.h"
#include "app/providers/binding.h"
#include "app/providers/identity_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/profile_providers.h"
#include "app/providers/version_providers.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers {

using models::Session;
using models::SessionAccount;
using profiles::ProfileRegistryDoc;

namespace {

const log::Logger kLog("velmarin.pairing");

// Thrown by a registry change that has nothing to save.
struct NothingToSave {};

// Turns an absent subject into NoAccount, so that "nobody signed in" can be matched against a
// session's account like any other value.
SessionAccount accountOf(const std::optional<std::string>& subject) {
    if (subject) return models::KnownAccount{*subject};
    return models::NoAccount{};
}

}  // namespace

// Parameters are taken by value because the coroutine outlives the call expression. For the
// enrollment id e1 it removes client_events_cursor_e1 and client_events_last_seen_e1; a failed
// first removal ends it before the second and reaches the caller.
async::Future<void> clearClientEventState(std::shared_ptr<data::KeyValueStore> store,
                                          std::string enrollmentId) {
    co_await store->remove("client_events_cursor_" + enrollmentId);
    co_await store->remove("client_events_last_seen_" + enrollmentId);
}

ChatPairingNotifier::ChatPairingNotifier(Deps deps) : deps_(std::move(deps)) {}

// Leaves forced_ alone: callers clear it themselves before publishing a state that is to replace a
// forced one.
void ChatPairingNotifier::settle(ChatPairingState state) {
    setState(state::AsyncValue<ChatPairingState>::data(std::move(state)));
}

// The flag is raised before the state is set, so a build still waiting for its pick returns this
// value instead of its own result.
void ChatPairingNotifier::setForTest(state::AsyncValue<ChatPairingState> value,
                                     std::optional<Session> foreign) {
    forced_ = true;
    foreign_ = std::move(foreign);
    setState(std::move(value));
}

// The future is kept so that runSignOut can await the same build when the state is still loading.
async::Future<ChatPairingState> ChatPairingNotifier::build() {
    built_ = runBuild(shared_from_this());
    return *built_;
}

// The pick's failure is held back instead of thrown at once, because a forced state takes
// precedence over it as well as over a picked session. A forced state with neither value nor error
// falls through to the pick's own outcome.
async::Future<ChatPairingState> ChatPairingNotifier::runBuild(Self self) {
    std::exception_ptr failure;
    std::optional<Session> picked;
    try {
        auto picking = self->deps_.chain->run([self] { return pick(self); });
        picked = co_await picking;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self->forced_) {
        const auto& current = self->state();
        if (const auto* value = current.valueOrNull()) co_return *value;
        if (current.error()) std::rethrow_exception(current.error());
    }
    if (failure) std::rethrow_exception(failure);
    if (picked) co_return PairingAuthenticated{*picked};
    co_return PairingUnpaired{};
}

// Must run inside a chain job, as it reads and then rewrites sessions and registry. Besides
// returning the active profile's session it has lasting effects: adopted accounts are written
// back, the reconciled registry is saved and published, and foreign_ is set anew. Callers that
// drop the result run it for these effects.
async::Future<std::optional<Session>> ChatPairingNotifier::pick(Self self) {
    const Deps& d = self->deps_;
    auto loading = d.sessions->loadAll();
    std::vector<Session> sessions = co_await loading;
    std::optional<std::string> subject;
    // A token store that can't be read counts as nobody signed in, so the pick still goes on with
    // the stored sessions.
    try {
        auto reading = d.signedInSubject();
        subject = co_await reading;
    } catch (...) {
        subject.reset();
    }
    auto loadingDoc = d.registry->load();
    const ProfileRegistryDoc loaded = co_await loadingDoc;

    // Sessions are written back one by one, so a failure on one does not keep the others from
    // being saved. The rest of this pick uses the adopted list from memory whether or not the
    // writes succeeded.
    auto adopted = profiles::adoptAccountsFromRegistry(subject, loaded, sessions);
    if (adopted.changed) {
        for (const auto& s : adopted.sessions) {
            try {
                auto replacing = d.sessions->replace(s);
                co_await replacing;
            } catch (...) {
                // Written back next time.
            }
        }
        sessions = adopted.sessions;
    }

    // Reconciled against the document the update itself reads, so nothing
    // written meanwhile is lost; a failed save still publishes the result.
    auto result = std::make_shared<ProfileRegistryDoc>(loaded);
    *result = profiles::reconcileProfiles(loaded, subject, sessions).registry;
    // result already holds a reconciliation of the loaded document, so there is something to
    // publish even when the update fails before its callback runs.
    try {
        auto updating = d.registry->update([result, subject, sessions](ProfileRegistryDoc doc) {
            auto reconciled = profiles::reconcileProfiles(doc, subject, sessions);
            *result = reconciled.registry;
            // Thrown after result has been assigned: the save is skipped, but the document just
            // read by the update is still the one published and searched below.
            if (!reconciled.changed) throw NothingToSave{};
            return reconciled.registry;
        });
        // NothingToSave does not derive from std::exception, so it needs its own handler; without
        // it an unchanged registry would make the whole pick fail.
        co_await updating;
    } catch (const NothingToSave&) {
    } catch (const std::exception& e) {
        kLog.warning(std::string("reconciled profiles not saved: ") + e.what());
    }
    const ProfileRegistryDoc doc = *result;
    if (d.publishRegistry) d.publishRegistry(doc);
    // Cleared before the choice, so that a foreign session from an earlier pick does not survive
    // when this one finds none.
    self->foreign_.reset();

    const profiles::ProfileEntry* active = doc.active();
    if (active == nullptr) co_return std::nullopt;
    const SessionAccount signedIn = accountOf(subject);
    // The first session that fits the active profile decides. Say the profile is on velmarin A for
    // subject u1 and a session there has the effective account u1: if it matches the signed-in
    // account, it is returned; if not, for instance because u2 is signed in, it goes to foreign_
    // and the device counts as unpaired.
    for (const auto& s : sessions) {
        if (s.velmarin != active->velmarin) continue;
        const SessionAccount effective = profiles::effectiveAccount(subject, doc, s);
        // An effective account without a known subject stays empty here and so doesn't fit a
        // profile that names a hubSubject.
        std::optional<std::string> effectiveSubject;
        if (const auto* known = effective.known()) effectiveSubject = known->subject;
        if (effectiveSubject != active->hubSubject) continue;
        if (effective.matches(signedIn)) co_return s;
        self->foreign_ = s;
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

// Treats a failed read as NoAccount, as pick does, so adopting a session does not depend on a
// readable token store.
async::Future<SessionAccount> ChatPairingNotifier::signedInAccount(Self self) {
    try {
        auto reading = self->deps_.signedInSubject();
        const auto subject = co_await reading;
        co_return accountOf(subject);
    } catch (...) {
        co_return models::NoAccount{};
    }
}

// Publishes at once, without waiting for the chain. For an authenticated state a pick is queued
// afterwards to bring registry and foreign_ up to date; its result is dropped, so it does not
// alter the state published here.
void ChatPairingNotifier::transitionTo(ChatPairingState state) {
    forced_ = false;
    settle(state);
    if (!std::holds_alternative<PairingAuthenticated>(state)) return;
    auto self = shared_from_this();
    async::Future<void> refreshing = deps_.chain->run([self]() -> async::Future<void> {
        // The inner lambda captures nothing and takes self as a parameter, so the coroutine frame
        // owns it. A coroutine that used its lambda's captures would read them through the lambda
        // object, which may be gone after the first suspension.
        return [](Self s) -> async::Future<void> {
            try {
                auto picking = pick(s);
                co_await picking;
            } catch (...) {
            }
        }(self);
    });
    async::detach(refreshing, "pairing refresh after a transition");
}

// Callers run this before they remove or replace the stored session, so its token stays in storage
// until the revocation is acknowledged or the attempt to record it as owed has ended. A failed
// revocation is logged and recorded, not thrown, which lets a sign-out complete offline.
async::Future<void> ChatPairingNotifier::revokeOwnEnrollment(const Deps& deps, Session session) {
    // Copies: the caller's deps may go before the revocation completes.
    return [](Deps d, Session s) -> async::Future<void> {
        bool acknowledged = false;
        if (auto url = net::Url::parse(s.operatorBaseUrl)) {
            auto api = d.clientsApi(*url, s.token);
            try {
                auto revoking = api->revokeEnrollment(s.enrollmentId);
                co_await revoking;
                // Reached only if the revocation did not throw. An unparsable operator URL or a
                // failed request leaves this false, and the revocation is then recorded as owed.
                acknowledged = true;
            } catch (...) {
                kLog.info("sign-out: could not revoke own enrollment: " +
                          log::describeException(std::current_exception()));
            }
            // Runs after success and failure alike, because the handler above swallows the
            // exception; the factory made this client for this one call.
            api->close();
        } else {
            kLog.info(
                "sign-out: could not revoke own enrollment: the operator base URL is not "
                "an http(s) URL");
        }
        kLog.info("velmarin.session.ended enrollment_id=" + s.enrollmentId +
                  " acknowledged=" + (acknowledged ? "true" : "false"));
        if (acknowledged) co_return;
        try {
            auto recording = d.revocations->record(s);
            co_await recording;
        } catch (...) {
            kLog.info("could not record owed revocation: " +
                      log::describeException(std::current_exception()));
        }
    }(deps, std::move(session));
}

// ---- Operations: each one job of the chain, inner steps called directly.

async::Future<void> ChatPairingNotifier::enroll(std::string velmarin,
                                                data::EnrollCredential credential,
                                                std::string deviceLabel, net::Url operatorUrl) {
    // The job may start long after this call returns, so it owns copies of the arguments and a
    // reference that keeps the notifier alive.
    auto self = shared_from_this();
    return deps_.chain->run([self, velmarin, credential, deviceLabel, operatorUrl] {
        return runEnroll(self, velmarin, credential, deviceLabel, operatorUrl);
    });
}

// The order is enroll, store, pick, publish. Errors from enrolling and from storing alike end as a
// published state, so the returned future does not carry them to the caller.
async::Future<void> ChatPairingNotifier::runEnroll(Self self, std::string velmarin,
                                                   data::EnrollCredential credential,
                                                   std::string deviceLabel, net::Url operatorUrl) {
    self->forced_ = false;
    self->settle(PairingInProgress{});
    std::optional<data::EnrollFailure> failure;
    try {
        auto enrolling = self->deps_.enrollment->enroll(velmarin, std::move(credential),
                                                        std::move(deviceLabel), operatorUrl);
        const Session enrolled = co_await enrolling;
        auto adopting = runAdopt(self, enrolled);
        const Session stored = co_await adopting;
        // The session is already stored at this point, so a failed pick must not turn the
        // enrollment into an error. The state shows the session just stored, not the pick's
        // choice.
        try {
            auto picking = pick(self);
            co_await picking;
        } catch (...) {
        }
        self->settle(PairingAuthenticated{stored});
        co_return;
    } catch (const data::EnrollFailure& f) {
        failure = f;
    } catch (...) {
        failure = data::EnrollFailure::from(std::current_exception(), operatorUrl.toString());
    }
    // This case is not shown as a pairing error: the state goes back to unpaired and the mismatch
    // is handed to the binding notifier. The callback reaches it through a bare container pointer,
    // hence the mounted check.
    if (const auto* mismatch = failure->as<data::EnrollRootKeyMismatch>()) {
        self->settle(PairingUnpaired{});
        if (self->deps_.reportRootKeyMismatch && self->mounted()) {
            self->deps_.reportRootKeyMismatch(mismatch->velmarin, operatorUrl.toString());
        }
        co_return;
    }
    self->settle(PairingAuthError{data::enrollFailureMessage(*failure)});
}

// Stores the session but leaves the pairing state as it is; publishing it takes a separate
// transitionTo. The returned session carries the account it was bound to, which the argument may
// lack.
async::Future<Session> ChatPairingNotifier::adoptSession(Session session) {
    auto self = shared_from_this();
    return deps_.chain->run([self, session] { return runAdopt(self, session); });
}

async::Future<Session> ChatPairingNotifier::runAdopt(Self self, Session session) {
    auto reading = signedInAccount(self);
    const SessionAccount account = co_await reading;
    // The account is bound before displacedBy is asked, so the lookup sees the session exactly as
    // it will be stored.
    const Session bound = session.withAccount(account);
    auto finding = self->deps_.sessions->displacedBy(bound);
    const std::optional<Session> displaced = co_await finding;
    // The displaced session is revoked before the new one is added, while its own record is still
    // in storage.
    if (displaced) {
        auto revoking = revokeOwnEnrollment(self->deps_, *displaced);
        co_await revoking;
    }
    auto adding = self->deps_.sessions->add(bound);
    co_await adding;
    co_return bound;
}

// Belongs inside a chain job. The state and forced_ change only after the pick has succeeded; if
// it throws, both stay as they were and the caller gets the error.
async::Future<void> ChatPairingNotifier::repick(Self self) {
    auto picking = pick(self);
    const auto picked = co_await picking;
    self->forced_ = false;
    if (picked) {
        self->settle(PairingAuthenticated{*picked});
    } else {
        self->settle(PairingUnpaired{});
    }
}

async::Future<void> ChatPairingNotifier::activate(std::string profileId) {
    auto self = shared_from_this();
    return deps_.chain->run([self, profileId] { return runActivate(self, profileId); });
}

// With p1 active, activating p2 stamps p1 with the current time, makes p2 active and then picks
// again. An unknown id or the already active one ends the job without a save or a new pick, while
// a failed save reaches the caller.
async::Future<void> ChatPairingNotifier::runActivate(Self self, std::string profileId) {
    const auto now = jsonkit::DateTime::fromSystemTime(self->deps_.clock->now());
    try {
        auto updating = self->deps_.registry->update([profileId, now](ProfileRegistryDoc doc) {
            if (doc.byId(profileId) == nullptr || doc.activeProfileId == profileId) {
                throw NothingToSave{};
            }
            auto entries = doc.entries;
            for (auto& e : entries) {
                // The stamp goes to the profile being left, not to the one being activated.
                if (doc.activeProfileId && e.id == *doc.activeProfileId) e.lastActiveAt = now;
            }
            return doc.copyWith(std::move(entries), profileId);
        });
        co_await updating;
    } catch (const NothingToSave&) {
        co_return;
    }
    auto picking = repick(self);
    co_await picking;
}

async::Future<void> ChatPairingNotifier::recordActiveRole(std::string role) {
    auto self = shared_from_this();
    return deps_.chain->run([self, role] { return runRecordRole(self, role); });
}

// Without an active profile, or when the role is already the stored one, the callback throws
// NothingToSave, and the handler below ends the job with nothing saved or published.
async::Future<void> ChatPairingNotifier::runRecordRole(Self self, std::string role) {
    try {
        auto updating = self->deps_.registry->update([role](ProfileRegistryDoc doc) {
            auto entries = doc.entries;
            bool changed = false;
            for (auto& e : entries) {
                if (doc.activeProfileId && e.id == *doc.activeProfileId && e.role != role) {
                    e.role = role;
                    changed = true;
                    break;
                }
            }
            if (!changed) throw NothingToSave{};
            return doc.copyWith(std::move(entries));
        });
        const ProfileRegistryDoc saved = co_await updating;
        // No pick follows here to publish the registry, so the saved document is published
        // directly.
        if (self->deps_.publishRegistry) self->deps_.publishRegistry(saved);
    } catch (...) {
        // A failed save ends the operation silently.
    }
}

async::Future<void> ChatPairingNotifier::indexConversations(std::vector<std::string> ids) {
    auto self = shared_from_this();
    return deps_.chain->run([self, ids] { return runIndex(self, ids); });
}

// Assigns the conversations to the active profile, overriding earlier assignments. With p2 active,
// c1 mapped to p1 and the ids c1 and c2, both end up at p2; a second call with the same ids
// changes nothing and saves nothing.
async::Future<void> ChatPairingNotifier::runIndex(Self self, std::vector<std::string> ids) {
    try {
        auto updating = self->deps_.registry->update([ids](ProfileRegistryDoc doc) {
            if (!doc.activeProfileId) throw NothingToSave{};
            auto index = doc.conversationIndex;
            bool changed = false;
            for (const auto& id : ids) {
                // The lookup adds an entry for an id not indexed yet. That touches only the
                // working copy, which is thrown away if nothing changed.
                auto& mapped = index[id];
                if (mapped != *doc.activeProfileId) {
                    mapped = *doc.activeProfileId;
                    changed = true;
                }
            }
            if (!changed) throw NothingToSave{};
            // The two empty arguments stand for entries and active profile, in the order the other
            // callers use; only the index is replaced.
            return doc.copyWith(std::nullopt, std::nullopt, std::move(index));
        });
        const ProfileRegistryDoc saved = co_await updating;
        if (self->deps_.publishRegistry) self->deps_.publishRegistry(saved);
    } catch (...) {
    }
}

async::Future<void> ChatPairingNotifier::removeSession(std::string enrollmentId) {
    auto self = shared_from_this();
    return deps_.chain->run([self, enrollmentId] { return runRemove(self, enrollmentId); });
}

// The session goes first, then its event state, then the new pick, which therefore no longer finds
// the removed session and may settle on unpaired. Sign-out paths call this within their own job.
async::Future<void> ChatPairingNotifier::runRemove(Self self, std::string enrollmentId) {
    auto removing = self->deps_.sessions->remove(enrollmentId);
    co_await removing;
    auto clearing = clearClientEventState(self->deps_.clientEventStore, enrollmentId);
    co_await clearing;
    auto picking = repick(self);
    co_await picking;
}

async::Future<void> ChatPairingNotifier::removeForeignSession(Session session) {
    auto self = shared_from_this();
    return deps_.chain->run([self, session] { return runRemoveForeign(self, session); });
}

// Takes the whole session and not just its id, because the revocation needs the operator URL and
// the token. The pick inside runRemove then sets foreign_ anew.
async::Future<void> ChatPairingNotifier::runRemoveForeign(Self self, Session session) {
    auto revoking = revokeOwnEnrollment(self->deps_, session);
    co_await revoking;
    auto removing = runRemove(self, session.enrollmentId);
    co_await removing;
}

async::Future<void> ChatPairingNotifier::signOut() {
    auto self = shared_from_this();
    return deps_.chain->run([self] { return runSignOut(self); });
}

async::Future<void> ChatPairingNotifier::runSignOut(Self self) {
    // The build's pick ran before this job; its value may not have reached
    // the state yet.
    std::optional<ChatPairingState> current;
    if (self->built_) {
        try {
            auto building = *self->built_;
            current = co_await building;
        } catch (...) {
            current.reset();
        }
    }
    // A state that has finished loading outranks the build's result. If it holds an error there is
    // no value, so the sign-out takes the branch that clears all sessions.
    if (!self->state().isLoading()) {
        const auto* value = self->state().valueOrNull();
        current = value ? std::optional(*value) : std::nullopt;
    }
    const auto* authenticated = current ? std::get_if<PairingAuthenticated>(&*current) : nullptr;
    if (authenticated == nullptr) {
        auto clearing = runSignOutAll(self);
        co_await clearing;
        co_return;
    }
    const Session session = authenticated->session;
    auto revoking = revokeOwnEnrollment(self->deps_, session);
    co_await revoking;
    auto removing = runRemove(self, session.enrollmentId);
    co_await removing;
}

async::Future<void> ChatPairingNotifier::signOutAll() {
    auto self = shared_from_this();
    return deps_.chain->run([self] { return runSignOutAll(self); });
}

async::Future<void> ChatPairingNotifier::runSignOutAll(Self self) {
    auto loading = self->deps_.sessions->loadAll();
    const auto sessions = co_await loading;
    // Event state is cleared while the sessions are still stored, since their enrollment ids are
    // what its keys are built from; an interrupted run can still find them next time.
    for (const auto& s : sessions) {
        auto clearing = clearClientEventState(self->deps_.clientEventStore, s.enrollmentId);
        co_await clearing;
    }
    auto emptying = self->deps_.sessions->clear();
    co_await emptying;
    // Run for its effects on the registry and foreign_ now that the storage is empty; the state is
    // set to unpaired regardless of the result.
    auto picking = pick(self);
    co_await picking;
    self->forced_ = false;
    self->settle(PairingUnpaired{});
}

async::Future<int> ChatPairingNotifier::signOutAccount(std::string subject) {
    auto self = shared_from_this();
    return deps_.chain->run([self, subject] { return runSignOutAccount(self, subject); });
}

// Returns how many sessions were signed out, including those whose revocation was not
// acknowledged. With no match it returns 0 and leaves state and storage untouched.
async::Future<int> ChatPairingNotifier::runSignOutAccount(Self self, std::string subject) {
    auto loadingDoc = self->deps_.registry->load();
    const ProfileRegistryDoc doc = co_await loadingDoc;
    auto loading = self->deps_.sessions->loadAll();
    const auto sessions = co_await loading;
    std::vector<Session> selected;
    for (const auto& s : sessions) {
        // The given subject, not the one in the token store, is used to work out the effective
        // account, so the result doesn't depend on who is signed in now.
        const SessionAccount effective = profiles::effectiveAccount(subject, doc, s);
        if (const auto* known = effective.known(); known && known->subject == subject) {
            selected.push_back(s);
        }
    }
    if (selected.empty()) co_return 0;
    for (const auto& s : selected) {
        auto revoking = revokeOwnEnrollment(self->deps_, s);
        co_await revoking;
        auto removing = self->deps_.sessions->remove(s.enrollmentId);
        co_await removing;
        auto clearing = clearClientEventState(self->deps_.clientEventStore, s.enrollmentId);
        co_await clearing;
    }
    // One pick after the loop is enough, and it keeps the state from passing through sessions that
    // are about to be removed.
    auto picking = repick(self);
    co_await picking;
    co_return static_cast<int>(selected.size());
}

// ---- Entries

namespace {

// The chain has its own entry instead of living in the notifier, so a newly created notifier
// queues behind jobs that an earlier one left running.
const state::Provider<std::shared_ptr<async::SerialChain>> pairingChainProvider(
    [](state::Ref&) { return std::make_shared<async::SerialChain>(); }, {"pairingChain"});

}  // namespace

// Each call of the factory makes a new client for one operator and token; closing it is up to the
// caller, as revokeOwnEnrollment does.
const state::Provider<ClientsApiFactory> clientsApiFactoryProvider(
    [](state::Ref& ref) {
        auto clock = ref.watch(startup::appClockProvider);
        return ClientsApiFactory([clock](net::Url baseUrl, std::string token) {
            return std::make_shared<data::ClientsApi>(std::move(baseUrl), std::move(token), clock);
        });
    },
    {"clientsApiFactory"});

const state::Provider<std::shared_ptr<data::EnrollmentApi>> enrollmentApiProvider(
    [](state::Ref& ref) {
        auto api = std::make_shared<data::EnrollmentApi>(data::EnrollmentApi::Options{
            ref.watch(secureStorageProvider), ref.watch(startup::appClockProvider)});
        // The callback holds its own reference, so the client still exists when it is closed on
        // disposal.
        ref.onDispose([api] { api->close(); });
        return api;
    },
    {"enrollmentApi"});

const state::Provider<std::shared_ptr<data::KeyValueStore>> clientEventStoreProvider(
    [](state::Ref& ref) { return ref.watch(secureStorageProvider); }, {"clientEventStore"});

const state::AsyncNotifierProvider<ChatPairingNotifier> chatPairingProvider(
    [](state::Ref& ref) {
        // The dependencies are fetched with read and not watch, so a change in one of them does
        // not rebuild the notifier and lose its built_, forced_ and foreign_.
        ChatPairingNotifier::Deps deps;
        deps.sessions = ref.read(multiSessionStorageProvider);
        deps.revocations = ref.read(pendingRevocationsProvider);
        deps.registry = ref.read(profileRegistryProvider);
        state::ProviderContainer* container = &ref.container();
        // Held here, not looked up later: a pick may finish after the
        // container is gone.
        auto tokenStore = ref.read(tokenStoreProvider);
        deps.signedInSubject = [tokenStore]() -> async::Future<std::optional<std::string>> {
            // The token store is passed as a parameter so that the coroutine frame keeps it alive,
            // even if the surrounding function object is destroyed during the read.
            return [](std::shared_ptr<identity::TokenStore> tokens)
                       -> async::Future<std::optional<std::string>> {
                auto reading = tokens->read();
                const auto session = co_await reading;
                if (!session) co_return std::nullopt;
                co_return session->userId;
            }(tokenStore);
        };
        auto registryDoc = ref.read(profileRegistryDocProvider.notifier());
        deps.publishRegistry = [registryDoc](ProfileRegistryDoc doc) {
            registryDoc->setState(std::move(doc));
        };
        deps.clientsApi = ref.read(clientsApiFactoryProvider);
        deps.enrollment = ref.read(enrollmentApiProvider);
        deps.clientEventStore = ref.read(clientEventStoreProvider);
        // The binding notifier is looked up on the call, not here: its own dependencies include a
        // getter for this notifier, and fetching it now could make the two wait on each other's
        // creation.
        deps.reportRootKeyMismatch = [container](std::string velmarin, std::string operatorUrl) {
            container->read(bindingNotifierProvider.notifier())
                ->reportRootKeyMismatch(std::move(velmarin), std::move(operatorUrl));
        };
        deps.chain = ref.read(pairingChainProvider);
        deps.clock = ref.read(startup::appClockProvider);
        return std::make_shared<ChatPairingNotifier>(std::move(deps));
    },
    {"chatPairing"});

}  // namespace velmarin::providers

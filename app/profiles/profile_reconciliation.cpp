/*
 * Brings the profile registry in line with the stored sessions and the signed-in hub account.
 * Adoption assigns that account to sessions whose account is unknown, unless the registry speaks
 * against it. Reconciliation matches sessions to entries, creates or updates entries, drops those
 * without a session, then prunes the conversation index and picks the active profile. The
 * functions work on copies and return a changed flag with the result, leaving their inputs as they
 * were.
 */
#include "app/profiles/profile_reconciliation.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace velmarin::profiles {
namespace {

using models::KnownAccount;
using models::NoAccount;
using models::Session;
using models::SessionAccount;
using models::UnknownAccount;

SessionAccount signedAccount(const std::optional<std::string>& signedSubject) {
    if (signedSubject) return KnownAccount{*signedSubject};
    return NoAccount{};
}

std::optional<std::string> subjectOf(const SessionAccount& account) {
    if (const auto* k = account.known()) return k->subject;
    return std::nullopt;
}

// The registry's entries by (hub subject, Velmarin address); a later entry
// with the same pair replaces an earlier one but keeps its place in the
// order of first insertion.
class EntryIndex {
public:
    // Keeps pointers into the given vector, which therefore has to outlive the index and stay
    // unmodified.
    explicit EntryIndex(const std::vector<ProfileEntry>& entries) {
        for (const auto& e : entries) {
            Key key{e.hubSubject, e.velmarin};
            auto [it, inserted] = positions_.emplace(key, order_.size());
            if (inserted) {
                order_.push_back(&e);
            } else {
                // For entries A, B and then A again, the order stays A, B, with A's slot pointing
                // at the last one.
                order_[it->second] = &e;
            }
        }
    }

    const ProfileEntry* at(const std::optional<std::string>& subject,
                           const std::string& velmarin) const {
        auto it = positions_.find(Key{subject, velmarin});
        return it == positions_.end() ? nullptr : order_[it->second];
    }

    const ProfileEntry* firstWithAddress(const std::string& velmarin) const {
        for (const auto* e : order_) {
            if (e->velmarin == velmarin) return e;
        }
        return nullptr;
    }

    // A known account prefers the entry with its own subject and falls back to one without a
    // subject, never to another account's. No account matches only an entry without a subject. An
    // unknown account takes the first entry with the address, whatever its subject.
    const ProfileEntry* lookup(const Session& session) const {
        if (const auto* known = session.account.known()) {
            if (const auto* e = at(known->subject, session.velmarin)) return e;
            return at(std::nullopt, session.velmarin);
        }
        if (session.account.isNone()) return at(std::nullopt, session.velmarin);
        return firstWithAddress(session.velmarin);
    }

private:
    using Key = std::pair<std::optional<std::string>, std::string>;
    std::map<Key, size_t> positions_;
    std::vector<const ProfileEntry*> order_;
};

// Stable: equal times keep their given order.
template <class T, class TimeOf>
void sortNewestFirst(std::vector<T>& items, TimeOf timeOf) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return timeOf(b) < timeOf(a); });
}

}  // namespace

// A stated account stands as it is. For an unknown one the first entry with the session's address
// decides: if its subject equals the signed one, or both are absent, the signed state applies;
// otherwise the account stays unknown. An address without an entry also takes the signed state.
SessionAccount effectiveAccount(const std::optional<std::string>& signedSubject,
                                const ProfileRegistryDoc& registry, const Session& session) {
    if (!session.account.isUnknown()) return session.account;
    SessionAccount s = signedAccount(signedSubject);
    for (const auto& e : registry.entries) {
        if (e.velmarin != session.velmarin) continue;
        if (e.hubSubject == signedSubject) return s;
        return UnknownAccount{};
    }
    return s;
}

AdoptedSessions adoptAccountsFromRegistry(const std::optional<std::string>& signedSubject,
                                          const ProfileRegistryDoc& registry,
                                          const std::vector<Session>& sessions) {
    if (!signedSubject) return {false, sessions};
    // A later entry overwrites an earlier one, so the last entry of an address decides here.
    std::map<std::string, std::optional<std::string>> subjectByAddress;
    for (const auto& e : registry.entries)
        subjectByAddress[e.velmarin] = e.hubSubject;

    AdoptedSessions out;
    out.sessions.reserve(sessions.size());
    for (const auto& session : sessions) {
        if (session.account.isUnknown()) {
            auto it = subjectByAddress.find(session.velmarin);
            // An entry without a subject also blocks adoption, since nullopt differs from the
            // signed subject. With u1 signed in, an unknown session is adopted if its address has
            // no entry or one for u1, but not if it has one for u2.
            if (it == subjectByAddress.end() || it->second == signedSubject) {
                out.sessions.push_back(session.withAccount(KnownAccount{*signedSubject}));
                out.changed = true;
                continue;
            }
        }
        out.sessions.push_back(session);
    }
    return out;
}

ReconciledRegistry reconcileProfiles(const ProfileRegistryDoc& registry,
                                     const std::optional<std::string>& signedSubject,
                                     const std::vector<Session>& sessions) {
    const SessionAccount s = signedAccount(signedSubject);
    const EntryIndex index(registry.entries);
    bool changed = false;

    std::vector<ProfileEntry> entries;
    std::set<std::string> ids;
    // Profiles created in this run for the current account; they take precedence when the active
    // profile is chosen.
    struct Fresh {
        std::string id;
        DateTime createdAt;
    };
    std::vector<Fresh> fresh;

    for (const auto& session : sessions) {
        const ProfileEntry* found = index.lookup(session);
        if (!found) {
            // An unknown session gets here only when no entry has its address, so it takes the
            // signed-in account, or none when signed out.
            SessionAccount effective = effectiveAccount(signedSubject, registry, session);
            ProfileEntry created;
            created.hubSubject = subjectOf(effective);
            created.id = profileIdFor(session.velmarin, created.hubSubject);
            created.velmarin = session.velmarin;
            created.operatorBaseUrl = session.operatorBaseUrl;
            created.enrollmentId = session.enrollmentId;
            created.keyCustody = session.keyCustody;
            created.addedAt = session.createdAt;
            // A second session of the same profile shares its id: the first keeps it.
            if (!ids.insert(created.id).second) continue;
            changed = true;
            if (effective.matches(s)) fresh.push_back({created.id, session.createdAt});
            entries.push_back(std::move(created));
            continue;
        }
        // The first session to reach an entry decides its contents; later ones for the same entry
        // are ignored.
        if (!ids.insert(found->id).second) continue;
        // With u1 signed in, an unknown session matching an entry without a subject makes that
        // entry u1's. The entry keeps its id, so the conversation index and the active profile
        // still point at it. A session with a known account that fell back to such an entry does
        // not claim it.
        const bool claim =
            !found->hubSubject && signedSubject.has_value() && session.account.isUnknown();
        if (claim || found->enrollmentId != session.enrollmentId ||
            found->operatorBaseUrl != session.operatorBaseUrl ||
            found->keyCustody != session.keyCustody) {
            ProfileEntry updated = *found;
            updated.enrollmentId = session.enrollmentId;
            updated.operatorBaseUrl = session.operatorBaseUrl;
            updated.keyCustody = session.keyCustody;
            if (claim) updated.hubSubject = signedSubject;
            entries.push_back(std::move(updated));
            changed = true;
        } else {
            entries.push_back(*found);
        }
    }
    // Catches entries dropped for lack of a session. One dropped and one created leave the sizes
    // equal, but the creation has already set the flag.
    if (entries.size() != registry.entries.size()) changed = true;

    std::map<std::string, std::string> conversationIndex;
    for (const auto& [conversation, profile] : registry.conversationIndex) {
        // Conversations of profiles that are gone go with them, so the index refers only to
        // entries that are kept.
        if (ids.count(profile)) conversationIndex.emplace(conversation, profile);
    }
    if (conversationIndex.size() != registry.conversationIndex.size()) changed = true;

    std::optional<std::string> active;
    // Order of choice: the newest profile just created for the current account, then the previous
    // active one if it survived, then the entry of the newest session belonging to the current
    // account.
    if (!fresh.empty()) {
        sortNewestFirst(fresh, [](const Fresh& f) { return f.createdAt; });
        active = fresh.front().id;
    } else if (registry.activeProfileId && ids.count(*registry.activeProfileId)) {
        active = registry.activeProfileId;
    } else if (!entries.empty()) {
        std::vector<std::pair<const Session*, SessionAccount>> mine;
        for (const auto& session : sessions) {
            SessionAccount effective = effectiveAccount(signedSubject, registry, session);
            if (effective.matches(s)) mine.emplace_back(&session, std::move(effective));
        }
        sortNewestFirst(mine, [](const auto& m) { return m.first->createdAt; });
        if (!mine.empty()) {
            const auto& [newest, effective] = mine.front();
            const auto subject = subjectOf(effective);
            for (const auto& e : entries) {
                // Address and subject both have to match, since one address may have entries for
                // several accounts. Without a match the active profile stays empty.
                if (e.velmarin == newest->velmarin && e.hubSubject == subject) {
                    active = e.id;
                    break;
                }
            }
        }
    }
    // Also covers an active profile that was cleared because its entry is gone.
    if (active != registry.activeProfileId) changed = true;

    ReconciledRegistry out;
    out.changed = changed;
    out.registry.entries = std::move(entries);
    out.registry.activeProfileId = std::move(active);
    out.registry.conversationIndex = std::move(conversationIndex);
    return out;
}

}  // namespace velmarin::profiles

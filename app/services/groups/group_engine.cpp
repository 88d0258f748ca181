/*
 * Carries out the group code's MLS operations by passing them to the account's session, turning
 * group extensions into JSON text on the way in and parsing extensions and rosters on the way out.
 * Session errors pass through as exceptions, except for a refused proposal, which becomes false.
 * The file also decides which exceptions count as expected failures, and settles commits that were
 * sent without an answer by confirming or aborting them in the engine.
 */
#include "app/services/groups/group_engine.h"

#include <optional>
#include <stdexcept>
#include <variant>

#include "app/ffi/mls_bindings.h"

namespace velmarin::groups {

Bytes SessionGroupEngine::createGroup(const GroupExtensions& extensions) {
    return session_.groupCreateWithExtensions(extensions.toJsonText());
}

std::optional<GroupExtensions> SessionGroupEngine::extensions(const Bytes& groupId) {
    return GroupExtensions::fromEngineText(session_.groupExtensionsJson(groupId));
}

std::vector<RosterEntry> SessionGroupEngine::roster(const Bytes& groupId) {
    return RosterEntry::listFromText(session_.groupRosterJson(groupId));
}

int64_t SessionGroupEngine::epoch(const Bytes& groupId) {
    return session_.groupEpoch(groupId);
}

int64_t SessionGroupEngine::messageEpoch(const Bytes& message) {
    return session_.messageEpoch(message);
}

Bytes SessionGroupEngine::messageGroupId(const Bytes& message) {
    return session_.messageGroupId(message);
}

Bytes SessionGroupEngine::processWelcome(const Bytes& welcome) {
    return session_.processWelcome(welcome);
}

bool SessionGroupEngine::processCommit(const Bytes& groupId, const Bytes& message) {
    return session_.processCommit(groupId, message).selfRemoved;
}

bool SessionGroupEngine::tryProcessProposal(const Bytes& groupId, const Bytes& message) {
    // Only an MLS error means "not a proposal"; anything else propagates. The inbox relies on
    // false to go on and read the same bytes as an application message.
    try {
        session_.processProposal(groupId, message);
        return true;
    } catch (const ffi::MlsFfiException&) {
        return false;
    }
}

Bytes SessionGroupEngine::decrypt(const Bytes& groupId, const Bytes& message,
                                  const std::string& from) {
    return session_.decryptBound(groupId, message, from);
}

Bytes SessionGroupEngine::encrypt(const Bytes& groupId, const Bytes& plaintext) {
    // The message is bound to this account's own address, the counterpart of the `from` that
    // `decrypt` hands over.
    return session_.encryptBound(groupId, plaintext, session_.velmarin());
}

void SessionGroupEngine::proposeAdd(const Bytes& groupId, const Bytes& keyPackage) {
    session_.proposeAdd(groupId, keyPackage);
}

void SessionGroupEngine::proposeRemove(const Bytes& groupId, uint32_t leafIndex) {
    session_.proposeRemove(groupId, leafIndex);
}

BuiltCommit SessionGroupEngine::commitPending(const Bytes& groupId) {
    auto outcome = session_.commitPending(groupId);
    return {std::move(outcome.commit), std::move(outcome.welcome)};
}

int64_t SessionGroupEngine::confirmCommit(const Bytes& groupId) {
    return session_.confirmCommit(groupId);
}

void SessionGroupEngine::abortCommit(const Bytes& groupId) {
    session_.abortCommit(groupId);
}

Bytes SessionGroupEngine::proposeLeave(const Bytes& groupId) {
    return session_.proposeSelfRemove(groupId);
}

void SessionGroupEngine::proposeExtensions(const Bytes& groupId,
                                           const GroupExtensions& extensions) {
    session_.proposeExtensions(groupId, extensions.toJsonText());
}

std::string SessionGroupEngine::ownAddress() const {
    return session_.velmarin();
}

// The order of the clauses matters: `std::logic_error` must come before `std::exception`, its
// base. The two bad-access types derive from `std::exception` directly, so the logic-error clause
// does not cover them. The pointer must not be null, since it is rethrown.
bool isHandledFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const jsonkit::TypeError&) {
        return false;
    } catch (const std::logic_error&) {
        return false;
    } catch (const std::bad_optional_access&) {
        return false;
    } catch (const std::bad_variant_access&) {
        return false;
    } catch (const std::exception&) {
        return true;
    } catch (...) {
        return false;
    }
}

void HeldCommits::settle(const std::string& groupRef, GroupEngine& engine, Settled how) {
    auto it = held_.find(groupRef);
    if (it == held_.end()) return;
    // Taken out of the map before the engine is called, so a commit is settled at most once even
    // if that call throws, and `onSettled` may hold a new commit for the same group. The callback
    // runs only after the engine call succeeded.
    const Held held = std::move(it->second);
    held_.erase(it);
    if (how == Settled::confirmed)
        engine.confirmCommit(held.groupId);
    else
        engine.abortCommit(held.groupId);
    if (onSettled) onSettled(groupRef, held, how);
}

}  // namespace velmarin::groups

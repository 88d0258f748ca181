// The narrow set of MLS operations the group code uses, over the account's
// MLS session; and the commits this device sent without an answer, which
// the inbox settles when the group's next commit arrives.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/ffi/mls_bindings.h"
#include "app/services/groups/group_state.h"
#include "app/services/mls/mls_session.h"

namespace velmarin::groups {

struct BuiltCommit {
    Bytes commit;
    std::optional<Bytes> welcome;
};

class GroupEngine {
public:
    virtual ~GroupEngine() = default;
    virtual Bytes createGroup(const GroupExtensions& extensions) = 0;
    virtual std::optional<GroupExtensions> extensions(const Bytes& groupId) = 0;
    virtual std::vector<RosterEntry> roster(const Bytes& groupId) = 0;
    virtual int64_t epoch(const Bytes& groupId) = 0;
    virtual int64_t messageEpoch(const Bytes& message) = 0;
    virtual Bytes messageGroupId(const Bytes& message) = 0;
    virtual Bytes processWelcome(const Bytes& welcome) = 0;
    // Whether the commit removed this device.
    virtual bool processCommit(const Bytes& groupId, const Bytes& message) = 0;
    // False when the session refuses it as a proposal.
    virtual bool tryProcessProposal(const Bytes& groupId, const Bytes& message) = 0;
    virtual Bytes decrypt(const Bytes& groupId, const Bytes& message, const std::string& from) = 0;
    virtual Bytes encrypt(const Bytes& groupId, const Bytes& plaintext) = 0;
    virtual void proposeAdd(const Bytes& groupId, const Bytes& keyPackage) = 0;
    virtual void proposeRemove(const Bytes& groupId, uint32_t leafIndex) = 0;
    virtual BuiltCommit commitPending(const Bytes& groupId) = 0;
    virtual int64_t confirmCommit(const Bytes& groupId) = 0;
    virtual void abortCommit(const Bytes& groupId) = 0;
    virtual Bytes proposeLeave(const Bytes& groupId) = 0;
    virtual void proposeExtensions(const Bytes& groupId, const GroupExtensions& extensions) = 0;
    virtual std::string ownAddress() const = 0;
    // Settles the session's look-ups after a refusal for want of an answer;
    // true when that brought news, so the operation is worth running again.
    virtual async::Future<bool> settleLookups() { return async::Future<bool>::ready(false); }
};

// Runs a synchronous engine operation, again after each settle of the
// look-ups that brought news (eight rounds at most).
template <class F>
async::Future<std::invoke_result_t<F&>> verified(std::shared_ptr<GroupEngine> engine, F op) {
    using R = std::invoke_result_t<F&>;
    for (int round = 1;; ++round) {
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<R>) {
                op();
                co_return;
            } else {
                co_return op();
            }
        } catch (const ffi::MlsFfiException&) {
            failure = std::current_exception();
        }
        if (round >= 8) std::rethrow_exception(failure);
        auto settling = engine->settleLookups();
        if (!co_await settling) std::rethrow_exception(failure);
    }
}

// Holds the session, does not own it.
class SessionGroupEngine : public GroupEngine {
public:
    explicit SessionGroupEngine(crypto::MlsSession& session) : session_(session) {}
    Bytes createGroup(const GroupExtensions& extensions) override;
    std::optional<GroupExtensions> extensions(const Bytes& groupId) override;
    std::vector<RosterEntry> roster(const Bytes& groupId) override;
    int64_t epoch(const Bytes& groupId) override;
    int64_t messageEpoch(const Bytes& message) override;
    Bytes messageGroupId(const Bytes& message) override;
    Bytes processWelcome(const Bytes& welcome) override;
    bool processCommit(const Bytes& groupId, const Bytes& message) override;
    bool tryProcessProposal(const Bytes& groupId, const Bytes& message) override;
    Bytes decrypt(const Bytes& groupId, const Bytes& message, const std::string& from) override;
    Bytes encrypt(const Bytes& groupId, const Bytes& plaintext) override;
    void proposeAdd(const Bytes& groupId, const Bytes& keyPackage) override;
    void proposeRemove(const Bytes& groupId, uint32_t leafIndex) override;
    BuiltCommit commitPending(const Bytes& groupId) override;
    int64_t confirmCommit(const Bytes& groupId) override;
    void abortCommit(const Bytes& groupId) override;
    Bytes proposeLeave(const Bytes& groupId) override;
    void proposeExtensions(const Bytes& groupId, const GroupExtensions& extensions) override;
    std::string ownAddress() const override;
    async::Future<bool> settleLookups() override { return session_.settleLookups(); }

private:
    crypto::MlsSession& session_;
};

// Failures the group code handles: MLS errors, refusals, format and
// transport errors. Type and null-check faults are not among them.
bool isHandledFailure(std::exception_ptr error);

// A commit sent without an answer: it may have been accepted, so it stays
// held in the session until the host or the group's next commit says.
class HeldCommits {
public:
    struct Held {
        Bytes groupId;
        int64_t fromEpoch = 0;
        Bytes commit;
        std::vector<std::string> recipients;
    };
    enum class Settled { confirmed, aborted };

    void hold(const std::string& groupRef, Held held) { held_[groupRef] = std::move(held); }
    const Held* find(const std::string& groupRef) const {
        auto it = held_.find(groupRef);
        return it == held_.end() ? nullptr : &it->second;
    }
    // Confirms or aborts it in the engine and forgets it.
    void settle(const std::string& groupRef, GroupEngine& engine, Settled how);
    // Called after each settlement with the group reference and what was held.
    std::function<void(const std::string&, const Held&, Settled)> onSettled;

private:
    std::map<std::string, Held> held_;
};

}  // namespace velmarin::groups

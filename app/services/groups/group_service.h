// Everything the user does to a group: founding it, adding and removing
// people, changing roles and policy, sending, accepting and leaving. Changes
// are commits the group's sequencer accepts for their starting epoch before
// this device applies them; they run one after another per group.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/api/groups_api.h"
#include "app/data/local/message_db.h"
#include "app/l10n/app_localizations.h"
#include "app/services/groups/group_engine.h"
#include "toolkit/async/chains.h"
#include "toolkit/async/clock.h"

namespace velmarin::groups {

enum class GroupChangeProblem { tooBig, rules, notPermitted };
std::string_view nameOf(GroupChangeProblem problem);

class GroupChangeRefused : public std::runtime_error {
public:
    GroupChangeRefused(GroupChangeProblem problem, std::optional<std::string> message);
    GroupChangeProblem problem() const { return problem_; }
    const std::optional<std::string>& message() const { return message_; }

private:
    GroupChangeProblem problem_;
    std::optional<std::string> message_;
};

struct GroupCreated {
    std::string conversationId;
    Bytes groupId;
};

// A group holds at most this many persons and leaves.
inline constexpr std::size_t kMaxGroupPersons = 32;
inline constexpr std::size_t kMaxGroupLeaves = 137;

class GroupService : public std::enable_shared_from_this<GroupService> {
public:
    struct Inputs {
        std::shared_ptr<GroupEngine> engine;
        std::shared_ptr<data::GroupsApi> api;
        // Where Welcomes wait until the host took them; none keeps nothing.
        std::shared_ptr<data::MessageDb> db;
        std::string dbOwner;
        // Shared with the group lane, whose inbox settles them.
        std::shared_ptr<HeldCommits> heldCommits;
        std::shared_ptr<async::Clock> clock;
    };
    explicit GroupService(Inputs in);
    ~GroupService();

    async::Future<GroupCreated> create(std::vector<std::string> people,
                                       std::optional<std::string> myName, GroupSequencer sequencer,
                                       std::string title);
    async::Future<void> addPeople(Bytes groupId, std::vector<std::string> people);
    async::Future<void> removePerson(Bytes groupId, std::string pinSubject);
    // The transform gets the current extensions and state, read inside the
    // group's chain.
    using Transform = std::function<GroupExtensions(const GroupExtensions&, const GroupState&)>;
    async::Future<void> change(Bytes groupId, Transform transform);
    async::Future<void> sendBlocks(Bytes groupId, std::vector<models::Block> blocks,
                                   std::optional<std::string> myName);
    async::Future<std::string> accept(Bytes groupId);
    async::Future<void> leave(Bytes groupId);
    async::Future<GroupState> state(Bytes groupId);
    GroupState stateNow(const Bytes& groupId);
    std::vector<std::string> memberVelmarins(const Bytes& groupId);
    // Settles with the host the commits kept over a restart, then posts the
    // Welcomes it has not taken yet (of one group, or all).
    async::Future<void> postOwedWelcomes(std::optional<Bytes> groupId);

    GroupEngine& engine() { return *in_.engine; }
    const std::shared_ptr<data::GroupsApi>& api() const { return in_.api; }

    // Waits before the resends of a commit that got no answer.
    static constexpr std::chrono::seconds kFirstResend{2};
    static constexpr std::chrono::seconds kSecondResend{10};

private:
    enum class Resend { confirmed, refused, unanswered };

    template <class F>
    auto onChain(const Bytes& groupId, F job);
    async::Future<void> addNow(Bytes groupId, std::vector<std::string> people,
                               std::optional<std::string> myName);
    using Stage = std::function<void()>;
    async::Future<std::optional<Bytes>> commitNow(Bytes groupId, std::vector<std::string> extra,
                                                  Stage stage);
    async::Future<void> settleHeld(std::string groupRef);
    async::Future<Resend> resendHeld(std::string groupRef);
    async::Future<void> settleKept(data::PendingEnvelope row);
    async::Future<void> sendWelcome(Bytes groupId, std::string address, Bytes welcome);
    // The owed-Welcome row of one invitee, valid from `joinEpoch` on.
    data::PendingEnvelope owedWelcome(const Bytes& groupId, const std::string& address,
                                      const Bytes& welcome, int64_t joinEpoch) const;
    async::Future<void> removeNow(Bytes groupId, std::string pinSubject);
    async::Future<void> changeNow(Bytes groupId, Transform transform);
    async::Future<void> leaveNow(Bytes groupId);

    Inputs in_;
    std::map<std::string, async::SerialChain> chains_;
    // The refusal that aborted a held commit, by group.
    std::map<std::string, std::exception_ptr> refusals_;
    // How the inbox settled held commits, until their sender reads it.
    std::shared_ptr<std::map<std::string, HeldCommits::Settled>> settledByInbox_ =
        std::make_shared<std::map<std::string, HeldCommits::Settled>>();
    std::map<std::string, HeldCommits::Settled>& settled_ = *settledByInbox_;
};

// The text the screens show for a failure of these operations; none for a
// moved sequencer.
std::optional<std::string> groupFailureText(const l10n::AppLocalizations& l10n,
                                            std::exception_ptr error,
                                            const std::string& groupTitle);

}  // namespace velmarin::groups

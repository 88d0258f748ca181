/*
 * Makes group changes as MLS commits and carries them through a host that may refuse or not
 * answer. Changes queue a job on the group's chain; the job hands a staging step to commitNow,
 * which settles older business, then builds, keeps, sends and finally confirms or aborts. A commit
 * without an answer stays in heldCommits until a resend or the inbox settles it. Database rows let
 * a later start resend that commit and the Welcomes still owed. Without a database the same steps
 * run, but nothing outlives the process.
 */
#include "app/services/groups/group_service.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "app/data/local/pending_envelopes.h"
#include "app/services/groups/group_log.h"
#include "app/storage/device_id_store.h"
#include "app/storage/identity_bytes.h"

namespace velmarin::groups {

namespace {

// Used to compare addresses without regard to case. The unsigned char parameter matters:
// std::tolower is undefined for negative values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Owed Welcomes share the repository's table under a kind of their own.
constexpr std::string_view kOwedWelcomeKind = "group_welcome";
// A commit sent but not yet known taken or refused, kept so that a restart
// can still settle it with the host.
constexpr std::string_view kHeldCommitKind = "group_commit";

// The id depends on the group alone, as a group has at most one unsettled commit.
std::string heldCommitRowId(const std::string& ref) {
    return "group-commit-" + ref;
}

// One row per invitee and epoch: kept with the commit before it is sent,
// and the same row again when the Welcome is sent after the commit.
std::string owedWelcomeRowId(const std::string& ref, int64_t epoch, const std::string& address) {
    // For group R, epoch 5 and invitee A this gives "group-welcome-R-5-A".
    return "group-welcome-" + ref + "-" + std::to_string(epoch) + "-" + address;
}

jsonkit::DateTime nowOf(const async::Clock& clock) {
    return jsonkit::DateTime::fromUnixMicros(
        std::chrono::duration_cast<std::chrono::microseconds>(clock.now().time_since_epoch())
            .count());
}

// The Welcomes a refused or superseded commit would have joined by: they
// can never be used.
async::Future<void> dropWelcomesOf(std::shared_ptr<data::MessageDb> db, Bytes groupId,
                                   int64_t joinEpoch) {
    // The arguments are taken by value because the settle hook detaches this coroutine and returns
    // before it ends.
    auto listing = db->pendingOfKind(data::PendingKind::welcome);
    const auto rows = co_await listing;
    for (const auto& w : rows) {
        // Commit rows and Welcomes of other groups or epochs share this listing and must stay.
        if (w.envelopeKind != kOwedWelcomeKind || w.groupId != groupId || w.epoch != joinEpoch)
            continue;
        auto dropping = db->deletePending(w.id);
        co_await dropping;
    }
}

}  // namespace

std::string_view nameOf(GroupChangeProblem problem) {
    switch (problem) {
        case GroupChangeProblem::tooBig:
            return "tooBig";
        case GroupChangeProblem::rules:
            return "rules";
        case GroupChangeProblem::notPermitted:
            return "notPermitted";
    }
    return "rules";
}

// The base class is built first and reads the message, so moving it into message_ afterwards is
// sound.
GroupChangeRefused::GroupChangeRefused(GroupChangeProblem problem,
                                       std::optional<std::string> message)
    : std::runtime_error("GroupChangeRefused(" + std::string(nameOf(problem)) +
                         "): " + message.value_or("")),
      problem_(problem),
      message_(std::move(message)) {}

GroupService::GroupService(Inputs in) : in_(std::move(in)) {
    if (!in_.clock) in_.clock = async::Clock::system();
    if (!in_.heldCommits) in_.heldCommits = std::make_shared<HeldCommits>();
    // The hook holds weak pointers because heldCommits may be shared and outlive this service. It
    // then finds nothing to lock and does no more.
    std::weak_ptr<std::map<std::string, HeldCommits::Settled>> settled = settledByInbox_;
    std::weak_ptr<data::MessageDb> db = in_.db;
    in_.heldCommits->onSettled = [settled, db](const std::string& ref,
                                               const HeldCommits::Held& held,
                                               HeldCommits::Settled how) {
        if (auto map = settled.lock()) (*map)[ref] = how;
        auto kept = db.lock();
        if (!kept) return;
        // A commit made in epoch 4 invites people into epoch 5, so its Welcomes are found under
        // fromEpoch + 1. After a confirmed commit they stay, since the invitees still need them.
        if (how == HeldCommits::Settled::aborted)
            async::detach(dropWelcomesOf(kept, held.groupId, held.fromEpoch + 1),
                          "Welcomes of an aborted group commit");
        async::detach(kept->deletePending(heldCommitRowId(ref)), "settled group commit");
    };
}

GroupService::~GroupService() = default;

template <class F>
auto GroupService::onChain(const Bytes& groupId, F job) {
    // The chain is chosen by group, so a slow change in one group does not hold up another.
    return chains_[groupRefOf(groupId)].run(std::move(job));
}

async::Future<GroupCreated> GroupService::create(std::vector<std::string> people,
                                                 std::optional<std::string> myName,
                                                 GroupSequencer sequencer, std::string title) {
    auto self = shared_from_this();
    const std::string own = in_.engine->ownAddress();
    GroupExtensions extensions;
    extensions.profile = {title, std::nullopt};
    extensions.roles = {{own}, {own}};
    extensions.policy = {false, true};
    extensions.sequencer = std::move(sequencer);
    // The group first exists in the engine, then the host registers it, and only then are people
    // added: the commit is sent under a ref the host must know. The creator's address is the one
    // entry in both role lists.
    const Bytes groupId = in_.engine->createGroup(extensions);
    auto registering = in_.api->registerGroup(groupRefOf(groupId));
    const data::GroupRegistration registration = co_await registering;
    auto adding = onChain(
        groupId, [self, groupId, people, myName] { return self->addNow(groupId, people, myName); });
    co_await adding;
    co_return GroupCreated{registration.conversationId, groupId};
}

async::Future<void> GroupService::addPeople(Bytes groupId, std::vector<std::string> people) {
    auto self = shared_from_this();
    return onChain(groupId, [self, groupId, people]() -> async::Future<void> {
        // Checked inside the job, so the answer reflects the changes that ran before this one. The
        // lambda is no coroutine, hence a failed future instead of a throw.
        if (!self->stateNow(groupId).viewerMayAdd())
            return async::Future<void>::failedWith(
                GroupChangeRefused(GroupChangeProblem::notPermitted, std::nullopt));
        return self->addNow(groupId, people, std::nullopt);
    });
}

async::Future<void> GroupService::addNow(Bytes groupId, std::vector<std::string> people,
                                         std::optional<std::string> myName) {
    auto self = shared_from_this();
    const auto roster = in_.engine->roster(groupId);
    // A person may have several leaves with the same pinSubject. The set counts persons, the
    // roster counts leaves.
    std::set<std::string> present;
    for (const auto& leaf : roster)
        present.insert(leaf.pinSubject);
    std::vector<std::string> fresh;
    for (const auto& p : people) {
        // Skips people already in the group and repeats within the request.
        if (present.count(p) || std::find(fresh.begin(), fresh.end(), p) != fresh.end()) continue;
        fresh.push_back(p);
    }
    // Both limits count the newcomers, one leaf for each. With 2 persons on 3 leaves and 2
    // newcomers, 4 persons and 5 leaves are checked.
    if (present.size() + fresh.size() > kMaxGroupPersons ||
        roster.size() + fresh.size() > kMaxGroupLeaves)
        throw GroupChangeRefused(GroupChangeProblem::tooBig, std::nullopt);
    // Every package is fetched and checked before anything is staged: a
    // package of somebody else would let a stranger in.
    std::vector<Bytes> packages;
    for (const auto& person : fresh) {
        auto fetching = in_.api->fetchKeyPackage()(person);
        Bytes package = co_await fetching;
        const auto identity = crypto::KeyPackageIdentity::parse(package);
        if (!identity || lower(identity->velmarin) != lower(person)) {
            throw GroupChangeRefused(
                GroupChangeProblem::rules,
                "the key package fetched for " + person + " belongs to " +
                    (identity ? identity->velmarin : std::string("nobody readable")));
        }
        packages.push_back(std::move(package));
    }
    // The step owns copies of the packages, so it can run again if the build has to be repeated.
    auto committing = commitNow(groupId, fresh, [e = in_.engine, groupId, packages] {
        for (const auto& package : packages)
            e->proposeAdd(groupId, package);
    });
    const std::optional<Bytes> welcome = co_await committing;
    // One Welcome serves all the invitees; each gets it in a send of its own. A failed send does
    // not stop the loop when a database keeps the debt.
    if (welcome) {
        for (const auto& person : fresh) {
            auto welcoming = sendWelcome(groupId, person, *welcome);
            co_await welcoming;
        }
    }
    // Sent after the commit is confirmed, so it is encrypted in the new epoch. New members cannot
    // read messages of earlier epochs.
    if (myName) {
        auto naming = sendBlocks(groupId, {}, myName);
        co_await naming;
    }
}

// Takes one change from staging to the host's verdict and answers the Welcome, if the commit made
// one. It throws on refusal and on silence, but the engine's state differs: a refused commit is
// aborted, an unanswered one stays pending and held. Callers run it inside a job of the group's
// chain, since it assumes that no second commit of the group is being built. extra names the
// invitees, who are not in the roster yet.
async::Future<std::optional<Bytes>> GroupService::commitNow(Bytes groupId,
                                                            std::vector<std::string> extra,
                                                            Stage stage) {
    auto self = shared_from_this();
    const std::string ref = groupRefOf(groupId);
    // Must come first: an earlier commit without a verdict still occupies the engine. If it stays
    // unanswered this throws, and nothing new is staged.
    auto settling = settleHeld(ref);
    co_await settling;
    auto owed = postOwedWelcomes(groupId);
    co_await owed;
    // Read after settling, which may have moved the group on by an epoch.
    const int64_t epoch = in_.engine->epoch(groupId);
    // Taken from the roster before the commit, so people being removed are still told of it.
    std::vector<std::string> recipients = memberVelmarins(groupId);
    for (const auto& a : extra)
        if (std::find(recipients.begin(), recipients.end(), a) == recipients.end())
            recipients.push_back(a);
    BuiltCommit built;
    std::exception_ptr buildFailure;
    try {
        // Staged and built in one step: a build that fails drops what was
        // staged, so a rerun stages it again.
        auto building = verified(in_.engine, [e = in_.engine, groupId, stage] {
            if (stage) stage();
            return e->commitPending(groupId);
        });
        built = co_await building;
    } catch (...) {
        buildFailure = std::current_exception();
    }
    if (buildFailure) {
        auto error = buildFailure;
        // Failures that isHandledFailure does not accept pass through unchanged; the others become
        // a GroupChangeRefused with their text.
        if (!isHandledFailure(error)) std::rethrow_exception(error);
        const std::string text = failureText(error);
        // The engine's failure is told apart by its text alone, so a change of that wording turns
        // tooBig into rules.
        throw GroupChangeRefused(text.find("too big") != std::string::npos
                                     ? GroupChangeProblem::tooBig
                                     : GroupChangeProblem::rules,
                                 text);
    }
    // The commit must be on disk before it is sent. Otherwise a kill during the send would leave
    // no way to learn whether the host took it.
    if (in_.db) {
        data::PendingEnvelope row;
        row.kind = data::PendingKind::welcome;
        row.id = heldCommitRowId(ref);
        row.conversationId = ref;
        row.announcedConversationId = ref;
        row.envelopeKind = std::string(kHeldCommitKind);
        row.groupId = groupId;
        row.receivedAt = nowOf(*in_.clock);
        row.epoch = epoch;
        row.body = built.commit;
        std::exception_ptr unkept;
        try {
            // The Welcomes first: a kept commit is sent again after a kill,
            // and whom it adds must then still get its Welcome. They wait
            // until the group reaches their epoch.
            if (built.welcome) {
                for (const auto& address : extra) {
                    auto keeping = in_.db->putPending(
                        owedWelcome(groupId, address, *built.welcome, epoch + 1));
                    co_await keeping;
                }
            }
            auto keeping = in_.db->putPending(std::move(row));
            co_await keeping;
        } catch (...) {
            unkept = std::current_exception();
        }
        if (unkept) {
            // Nothing has been sent yet, so the commit can be dropped without asking the host.
            in_.engine->abortCommit(groupId);
            if (built.welcome) {
                // A failed cleanup is only logged, so that the caller gets the failure that
                // stopped the commit.
                try {
                    auto dropping = dropWelcomesOf(in_.db, groupId, epoch + 1);
                    co_await dropping;
                } catch (const std::exception& e) {
                    groupLogger().warning("Welcomes of an unkept commit of " + ref +
                                          " stay until the next start: " + e.what());
                }
            }
            std::rethrow_exception(unkept);
        }
    }
    data::GroupSendOptions options;
    options.commitFromEpoch = epoch;
    options.toVelmarins = recipients;
    std::exception_ptr unanswered;
    // A GroupRefusal is an answer and settles the commit. Any other exception leaves open whether
    // the host took it. Both are stored because co_await is not allowed in a catch handler.
    std::exception_ptr refused;
    try {
        auto sending = in_.api->send(ref, built.commit, "mls_commit", options);
        co_await sending;
    } catch (const data::GroupRefusal&) {
        refused = std::current_exception();
    } catch (...) {
        unanswered = std::current_exception();
    }
    if (!unanswered) {
        if (refused)
            in_.engine->abortCommit(groupId);
        else
            in_.engine->confirmCommit(groupId);
        if (in_.db) {
            // The Welcomes go before the commit's row. After a kill between the two, the row is
            // still there and the next start settles the commit again.
            if (refused && built.welcome) {
                auto forgetting = dropWelcomesOf(in_.db, groupId, epoch + 1);
                co_await forgetting;
            }
            auto dropping = in_.db->deletePending(heldCommitRowId(ref));
            co_await dropping;
        }
        if (refused) std::rethrow_exception(refused);
        co_return built.welcome;
    }
    // It may have been taken: aborting would leave this device an epoch
    // behind for good. Send the same bytes again until the host says.
    groupLogger().info("commit of " + ref + " from epoch " + std::to_string(epoch) +
                       " got no answer; held and sent again: " + failureText(unanswered));
    // Once held, the commit can also be settled by the inbox while this coroutine waits.
    in_.heldCommits->hold(ref, {groupId, epoch, built.commit, recipients});
    for (const auto wait : {kFirstResend, kSecondResend}) {
        auto waiting = async::delay(*in_.clock, wait);
        co_await waiting;
        auto resending = resendHeld(ref);
        const Resend outcome = co_await resending;
        if (outcome == Resend::confirmed) co_return built.welcome;
        if (outcome == Resend::refused) {
            // resendHeld leaves the reason here whenever it answers refused. It is taken out so
            // that a later change does not meet it.
            auto refusal = refusals_[ref];
            refusals_.erase(ref);
            std::rethrow_exception(refusal);
        }
    }
    // The caller sees a failure, yet the commit stays held and its rows stay kept. The next change
    // of the group begins by settling it.
    std::rethrow_exception(unanswered);
}

// Sends the held commit once more and reports its fate. The inbox can settle the same commit
// during the send, so the outcome is looked up before and after it. Whoever settles first decides.
async::Future<GroupService::Resend> GroupService::resendHeld(std::string ref) {
    auto self = shared_from_this();
    // Answers nothing while the commit is held. Once it is gone, the recorded outcome is used up,
    // and a missing record counts as confirmed.
    const auto outcomeOf = [this, &ref]() -> std::optional<Resend> {
        if (in_.heldCommits->find(ref)) return std::nullopt;
        auto it = settled_.find(ref);
        const bool confirmed =
            it == settled_.end() || it->second == HeldCommits::Settled::confirmed;
        if (it != settled_.end()) settled_.erase(it);
        // An abort by the inbox comes without a refusal from the host, so one is made up for the
        // caller to throw. A refusal already stored is kept.
        if (!confirmed && !refusals_.count(ref)) {
            refusals_[ref] = std::make_exception_ptr(data::GroupRefusal(
                data::GroupRefusalKind::epochConflict, 409, "another commit took the epoch"));
        }
        return confirmed ? Resend::confirmed : Resend::refused;
    };
    if (auto done = outcomeOf()) co_return *done;
    // A copy, because the held entry may be removed while the send is under way.
    const HeldCommits::Held held = *in_.heldCommits->find(ref);
    data::GroupSendOptions options;
    options.commitFromEpoch = held.fromEpoch;
    options.toVelmarins = held.recipients;
    std::exception_ptr refusal;
    bool answered = false;
    try {
        auto sending = in_.api->send(ref, held.commit, "mls_commit", options);
        co_await sending;
        answered = true;
    } catch (const data::GroupRefusal&) {
        refusal = std::current_exception();
    } catch (const std::exception& e) {
        groupLogger().info("commit of " + ref + " still unanswered: " + e.what());
    }
    // The inbox may have settled it meanwhile.
    if (auto done = outcomeOf()) co_return *done;
    if (answered) {
        in_.heldCommits->settle(ref, *in_.engine, HeldCommits::Settled::confirmed);
        // Clears the outcome, so that it is not taken for that of the group's next held commit.
        settled_.erase(ref);
        co_return Resend::confirmed;
    }
    if (refusal) {
        in_.heldCommits->settle(ref, *in_.engine, HeldCommits::Settled::aborted);
        settled_.erase(ref);
        refusals_[ref] = refusal;
        co_return Resend::refused;
    }
    co_return Resend::unanswered;
}

async::Future<void> GroupService::settleHeld(std::string ref) {
    auto self = shared_from_this();
    // With nothing held, a leftover outcome is stale and would mislead a later resend.
    if (!in_.heldCommits->find(ref)) {
        settled_.erase(ref);
        co_return;
    }
    auto resending = resendHeld(ref);
    const Resend outcome = co_await resending;
    // A refusal of the earlier commit does not concern the new change, which goes ahead. Only
    // silence stops it.
    refusals_.erase(ref);
    if (outcome == Resend::unanswered)
        throw data::GroupRefusal(data::GroupRefusalKind::unreachable, 0,
                                 "an earlier change of this group is still unanswered");
}

// Keeps the Welcome as owed, sends it and then deletes the row. With a database a failed send is
// logged and not thrown, as the person is already in the group and the Welcome can follow later.
async::Future<void> GroupService::sendWelcome(Bytes groupId, std::string address, Bytes welcome) {
    auto self = shared_from_this();
    const std::string ref = groupRefOf(groupId);
    // The row kept with the commit, when there was one.
    const data::PendingEnvelope owed =
        owedWelcome(groupId, address, welcome, in_.engine->epoch(groupId));
    // The commit was confirmed before this call, so the engine's epoch is the joining epoch. For a
    // commit from epoch 4 both this row and the one kept before sending say 5, and share one id.
    if (in_.db) {
        auto keeping = in_.db->putPending(owed);
        co_await keeping;
    }
    std::exception_ptr failure;
    try {
        data::GroupSendOptions options;
        options.toVelmarin = address;
        auto sending = in_.api->send(ref, welcome, "mls_welcome", options);
        co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (in_.db) {
            auto dropping = in_.db->deletePending(owed.id);
            co_await dropping;
        }
        co_return;
    }
    // Without a row nothing would remember the debt, so the caller must hear of it.
    if (!in_.db) std::rethrow_exception(failure);
    groupLogger().warning("the Welcome of " + address + " to " + ref +
                          " is owed; posted before the next change: " + failureText(failure));
}

data::PendingEnvelope GroupService::owedWelcome(const Bytes& groupId, const std::string& address,
                                                const Bytes& welcome, int64_t joinEpoch) const {
    const std::string ref = groupRefOf(groupId);
    data::PendingEnvelope owed;
    owed.kind = data::PendingKind::welcome;
    owed.id = owedWelcomeRowId(ref, joinEpoch, address);
    owed.conversationId = ref;
    owed.announcedConversationId = ref;
    owed.envelopeKind = std::string(kOwedWelcomeKind);
    owed.groupId = groupId;
    // In these rows sender holds the invitee the Welcome is for.
    owed.sender = address;
    owed.receivedAt = nowOf(*in_.clock);
    owed.epoch = joinEpoch;
    owed.body = welcome;
    return owed;
}

// Takes up a commit row from the database. row.epoch is the epoch the commit was built in, so the
// commit is still open only while the engine is in that same epoch. With a row of epoch 4, an
// engine at 4 leads to a resend, and an engine at 5 to the row's deletion unless the commit is
// held.
async::Future<void> GroupService::settleKept(data::PendingEnvelope row) {
    auto self = shared_from_this();
    const std::string ref = row.conversationId;
    if (!row.epoch || in_.engine->epoch(row.groupId) != *row.epoch) {
        // The group moved on without it. The engine forgot what it kept for
        // that epoch when its epoch moved (a kill after that and before this
        // row went leaves nothing to abort); only a row without its epoch
        // may still have a commit kept in the engine.
        if (!in_.heldCommits->find(ref)) {
            if (!row.epoch) {
                try {
                    in_.engine->abortCommit(row.groupId);
                } catch (const std::exception& e) {
                    groupLogger().info("kept commit of " + ref + ": " + e.what());
                }
            }
            auto dropping = in_.db->deletePending(row.id);
            co_await dropping;
        }
        co_return;
    }
    // After a restart the memory of held commits is empty and is refilled from the row. A commit
    // that is already held keeps its entry.
    if (!in_.heldCommits->find(ref))
        in_.heldCommits->hold(ref,
                              {row.groupId, *row.epoch, row.body, memberVelmarins(row.groupId)});
    auto resending = resendHeld(ref);
    const Resend outcome = co_await resending;
    // The outcome is only logged here. An unanswered commit remains held, and its row remains for
    // another try.
    refusals_.erase(ref);
    groupLogger().info("commit of " + ref + " from epoch " + std::to_string(*row.epoch) +
                       " kept over a restart: " +
                       (outcome == Resend::confirmed ? "taken"
                        : outcome == Resend::refused ? "refused"
                                                     : "still unanswered"));
}

// Works through one group's rows, or those of all groups when none is given. Commits come first,
// because whether a Welcome is still of use depends on the epoch and roster their settling leaves
// behind.
async::Future<void> GroupService::postOwedWelcomes(std::optional<Bytes> groupId) {
    auto self = shared_from_this();
    if (!in_.db) co_return;
    auto listing = in_.db->pendingOfKind(data::PendingKind::welcome);
    // The list is read once. A Welcome whose commit is refused in the first loop is still in it,
    // and the second loop then finds it unusable.
    const auto owed = co_await listing;
    for (const auto& c : owed) {
        if (c.envelopeKind != kHeldCommitKind) continue;
        if (groupId && c.groupId != *groupId) continue;
        // One that cannot be settled now stays for the next start.
        try {
            auto settling = settleKept(c);
            co_await settling;
        } catch (const std::exception& e) {
            groupLogger().warning("kept commit of " + c.conversationId +
                                  " not settled: " + e.what());
        }
    }
    for (const auto& w : owed) {
        if (w.envelopeKind != kOwedWelcomeKind || !w.sender) continue;
        if (groupId && w.groupId != *groupId) continue;
        std::optional<int64_t> now;
        std::vector<std::string> members;
        try {
            now = in_.engine->epoch(w.groupId);
            members = memberVelmarins(w.groupId);
        } catch (const std::exception&) {
            // A group this device no longer holds: the host judges.
        }
        // Without an epoch in the row or a readable group there is nothing to compare, and the
        // Welcome is sent.
        if (w.epoch && now) {
            // Before its epoch it waits for its held commit; after, it is
            // of use only while its commit put the invitee in the group.
            // Otherwise that commit was refused or another took its epoch.
            if (*now < *w.epoch && in_.heldCommits->find(w.conversationId)) continue;
            // For a Welcome into epoch 5: at epoch 4 with its commit held, it waits; at 4 with
            // none held, it is dropped; at 5 or later it is sent if the invitee is in the roster
            // and dropped if not.
            const bool joined =
                *now >= *w.epoch && std::any_of(members.begin(), members.end(), [&](const auto& m) {
                    return lower(m) == lower(*w.sender);
                });
            if (!joined) {
                auto dropping = in_.db->deletePending(w.id);
                co_await dropping;
                groupLogger().info("the Welcome of " + *w.sender + " to " + w.conversationId +
                                   " was dropped with its commit");
                continue;
            }
        }
        std::exception_ptr failure;
        try {
            data::GroupSendOptions options;
            options.toVelmarin = *w.sender;
            auto sending = in_.api->send(w.conversationId, w.body, "mls_welcome", options);
            co_await sending;
        } catch (...) {
            failure = std::current_exception();
        }
        // The row stays for the next round, and one unreachable invitee does not keep the others
        // waiting.
        if (failure) {
            groupLogger().warning("the Welcome of " + *w.sender + " to " + w.conversationId +
                                  " is still owed: " + failureText(failure));
            continue;
        }
        // Deleted only after the send succeeded. A kill in between means the Welcome is sent
        // twice, not lost.
        auto dropping = in_.db->deletePending(w.id);
        co_await dropping;
        groupLogger().info("the owed Welcome of " + *w.sender + " to " + w.conversationId +
                           " was posted");
    }
}

async::Future<void> GroupService::removePerson(Bytes groupId, std::string pinSubject) {
    auto self = shared_from_this();
    return onChain(groupId,
                   [self, groupId, pinSubject] { return self->removeNow(groupId, pinSubject); });
}

async::Future<void> GroupService::removeNow(Bytes groupId, std::string pinSubject) {
    auto self = shared_from_this();
    // The right to remove is read when the job runs, not when it was queued.
    if (!stateNow(groupId).viewerIsAdmin())
        throw GroupChangeRefused(GroupChangeProblem::notPermitted, std::nullopt);
    std::vector<uint32_t> leaves;
    // A person leaves with all their leaves, so one commit carries a removal for each.
    for (const auto& leaf : in_.engine->roster(groupId))
        if (leaf.pinSubject == pinSubject) leaves.push_back(static_cast<uint32_t>(leaf.leafIndex));
    auto committing = commitNow(groupId, {}, [e = in_.engine, groupId, leaves] {
        for (const uint32_t index : leaves)
            e->proposeRemove(groupId, index);
    });
    co_await committing;
}

// The transform receives the current extensions and the state derived from them, and returns the
// complete set wanted. What it leaves out is not merged back in.
async::Future<void> GroupService::change(Bytes groupId, Transform transform) {
    auto self = shared_from_this();
    return onChain(groupId,
                   [self, groupId, transform] { return self->changeNow(groupId, transform); });
}

async::Future<void> GroupService::changeNow(Bytes groupId, Transform transform) {
    auto self = shared_from_this();
    auto current = in_.engine->extensions(groupId);
    if (!current) throw std::logic_error("group has no group extensions");
    const GroupState state = GroupState::from(*current, in_.engine->roster(groupId));
    // Runs once, outside the staging step; a repeated build proposes the same result again.
    const GroupExtensions wanted = transform(*current, state);
    auto committing = commitNow(
        groupId, {}, [e = in_.engine, groupId, wanted] { e->proposeExtensions(groupId, wanted); });
    co_await committing;
}

// Encodes blocks and name into one payload and encrypts it for the group's current epoch. It does
// not queue on the chain itself; addNow calls it from within a job, with no blocks and just the
// name.
async::Future<void> GroupService::sendBlocks(Bytes groupId, std::vector<models::Block> blocks,
                                             std::optional<std::string> myName) {
    auto self = shared_from_this();
    const Bytes plaintext = GroupPayload::encode(blocks, myName);
    const Bytes ciphertext = in_.engine->encrypt(groupId, plaintext);
    data::GroupSendOptions options;
    options.toVelmarins = memberVelmarins(groupId);
    auto sending = in_.api->send(groupRefOf(groupId), ciphertext, "mls_application", options);
    co_await sending;
}

async::Future<std::string> GroupService::accept(Bytes groupId) {
    auto self = shared_from_this();
    auto extensions = in_.engine->extensions(groupId);
    // The host is told the sequencer named in the group's own extensions, so a group without them
    // cannot be accepted.
    if (!extensions) throw std::logic_error("group has no group extensions");
    auto joining = in_.api->join(groupRefOf(groupId), extensions->sequencer);
    co_return co_await joining;
}

async::Future<void> GroupService::leave(Bytes groupId) {
    auto self = shared_from_this();
    return onChain(groupId, [self, groupId] { return self->leaveNow(groupId); });
}

// In MLS a member cannot commit its own removal, so this sends a proposal that another member has
// to commit. The host is told second: if the proposal cannot be sent, the call fails and the host
// still counts this device in.
async::Future<void> GroupService::leaveNow(Bytes groupId) {
    auto self = shared_from_this();
    const std::string ref = groupRefOf(groupId);
    const Bytes proposal = in_.engine->proposeLeave(groupId);
    data::GroupSendOptions options;
    options.toVelmarins = memberVelmarins(groupId);
    auto sending = in_.api->send(ref, proposal, "mls_application", options);
    co_await sending;
    auto leaving = in_.api->leave(ref);
    co_await leaving;
}

async::Future<GroupState> GroupService::state(Bytes groupId) {
    auto self = shared_from_this();
    // As a coroutine it delivers a missing extension as a failed future, while stateNow throws
    // directly.
    co_return stateNow(groupId);
}

GroupState GroupService::stateNow(const Bytes& groupId) {
    auto extensions = in_.engine->extensions(groupId);
    if (!extensions) throw std::logic_error("group has no group extensions");
    return GroupState::from(*extensions, in_.engine->roster(groupId));
}

// Lists each address once, in roster order, even when several leaves carry it.
std::vector<std::string> GroupService::memberVelmarins(const Bytes& groupId) {
    std::vector<std::string> out;
    for (const auto& leaf : in_.engine->roster(groupId))
        if (std::find(out.begin(), out.end(), leaf.address) == out.end())
            out.push_back(leaf.address);
    return out;
}

// Turns a failure into text for the user; error must not be null. No value means that nothing is
// to be shown, which is the case for sequencerMoved. Failures without a text of their own, of
// whatever type, end at the general message.
std::optional<std::string> groupFailureText(const l10n::AppLocalizations& l10n,
                                            std::exception_ptr error, const std::string& title) {
    try {
        std::rethrow_exception(error);
    } catch (const GroupChangeRefused& e) {
        switch (e.problem()) {
            case GroupChangeProblem::tooBig:
                return l10n.groupTooBig();
            case GroupChangeProblem::notPermitted:
                return l10n.groupOnlyAdmin();
            case GroupChangeProblem::rules:
                return l10n.groupRulesRefused();
        }
    } catch (const data::GroupRefusal& e) {
        switch (e.kind()) {
            case data::GroupRefusalKind::sequencerUnavailable:
                return l10n.groupSequencerWaiting(title);
            case data::GroupRefusalKind::notMemberOperator:
                return l10n.groupNotChangeableHere();
            case data::GroupRefusalKind::tooLarge:
                return l10n.groupTooBig();
            case data::GroupRefusalKind::sequencerMoved:
                return std::nullopt;
            // Leaves the switch and the handler, and so reaches the general text below.
            default:
                break;
        }
    } catch (...) {
    }
    return l10n.groupChangeFailed();
}

}  // namespace velmarin::groups

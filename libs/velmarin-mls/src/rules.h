#pragma once

// The proposal rules of every commit the engine builds or receives, written
// against a small view of the roster and the proposals so that the protocol
// core only has to feed it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "credential.h"
#include "group_context.h"
#include "group_rules_types.h"
#include "lookups.h"
#include "outcome.h"

namespace velmarin::mls::service {

class MlsRulesError {
public:
    enum class Kind { CrossVelmarinRemoval, CrossPersonRemoval, Group, UnreadableLeaf };

    static MlsRulesError cross_velmarin(std::string by, std::string target);
    static MlsRulesError cross_person(std::string velmarin, bool revocable);
    static MlsRulesError group(GroupRule rule);
    static MlsRulesError unreadable(std::string text);

    Kind kind() const { return kind_; }
    const std::string& by() const { return by_; }
    const std::string& target() const { return target_; }
    const std::string& velmarin() const { return velmarin_; }
    bool revocable() const { return revocable_; }
    GroupRule rule() const { return rule_; }
    const std::string& text() const { return text_; }
    std::string display() const;
    bool operator==(const MlsRulesError&) const = default;

private:
    explicit MlsRulesError(Kind k) : kind_(k) {}
    Kind kind_;
    std::string by_, target_, velmarin_, text_;
    bool revocable_ = false;
    GroupRule rule_ = GroupRule::AddPerson;
};

// The identity facts of a member or key-package leaf.
struct Leaf {
    std::optional<std::string> person;  // the pin subject; nothing when unknown
    std::string unknown_reason;         // why the person is unknown
    std::string account;
    std::optional<std::string> device_id;
    IdentityVersion version = IdentityVersion::Legacy;

    static Result<Leaf, MlsRulesError> of(const SigningIdentity& identity);
    bool operator==(const Leaf&) const = default;
};

struct RosterMember {
    uint32_t index = 0;
    SigningIdentity identity;
};
// The current members, in leaf order.
using Roster = std::vector<RosterMember>;

Result<Leaf, MlsRulesError> leaf_at(const Roster& roster, uint32_t index);

enum class Direction { Committing, Receiving };

// The committer: an existing member by leaf index, or a new member joining by
// external commit.
struct CommitSource {
    std::optional<uint32_t> member_index;
    SigningIdentity new_member;

    static CommitSource member(uint32_t index) { return {index, {}}; }
    static CommitSource joiner(SigningIdentity id) { return {std::nullopt, std::move(id)}; }
};

enum class ProposalKind {
    Add,
    Update,
    Remove,
    PreSharedKey,
    ReInit,
    ExternalInit,
    GroupContextExtensions,
    Custom,
};

struct ProposalSender {
    enum class Kind { Member, External, NewMemberProposal, NewMemberCommit };
    Kind kind = Kind::Member;
    uint32_t index = 0;  // leaf index of a member sender

    static ProposalSender member(uint32_t i) { return {Kind::Member, i}; }
    static ProposalSender external() { return {Kind::External, 0}; }
    static ProposalSender new_member_proposal() { return {Kind::NewMemberProposal, 0}; }
    static ProposalSender new_member_commit() { return {Kind::NewMemberCommit, 0}; }
};

enum class ProposalSource { ByValue, Local, ByReference };

struct Proposal {
    ProposalKind kind = ProposalKind::Add;
    ProposalSender sender;
    ProposalSource source = ProposalSource::ByValue;
    SigningIdentity added;     // Add: the key package's leaf
    uint32_t removed = 0;      // Remove: the leaf index removed
    ExtensionList extensions;  // GroupContextExtensions
    // The engine's own handle on the proposal; a proposal the rules add has none.
    std::optional<size_t> origin;
};

// Removal between two members of the same account: allowed while neither is
// a version 3 identity; afterwards only within one person, or of a device
// the application reports revoked.
Status<MlsRulesError> authorise_removal(const Leaf& remover, const Leaf& target,
                                        RevocationLookup* lookup);
bool revocation_witness(const Leaf& target, RevocationLookup* lookup);
// One-to-one variant of the engine's check before it proposes a removal.
Status<MlsRulesError> check_removal(const SigningIdentity& remover, const SigningIdentity& target,
                                    RevocationLookup* lookup);

// The slots the rules share with the engine's identity provider.
struct SharedSlots;
class VelmarinIdentityProvider;

class VelmarinMlsRules {
public:
    // Rules that read `revocation` afresh at the start of every hook call.
    explicit VelmarinMlsRules(std::shared_ptr<SharedSlots> slots) : slots_(std::move(slots)) {}
    // The rules of an engine: they see every later change of its provider's
    // lookups and cutover flag.
    static VelmarinMlsRules sharing_revocation_with(const VelmarinIdentityProvider& provider);

    // Fixed options of commits and messages.
    struct CommitOptions {
        bool plaintext_handshakes = true;  // proposals and commits as public messages
        bool path_required_only = true;    // update path only when the proposals need one
        bool ratchet_tree_in_welcome = true;
        bool single_welcome = true;
        bool allow_external_commit = false;
    };
    struct EncryptionOptions {
        bool default_padding = true;
    };
    CommitOptions commit_options() const { return {}; }
    EncryptionOptions encryption_options() const { return {}; }

    Result<std::vector<Proposal>, MlsRulesError> filter_proposals(
        Direction direction, const CommitSource& source, const Roster& roster,
        const ExtensionList& context_extensions, std::vector<Proposal> proposals) const;

private:
    std::shared_ptr<SharedSlots> slots_;
};

// The hook with an explicit lookup: what `filter_proposals` runs.
Result<std::vector<Proposal>, MlsRulesError> filter_with_lookup(
    Direction direction, const CommitSource& source, const Roster& roster,
    const ExtensionList& context_extensions, std::vector<Proposal> proposals,
    RevocationLookup* lookup);

// The one-to-one rule set.
Result<std::vector<Proposal>, MlsRulesError> filter_one_to_one(Direction direction,
                                                               const CommitSource& source,
                                                               const Roster& roster,
                                                               std::vector<Proposal> proposals,
                                                               RevocationLookup* lookup);

// The committer's leaf.
Result<Leaf, MlsRulesError> committer_leaf(const Roster& roster, const CommitSource& source);

}  // namespace velmarin::mls::service

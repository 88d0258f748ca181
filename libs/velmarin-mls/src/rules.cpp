/*
 * Decides which proposals may stand in a commit and who may remove whom. filter_proposals fetches
 * the revocation lookup once, and filter_with_lookup picks the rule set by whether the group
 * context carries group extensions. In the one-to-one set, a removal sent by a member or joiner is
 * judged by authorise_removal, which compares the Leaf facts drawn from the two credentials. A
 * breach becomes an MlsRulesError; it fails the call, or, for some proposals while committing,
 * drops just that proposal.
 */
#include "rules.h"

#include <algorithm>

#include "group_rules.h"
#include "identity_provider.h"

namespace velmarin::mls::service {

// Each factory fills the fields that belong to its kind and leaves the others at their defaults,
// so read kind() before the other accessors. The defaulted comparison covers the unused fields
// too.
MlsRulesError MlsRulesError::cross_velmarin(std::string by, std::string target) {
    MlsRulesError e(Kind::CrossVelmarinRemoval);
    e.by_ = std::move(by);
    e.target_ = std::move(target);
    return e;
}

MlsRulesError MlsRulesError::cross_person(std::string velmarin, bool revocable) {
    MlsRulesError e(Kind::CrossPersonRemoval);
    e.velmarin_ = std::move(velmarin);
    e.revocable_ = revocable;
    return e;
}

MlsRulesError MlsRulesError::group(GroupRule rule) {
    MlsRulesError e(Kind::Group);
    e.rule_ = rule;
    return e;
}

MlsRulesError MlsRulesError::unreadable(std::string text) {
    MlsRulesError e(Kind::UnreadableLeaf);
    e.text_ = std::move(text);
    return e;
}

std::string MlsRulesError::display() const {
    switch (kind_) {
        case Kind::CrossVelmarinRemoval:
            return "only a device of the same velmarin may remove that velmarin's devices";
        case Kind::CrossPersonRemoval:
            return "only a person's own devices may remove that person's devices, unless the "
                   "device is revoked";
        case Kind::Group:
            return std::string(group_rule_text(rule_));
        case Kind::UnreadableLeaf:
            return "unreadable group member: " + text_;
    }
    return {};
}

// A legacy text serves as both person and account, so two legacy leaves share a person exactly
// when they share an account. A newer identity without a pin subject still yields a leaf: person
// stays empty, unknown_reason says why, and authorise_removal decides whether that matters.
Result<Leaf, MlsRulesError> Leaf::of(const SigningIdentity& identity) {
    if (identity.credential.credential_type != kBasicCredentialType)
        return Err{MlsRulesError::unreadable("credential is not a basic credential")};
    auto parsed = parse_identity(identity.credential.content);
    if (!parsed) return Err{MlsRulesError::unreadable(parsed.error())};
    Leaf leaf;
    if (auto* legacy = std::get_if<LegacyIdentity>(&*parsed)) {
        leaf.person = legacy->text;
        leaf.account = legacy->text;
        leaf.version = IdentityVersion::Legacy;
        return leaf;
    }
    const auto& id = std::get<VelmarinIdentity>(*parsed);
    leaf.account = id.velmarin;
    auto subject = id.pin_subject();
    if (subject) {
        leaf.person = *subject;
    } else {
        leaf.unknown_reason = CredentialVerifyError::malformed(subject.error()).display();
    }
    leaf.device_id = id.device_id();
    // The cast needs the identity's version numbers to agree with the values of the
    // IdentityVersion enumerators.
    leaf.version = static_cast<IdentityVersion>(id.version);
    return leaf;
}

// Matches the index stored in the member, not its position in the vector, so a roster with gaps
// between leaf indexes works.
Result<Leaf, MlsRulesError> leaf_at(const Roster& roster, uint32_t index) {
    for (const RosterMember& m : roster) {
        if (m.index == index) return Leaf::of(m.identity);
    }
    return Err{MlsRulesError::unreadable("no member at leaf index " + std::to_string(index))};
}

// new_member is read only when there is no member index.
Result<Leaf, MlsRulesError> committer_leaf(const Roster& roster, const CommitSource& source) {
    if (source.member_index) return leaf_at(roster, *source.member_index);
    return Leaf::of(source.new_member);
}

// True needs a positive Revoked answer for this person and device. A missing person, lookup or
// device id counts as not revoked, so a gap in knowledge never permits a removal.
bool revocation_witness(const Leaf& target, RevocationLookup* lookup) {
    if (!target.person || !lookup || !target.device_id || target.device_id->empty()) return false;
    return lookup->device_status(*target.person, *target.device_id) == DeviceStatus::Revoked;
}

// The order of the tests is the rule. Different accounts are refused before revocation is
// considered. Two leaves below version 3 pass on the account alone, even with unknown persons.
// Once either side is version 3, both persons must be known; the same person passes, and a
// different one passes only with a revocation witness.
Status<MlsRulesError> authorise_removal(const Leaf& remover, const Leaf& target,
                                        RevocationLookup* lookup) {
    if (remover.account != target.account)
        return Err{MlsRulesError::cross_velmarin(remover.account, target.account)};
    if (remover.version != IdentityVersion::V3 && target.version != IdentityVersion::V3) return {};
    if (!remover.person) return Err{MlsRulesError::unreadable(remover.unknown_reason)};
    if (!target.person) return Err{MlsRulesError::unreadable(target.unknown_reason)};
    if (*remover.person == *target.person) return {};
    bool revocable =
        target.version == IdentityVersion::V3 && target.device_id && !target.device_id->empty();
    if (revocable && revocation_witness(target, lookup)) return {};
    // The flag tells the caller whether a revocation report for the target could have allowed this
    // removal.
    return Err{MlsRulesError::cross_person(target.account, revocable)};
}

// The remover is read first, so when both identities are unreadable its error is the one returned.
Status<MlsRulesError> check_removal(const SigningIdentity& remover, const SigningIdentity& target,
                                    RevocationLookup* lookup) {
    auto r = Leaf::of(remover);
    if (!r) return Err{r.error()};
    auto t = Leaf::of(target);
    if (!t) return Err{t.error()};
    return authorise_removal(*r, *t, lookup);
}

// Runs one pass per proposal kind, so the kind and not the position decides which error is
// reported: a received list with a forbidden Remove followed by a ReInit fails with
// UnsupportedProposal. The proposals kept stay in their given order.
Result<std::vector<Proposal>, MlsRulesError> filter_one_to_one(Direction direction,
                                                               const CommitSource& source,
                                                               const Roster& roster,
                                                               std::vector<Proposal> proposals,
                                                               RevocationLookup* lookup) {
    const bool committing = direction == Direction::Committing;
    // Parallel to proposals. Nothing is erased before the end, so the indexes stay valid through
    // all three passes.
    std::vector<bool> keep(proposals.size(), true);
    // A refused proposal that another member sent earlier is left out of our
    // own commit; any other refusal fails the commit.
    auto refuse = [&](size_t i, MlsRulesError e) -> std::optional<MlsRulesError> {
        if (committing && proposals[i].source == ProposalSource::ByReference) {
            keep[i] = false;
            // An empty result means the proposal was dropped and the caller's loop goes on.
            return std::nullopt;
        }
        return e;
    };

    for (size_t i = 0; i < proposals.size(); ++i) {
        const Proposal& p = proposals[i];
        if (p.kind != ProposalKind::GroupContextExtensions) continue;
        bool group_type =
            std::any_of(p.extensions.begin(), p.extensions.end(),
                        [](const Extension& e) { return is_group_extension_type(e.type); });
        if (group_type) {
            if (auto e = refuse(i, MlsRulesError::group(GroupRule::NotAGroup))) return Err{*e};
        }
    }
    for (size_t i = 0; i < proposals.size(); ++i) {
        if (proposals[i].kind != ProposalKind::ReInit) continue;
        if (auto e = refuse(i, MlsRulesError::group(GroupRule::UnsupportedProposal)))
            return Err{*e};
    }
    for (size_t i = 0; i < proposals.size(); ++i) {
        const Proposal& p = proposals[i];
        if (p.kind != ProposalKind::Remove || !keep[i]) continue;
        auto target = leaf_at(roster, p.removed);
        // Returned without going through refuse: a target that is missing or unreadable fails the
        // call even for a proposal by reference while committing.
        if (!target) return Err{target.error()};
        std::optional<Leaf> remover;
        switch (p.sender.kind) {
            case ProposalSender::Kind::Member: {
                auto r = leaf_at(roster, p.sender.index);
                if (!r) return Err{r.error()};
                remover = std::move(*r);
                break;
            }
            case ProposalSender::Kind::NewMemberProposal:
            // Neither kind of sender carries a leaf index, so the committer described by source
            // stands as the remover.
            case ProposalSender::Kind::NewMemberCommit: {
                auto r = committer_leaf(roster, source);
                if (!r) return Err{r.error()};
                remover = std::move(*r);
                break;
            }
            case ProposalSender::Kind::External:
                // An external sender has no account to compare. While committing, its removal is
                // dropped whatever its source; while receiving, it fails the commit.
                if (committing) {
                    keep[i] = false;
                    continue;
                }
                return Err{MlsRulesError::cross_velmarin("<external>", target->account)};
        }
        auto allowed = authorise_removal(*remover, *target, lookup);
        if (allowed) continue;
        // Not knowing who someone is differs from a refusal, so this too bypasses refuse.
        if (allowed.error().kind() == MlsRulesError::Kind::UnreadableLeaf)
            return Err{allowed.error()};
        if (auto e = refuse(i, allowed.error())) return Err{*e};
    }

    std::vector<Proposal> kept;
    kept.reserve(proposals.size());
    for (size_t i = 0; i < proposals.size(); ++i)
        if (keep[i]) kept.push_back(std::move(proposals[i]));
    return kept;
}

Result<std::vector<Proposal>, MlsRulesError> filter_with_lookup(
    Direction direction, const CommitSource& source, const Roster& roster,
    const ExtensionList& context_extensions, std::vector<Proposal> proposals,
    RevocationLookup* lookup) {
    // Extensions that do not parse refuse the whole call in both directions, before a proposal is
    // looked at. Extensions that parse but hold no group data select the one-to-one rules.
    auto current = GroupExtensions::from_list(context_extensions);
    if (!current) return Err{MlsRulesError::group(GroupRule::MalformedExtensions)};
    if (!current->has_value())
        return filter_one_to_one(direction, source, roster, std::move(proposals), lookup);
    return filter(**current, context_extensions, roster, direction, source, lookup,
                  std::move(proposals));
}

VelmarinMlsRules VelmarinMlsRules::sharing_revocation_with(
    const VelmarinIdentityProvider& provider) {
    return VelmarinMlsRules(provider.slots());
}

Result<std::vector<Proposal>, MlsRulesError> VelmarinMlsRules::filter_proposals(
    Direction direction, const CommitSource& source, const Roster& roster,
    const ExtensionList& context_extensions, std::vector<Proposal> proposals) const {
    // The local shared_ptr keeps the lookup alive for the whole call and makes one lookup judge
    // all its proposals. Without slots the lookup is null and no device counts as revoked.
    std::shared_ptr<RevocationLookup> lookup = slots_ ? slots_->revocation() : nullptr;
    return filter_with_lookup(direction, source, roster, context_extensions, std::move(proposals),
                              lookup.get());
}

}  // namespace velmarin::mls::service

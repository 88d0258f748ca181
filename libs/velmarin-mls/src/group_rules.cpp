/*
 * Decides which proposals of a commit a group accepts. filter wraps the current settings and
 * roster in a GroupView and hands it with the proposals to a GroupFilter, whose run method judges
 * removals and additions, derives who remains, and then judges settings changes against that
 * outcome. For a commit of our own, a refused by-reference proposal is dropped and broken roles
 * are repaired; otherwise a refusal fails the commit. The free functions hold the role and
 * settings rules that these steps share. check_group_removal applies the removal rule to two
 * identities without a commit.
 */
#include "group_rules.h"

#include <algorithm>
#include <tuple>

namespace velmarin::mls::service {

// Returns views of string literals, which stay valid for the whole run of the program. A value
// outside the listed cases leaves the switch and yields an empty view.
std::string_view group_rule_text(GroupRule rule) {
    switch (rule) {
        case GroupRule::AddPerson:
            return "only an admin may add a person to this group";
        case GroupRule::AddDevice:
            return "only a person may add their own devices to a group";
        case GroupRule::RemoveOther:
            return "only an admin may remove another person from a group";
        case GroupRule::ChangeRoles:
            return "only an admin may change a group's admins";
        case GroupRule::ChangePolicy:
            return "only an admin may change a group's settings";
        case GroupRule::ChangeProfile:
            return "only an admin may change this group's name and picture";
        case GroupRule::ChangeSequencer:
            return "only an admin may move a group's sequencer";
        case GroupRule::NoAdminLeft:
            return "a group must keep at least one admin";
        case GroupRule::TooManyPersons:
            return "that would make the group too big";
        case GroupRule::MalformedExtensions:
            return "the group's settings in this change are unreadable";
        case GroupRule::AdminNotInGroup:
            return "a group's admins must all be in the group";
        case GroupRule::ChangeOtherExtensions:
            return "only an admin may change a group's other settings";
        case GroupRule::UnsupportedProposal:
            return "this conversation does not take that kind of change";
        case GroupRule::NotAGroup:
            return "this conversation is not a group and cannot take on group settings";
    }
    return {};
}

namespace {

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// A leaf whose person must be known.
Result<std::string, MlsRulesError> person_of(const Result<Leaf, MlsRulesError>& leaf) {
    if (!leaf) return Err{leaf.error()};
    // A leaf can be well formed and still have no known person. That is an error here rather than
    // a guess, because each rule below depends on who someone is.
    if (!leaf->person) return Err{MlsRulesError::unreadable(leaf->unknown_reason)};
    return *leaf->person;
}

// Works through a single commit. The steps in run fill the fields in a fixed order, and later
// steps read what earlier ones left behind. Proposals are marked in keep_ instead of being erased,
// so indexes stay valid while the loops run.
class GroupFilter {
public:
    // keep_ takes its size from proposals_, not from the moved-from parameter, which works because
    // proposals_ is declared before keep_. Keep that order of the fields. source and lookup are
    // not owned and must outlive this object.
    GroupFilter(GroupView view, Direction direction, const CommitSource& source,
                RevocationLookup* lookup, std::vector<Proposal> proposals)
        : view_(std::move(view)),
          committing_(direction == Direction::Committing),
          source_(source),
          lookup_(lookup),
          proposals_(std::move(proposals)),
          keep_(proposals_.size(), true) {}

    // Call it once per object: it adds to persons_after_ and moves the proposals out.
    Result<std::vector<Proposal>, MlsRulesError> run();

private:
    // Drops a by-reference proposal from our own commit; otherwise the
    // refusal is the error of the commit.
    std::optional<MlsRulesError> refuse(size_t i, GroupRule rule) {
        // An empty return means the proposal was dropped and the caller can go on. Local and
        // by-value proposals in our own commit still fail, and so does each refusal in a commit
        // that is not ours. Errors that do not pass through here, such as an unreadable leaf, fail
        // the commit in both directions.
        if (committing_ && proposals_[i].source == ProposalSource::ByReference) {
            keep_[i] = false;
            return std::nullopt;
        }
        return MlsRulesError::group(rule);
    }
    bool kept(size_t i, ProposalKind kind) const { return keep_[i] && proposals_[i].kind == kind; }
    // The leaf of a proposal's sender; nothing for an external sender.
    Result<std::optional<Leaf>, MlsRulesError> sender_leaf(const Proposal& p) const;

    std::optional<MlsRulesError> removal(size_t i);
    std::optional<MlsRulesError> addition(size_t i);
    std::optional<MlsRulesError> settings(size_t i);
    Result<GroupRoles, MlsRulesError> add_forced_roles();

    GroupView view_;
    bool committing_;
    const CommitSource& source_;
    RevocationLookup* lookup_;
    std::vector<Proposal> proposals_;
    // Runs parallel to proposals_, so whatever reorders one has to rebuild the other.
    std::vector<bool> keep_;

    // The distinct persons after the commit, filled in step 5. The settings and role checks need
    // it complete.
    std::vector<std::string> persons_after_;
    bool person_leaves_ = false;
    // Starts as the current roles and is replaced by an accepted settings change or by the repair.
    // The final admin checks look at this value.
    GroupRoles roles_in_force_;
};

Result<std::optional<Leaf>, MlsRulesError> GroupFilter::sender_leaf(const Proposal& p) const {
    switch (p.sender.kind) {
        case ProposalSender::Kind::Member: {
            auto r = leaf_at(view_.roster, p.sender.index);
            if (!r) return Err{r.error()};
            return std::optional<Leaf>(std::move(*r));
        }
        case ProposalSender::Kind::NewMemberProposal:
        case ProposalSender::Kind::NewMemberCommit: {
            // A newcomer has no index in the roster to look up, so the leaf is taken from the
            // source of the commit.
            auto r = committer_leaf(view_.roster, source_);
            if (!r) return Err{r.error()};
            return std::optional<Leaf>(std::move(*r));
        }
        case ProposalSender::Kind::External:
            break;
    }
    return std::optional<Leaf>();
}

// The order of the checks matters. An admin passes before the target's person is looked at, so an
// admin can remove a leaf whose person is unknown. Others need both persons readable, and then
// pass if the persons are equal or if authorise_removal agrees.
std::optional<MlsRulesError> GroupFilter::removal(size_t i) {
    const Proposal& p = proposals_[i];
    auto target = leaf_at(view_.roster, p.removed);
    if (!target) return target.error();
    auto remover = sender_leaf(p);
    if (!remover) return remover.error();
    // An external sender has no leaf and so cannot be an admin or the person being removed.
    if (!remover->has_value()) return refuse(i, GroupRule::RemoveOther);
    const Leaf& by = **remover;
    if (!by.person) return MlsRulesError::unreadable(by.unknown_reason);
    if (view_.is_admin(*by.person)) return std::nullopt;
    if (!target->person) return MlsRulesError::unreadable(target->unknown_reason);
    if (*by.person == *target->person) return std::nullopt;
    if (p.sender.kind == ProposalSender::Kind::Member && p.sender.index == p.removed)
        return std::nullopt;
    if (authorise_removal(by, *target, lookup_)) return std::nullopt;
    return refuse(i, GroupRule::RemoveOther);
}

// Tells a new person from a further device of someone present. Nobody but that person may add the
// device, not even an admin; a new person needs an admin or the members_may_add policy.
std::optional<MlsRulesError> GroupFilter::addition(size_t i) {
    const Proposal& p = proposals_[i];
    auto added = person_of(Leaf::of(p.added));
    if (!added) return added.error();
    auto adder_leaf = sender_leaf(p);
    if (!adder_leaf) return adder_leaf.error();
    if (!adder_leaf->has_value()) return refuse(i, GroupRule::AddPerson);
    const Leaf& adder = **adder_leaf;
    if (!adder.person) return MlsRulesError::unreadable(adder.unknown_reason);
    // This asks about the group before the commit. If the same commit removes Bob's last device
    // and adds a new one, Bob still counts as present, so he has to be the one adding it.
    if (view_.is_person(*added)) {
        if (*adder.person == *added) return std::nullopt;
        return refuse(i, GroupRule::AddDevice);
    }
    if (view_.is_admin(*adder.person) || view_.extensions.policy.members_may_add)
        return std::nullopt;
    return refuse(i, GroupRule::AddPerson);
}

// Runs after step 5, since a roles change can be judged only against the persons who remain.
std::optional<MlsRulesError> GroupFilter::settings(size_t i) {
    const Proposal& p = proposals_[i];
    auto proposed = GroupExtensions::from_list(p.extensions);
    // A list with none of the four group extensions is refused like an unreadable one. Accepting
    // it would turn the group into a conversation without settings.
    if (!proposed || !proposed->has_value()) return refuse(i, GroupRule::MalformedExtensions);
    auto sender = sender_leaf(p);
    if (!sender) return sender.error();
    // Stays false for an external sender, who is then judged like an ordinary member.
    bool admin = false;
    if (sender->has_value()) {
        const Leaf& s = **sender;
        if (!s.person) return MlsRulesError::unreadable(s.unknown_reason);
        admin = view_.is_admin(*s.person);
    }
    if (auto rule = context_change(view_, **proposed, admin, persons_after_, person_leaves_))
        return refuse(i, *rule);
    if (!admin && !others_unchanged(view_.context_extensions, p.extensions))
        return refuse(i, GroupRule::ChangeOtherExtensions);
    // Reached just by an accepted change. If several are accepted, the last one decides the roles.
    roles_in_force_ = (*proposed)->roles;
    return std::nullopt;
}

// Replaces the settings proposals of our own commit with a single one whose roles fit the new
// membership, and returns those roles. It starts from the first kept settings change that is not
// by reference, or else from the current context, so other changes we are making ourselves survive
// the repair.
Result<GroupRoles, MlsRulesError> GroupFilter::add_forced_roles() {
    // The new proposal is sent in the name of a member, so without a member index there is nobody
    // to make the repair.
    if (!source_.member_index) return Err{MlsRulesError::group(GroupRule::NoAdminLeft)};
    const ExtensionList* base = &view_.context_extensions;
    for (size_t i = 0; i < proposals_.size(); ++i) {
        if (kept(i, ProposalKind::GroupContextExtensions) &&
            proposals_[i].source != ProposalSource::ByReference) {
            base = &proposals_[i].extensions;
            break;
        }
    }
    auto read = GroupExtensions::from_list(*base);
    if (!read || !read->has_value())
        return Err{MlsRulesError::group(GroupRule::MalformedExtensions)};
    GroupExtensions repaired = **read;
    repaired.roles = view_.forced_roles(repaired.roles, persons_after_);

    auto committer = person_of(committer_leaf(view_.roster, source_));
    if (!committer) return Err{committer.error()};
    bool admin = view_.is_admin(*committer);
    // The repair has to pass the same rules as any change, judged with the committer as sender.
    // Forced roles are open to a non-admin, but a policy change carried over from the base is not.
    if (auto rule = context_change(view_, repaired, admin, persons_after_, person_leaves_))
        return Err{MlsRulesError::group(*rule)};
    auto list = repaired.to_list();
    if (!list) return Err{MlsRulesError::group(GroupRule::MalformedExtensions)};

    // Starting from a full copy of the base keeps extensions of other types, which to_list does
    // not produce. The copy is also needed because base may point into proposals_, which is
    // replaced below.
    ExtensionList merged = *base;
    for (Extension& e : *list) {
        // Replacing in place keeps the order of the list.
        auto it = std::find_if(merged.begin(), merged.end(),
                               [&](const Extension& m) { return m.type == e.type; });
        if (it != merged.end()) {
            *it = std::move(e);
        } else {
            merged.push_back(std::move(e));
        }
    }
    std::vector<Proposal> rest;
    std::vector<bool> rest_keep;
    for (size_t i = 0; i < proposals_.size(); ++i) {
        // Settings proposals are left out here whether kept or dropped, so the one appended below
        // is the only one. The others move over with their keep flags.
        if (proposals_[i].kind == ProposalKind::GroupContextExtensions) continue;
        rest.push_back(std::move(proposals_[i]));
        rest_keep.push_back(keep_[i]);
    }
    Proposal own;
    own.kind = ProposalKind::GroupContextExtensions;
    own.sender = ProposalSender::member(*source_.member_index);
    own.source = ProposalSource::Local;
    own.extensions = std::move(merged);
    rest.push_back(std::move(own));
    rest_keep.push_back(true);
    proposals_ = std::move(rest);
    keep_ = std::move(rest_keep);
    return repaired.roles;
}

// The numbered steps depend on each other: membership has to be settled before settings are
// judged, and settings before the roles are checked or repaired.
Result<std::vector<Proposal>, MlsRulesError> GroupFilter::run() {
    // 1. Every member's person must be readable.
    for (const RosterMember& m : view_.roster) {
        auto person = person_of(Leaf::of(m.identity));
        if (!person) return Err{person.error()};
        // The view arrives with an empty set of persons. It has to be filled before the later
        // steps ask who is in the group.
        view_.persons.insert(*person);
    }
    // 2. Kinds a group never takes.
    for (ProposalKind kind : {ProposalKind::PreSharedKey, ProposalKind::ReInit,
                              ProposalKind::ExternalInit, ProposalKind::Custom}) {
        for (size_t i = 0; i < proposals_.size(); ++i) {
            if (!kept(i, kind)) continue;
            if (auto e = refuse(i, GroupRule::UnsupportedProposal)) return Err{*e};
        }
    }
    // 3, 4. Removals, then additions.
    for (size_t i = 0; i < proposals_.size(); ++i) {
        if (!kept(i, ProposalKind::Remove)) continue;
        if (auto e = removal(i)) return Err{*e};
    }
    for (size_t i = 0; i < proposals_.size(); ++i) {
        if (!kept(i, ProposalKind::Add)) continue;
        if (auto e = addition(i)) return Err{*e};
    }
    // 5. Who is in the group after the commit.
    std::vector<uint32_t> removed;
    for (size_t i = 0; i < proposals_.size(); ++i) {
        if (kept(i, ProposalKind::Remove) &&
            std::find(removed.begin(), removed.end(), proposals_[i].removed) == removed.end())
            removed.push_back(proposals_[i].removed);
    }
    size_t additions = 0;
    for (const RosterMember& m : view_.roster) {
        if (std::find(removed.begin(), removed.end(), m.index) != removed.end()) continue;
        auto person = person_of(Leaf::of(m.identity));
        if (!person) return Err{person.error()};
        // A person stays as long as one of their leaves does. If Ann has leaves 0 and 3 and leaf 3
        // is removed, leaf 0 still puts her in the list.
        push_unique(persons_after_, *person);
    }
    // Reads the flags that step 4 left, so an addition dropped from our own commit counts neither
    // as a person nor as a leaf.
    for (size_t i = 0; i < proposals_.size(); ++i) {
        if (!kept(i, ProposalKind::Add)) continue;
        ++additions;
        auto person = person_of(Leaf::of(proposals_[i].added));
        if (!person) return Err{person.error()};
        push_unique(persons_after_, *person);
    }
    person_leaves_ =
        std::any_of(view_.persons.begin(), view_.persons.end(),
                    [&](const std::string& p) { return !contains(persons_after_, p); });
    // 6. Settings changes.
    roles_in_force_ = view_.extensions.roles;
    for (size_t i = 0; i < proposals_.size(); ++i) {
        if (!kept(i, ProposalKind::GroupContextExtensions)) continue;
        if (auto e = settings(i)) return Err{*e};
    }
    // True if at least one listed admin is in the group after the commit. An admin entry for
    // someone who is absent does not count.
    auto admin_after = [&](const GroupRoles& roles) {
        return std::any_of(roles.admins.begin(), roles.admins.end(),
                           [&](const std::string& a) { return contains(persons_after_, a); });
    };
    // 7. Our own commit repairs roles that the membership change breaks.
    if (committing_ && (!admin_after(roles_in_force_) ||
                        !roles_hold(view_, roles_in_force_.admins, persons_after_))) {
        // Done for our own commits alone, as we cannot alter a commit that someone else made. A
        // received commit with the same gap fails in step 8.
        auto repaired = add_forced_roles();
        if (!repaired) return Err{repaired.error()};
        roles_in_force_ = std::move(*repaired);
    }
    // 8. A group keeps an admin, and its admins are in it.
    if (!admin_after(roles_in_force_)) return Err{MlsRulesError::group(GroupRule::NoAdminLeft)};
    if (!roles_hold(view_, roles_in_force_.admins, persons_after_))
        return Err{MlsRulesError::group(GroupRule::AdminNotInGroup)};
    // 9. Size limits of growth, on our own commits.
    if (committing_) {
        // The limit applies only if the number of persons grows, so a group already above it can
        // still shrink or swap one person for another.
        if (persons_after_.size() > view_.persons.size() &&
            persons_after_.size() >= kMaxPersonsRefused)
            return Err{MlsRulesError::group(GroupRule::TooManyPersons)};
        size_t before = view_.roster.size();
        // The subtraction is capped because size_t cannot go below zero. With 5 leaves, 1 addition
        // and 2 removals, after is 4, which is not growth, so the limit is not applied.
        size_t after = before + additions - std::min(before + additions, removed.size());
        if (after > before && after >= kMaxLeavesRefused)
            return Err{MlsRulesError::group(GroupRule::TooManyPersons)};
    }
    std::vector<Proposal> out;
    out.reserve(proposals_.size());
    // The survivors keep their relative order, with a repaired settings proposal at the end.
    for (size_t i = 0; i < proposals_.size(); ++i)
        if (keep_[i]) out.push_back(std::move(proposals_[i]));
    return out;
}

}  // namespace

bool GroupView::is_admin(const std::string& person) const {
    return contains(extensions.roles.admins, person);
}

// Removes names that are listed as admin but are not in the group before applying the general
// rule. If admins are [ann, bob], bob is absent and this commit adds him, the old entry would
// otherwise make him an admin on arrival; here just ann remains. Admins newly named in roles are
// not affected.
GroupRoles GroupView::forced_roles(const GroupRoles& roles,
                                   const std::vector<std::string>& persons_after) const {
    GroupRoles copy = roles;
    std::erase_if(copy.admins, [&](const std::string& a) { return is_admin(a) && !is_person(a); });
    return service::forced_roles(copy, persons_after);
}

void push_unique(std::vector<std::string>& list, const std::string& text) {
    if (!contains(list, text)) list.push_back(text);
}

// Compares the extensions outside the group types as sorted pairs of type and data. Order does not
// matter, but each value and the number of copies do: [7:x, 9:y] equals [9:y, 7:x] and differs
// from [7:x].
bool others_unchanged(const ExtensionList& a, const ExtensionList& b) {
    auto others = [](const ExtensionList& l) {
        std::vector<std::pair<uint16_t, Bytes>> out;
        for (const Extension& e : l)
            if (!is_group_extension_type(e.type)) out.emplace_back(e.type, e.data);
        std::sort(out.begin(), out.end());
        return out;
    };
    return others(a) == others(b);
}

// A newly named admin has to be in the group afterwards. For someone who is already an admin,
// presence must be the same before and after. An old entry for an absent person is thus tolerated
// until that person joins, and an admin who leaves has to be taken off the list.
bool roles_hold(const GroupView& view, const std::vector<std::string>& admins,
                const std::vector<std::string>& persons_after) {
    for (const std::string& a : admins) {
        bool after = contains(persons_after, a);
        if (view.is_admin(a)) {
            if (after != view.is_person(a)) return false;
        } else if (!after) {
            return false;
        }
    }
    return true;
}

// Returns the rule that a settings change breaks, or nothing if it is allowed. Each part is
// compared with the current settings, so an unchanged part needs no permission.
std::optional<GroupRule> context_change(const GroupView& view, const GroupExtensions& proposed,
                                        bool sender_is_admin,
                                        const std::vector<std::string>& persons_after,
                                        [[maybe_unused]] bool person_leaves) {
    const GroupExtensions& cur = view.extensions;
    if (proposed.policy != cur.policy && !sender_is_admin) return GroupRule::ChangePolicy;
    // Uses the current policy, not the proposed one, so a change cannot grant itself the right to
    // edit the profile.
    if (proposed.profile != cur.profile && !sender_is_admin && !cur.policy.members_may_edit_profile)
        return GroupRule::ChangeProfile;
    // Moving the sequencer redirects the whole group's traffic: admins only,
    // also in a commit where someone leaves.
    if (proposed.sequencer != cur.sequencer && !sender_is_admin) return GroupRule::ChangeSequencer;
    // Unchanged roles pass here even if the membership change breaks them; steps 7 and 8 of run
    // deal with that.
    if (proposed.roles == cur.roles) return std::nullopt;
    GroupRoles forced = view.forced_roles(cur.roles, persons_after);
    // The join order is not free for admins either. With [ann, bob], bob leaving and carl joining,
    // it has to be [ann, carl]; [carl, ann] is refused.
    if (proposed.roles.join_order != forced.join_order) return GroupRule::ChangeRoles;
    if (sender_is_admin) {
        for (const std::string& a : proposed.roles.admins)
            if (!contains(persons_after, a)) return GroupRule::ChangeRoles;
        return std::nullopt;
    }
    // Someone who is not an admin may propose exactly the forced roles. If the sole admin ann
    // leaves and the order was [ann, bob, carl], bob as the one admin is the accepted outcome.
    if (proposed.roles != forced) return GroupRule::ChangeRoles;
    return std::nullopt;
}

Result<std::vector<Proposal>, MlsRulesError> filter(const GroupExtensions& extensions,
                                                    const ExtensionList& context_extensions,
                                                    const Roster& roster, Direction direction,
                                                    const CommitSource& source,
                                                    RevocationLookup* lookup,
                                                    std::vector<Proposal> proposals) {
    // The view starts without persons, and run fills them in from the roster.
    GroupView view{extensions, context_extensions, roster, {}};
    GroupFilter f(std::move(view), direction, source, lookup, std::move(proposals));
    return f.run();
}

// Follows the order of GroupFilter::removal: an admin passes before the target's person is needed,
// then the same person, then authorise_removal. There is no proposal to drop, so a refusal is
// returned as an error.
Status<MlsRulesError> check_group_removal(const GroupExtensions& extensions,
                                          const SigningIdentity& remover,
                                          const SigningIdentity& target, RevocationLookup* lookup) {
    auto by = Leaf::of(remover);
    if (!by) return Err{by.error()};
    auto to = Leaf::of(target);
    if (!to) return Err{to.error()};
    if (!by->person) return Err{MlsRulesError::unreadable(by->unknown_reason)};
    if (contains(extensions.roles.admins, *by->person)) return {};
    if (!to->person) return Err{MlsRulesError::unreadable(to->unknown_reason)};
    if (*by->person == *to->person) return {};
    if (authorise_removal(*by, *to, lookup)) return {};
    return Err{MlsRulesError::group(GroupRule::RemoveOther)};
}

}  // namespace velmarin::mls::service

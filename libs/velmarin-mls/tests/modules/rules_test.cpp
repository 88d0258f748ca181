/*
 * Tests who may remove whom from a conversation and which proposals a commit may carry. Identities
 * are first read into leaves, which hold the account, person and device; authorise_removal
 * compares two such leaves and may ask a revocation lookup. The proposal filter is then tried on a
 * small one-to-one roster, where a proposal is kept, silently dropped or makes the whole commit
 * fail. The last test goes through VelmarinMlsRules, which shares its lookup with an identity
 * provider.
 */
#include "rules.h"

#include <gtest/gtest.h>

#include "identity_provider.h"
#include "test_identities.h"

namespace velmarin::mls::service {
namespace {

using testing::legacy_identity;
using testing::person3;
using testing::v1;
using testing::v2;
using testing::v3;

// Gives the same answer for whatever device it is asked about, so a case depends on the status
// alone.
struct FixedStatus : RevocationLookup {
    DeviceStatus status;
    explicit FixedStatus(DeviceStatus s) : status(s) {}
    DeviceStatus device_status(std::string_view, std::string_view) override { return status; }
};

// For identities that are expected to be readable; tests of unreadable ones call Leaf::of
// themselves to get at the error.
Leaf leaf(const SigningIdentity& id) {
    return Leaf::of(id).value();
}

TEST(Leaf, FactsOfEachIdentityForm) {
    // A legacy identity is just a name, which then serves as both the person and the account.
    Leaf l = leaf(legacy_identity("plainname"));
    EXPECT_EQ(l.person, "plainname");
    EXPECT_EQ(l.account, "plainname");
    EXPECT_EQ(l.device_id, std::nullopt);
    EXPECT_EQ(l.version, IdentityVersion::Legacy);

    l = leaf(v2("acme", "d1"));
    EXPECT_EQ(l.person, "acme");
    EXPECT_EQ(l.device_id, "d1");
    EXPECT_EQ(l.version, IdentityVersion::V2);

    l = leaf(v3("acme", "p", "d1"));
    EXPECT_EQ(l.person, person3("acme", "p"));
    EXPECT_EQ(l.account, "acme");

    // A missing person does not make the leaf unreadable. It is returned without a person but with
    // the reason, and authorise_removal reports that reason when it needs to know who the remover
    // is.
    l = leaf(v3("acme", "", "d1"));
    EXPECT_EQ(l.person, std::nullopt);
    EXPECT_EQ(l.unknown_reason, "credential malformed: v3 delegation missing person_id");

    SigningIdentity x509 = v2("acme", "d1");
    x509.credential.credential_type = 2;
    EXPECT_EQ(Leaf::of(x509).error().display(),
              "unreadable group member: credential is not a basic credential");
    // The bytes 0xff and 0xfe never occur in UTF-8, so this cannot be taken for a legacy name.
    SigningIdentity garbage = legacy_identity("\xff\xfe");
    EXPECT_EQ(Leaf::of(garbage).error().display(),
              "unreadable group member: identity bytes are neither versioned JSON nor UTF-8");
}

// Different accounts are always refused here. Within one account, a version 3 target may be
// removed by the same person, or by another one if the lookup says the device is revoked.
TEST(AuthoriseRemoval, AccountsPersonsAndRevocation) {
    FixedStatus revoked(DeviceStatus::Revoked), active(DeviceStatus::Active),
        unknown(DeviceStatus::Unknown);
    struct Case {
        const char* name;
        SigningIdentity remover, target;
        RevocationLookup* lookup;
        std::string want;  // empty: allowed
        // Tells whether a revoked status could still permit the removal. It is true even without a
        // lookup or with an Active answer, but false when the target has no usable device id to
        // ask about.
        bool revocable = false;
    } cases[] = {
        {"other account", v2("acme", "d1"), v2("beta", "d2"), nullptr,
         "only a device of the same velmarin may remove that velmarin's devices"},
        {"two v2 devices", v2("acme", "d1"), v2("acme", "d2"), nullptr, ""},
        {"v1 and legacy", v1("acme"), legacy_identity("acme"), nullptr, ""},
        {"same v3 person", v3("acme", "p", "d1"), v3("acme", "p", "d2"), nullptr, ""},
        {"other v3 person", v3("acme", "p", "d1"), v3("acme", "q", "d2"), nullptr,
         "only a person's own devices may remove that person's devices, unless the device is "
         "revoked",
         true},
        {"other v3 person revoked", v3("acme", "p", "d1"), v3("acme", "q", "d2"), &revoked, ""},
        {"other v3 person active", v3("acme", "p", "d1"), v3("acme", "q", "d2"), &active,
         "only a person's own devices may remove that person's devices, unless the device is "
         "revoked",
         true},
        {"other v3 person unknown", v3("acme", "p", "d1"), v3("acme", "q", "d2"), &unknown,
         "only a person's own devices may remove that person's devices, unless the device is "
         "revoked",
         true},
        {"v2 remover of v3 target", v2("acme", "d1"), v3("acme", "q", "d2"), &active,
         "only a person's own devices may remove that person's devices, unless the device is "
         "revoked",
         true},
        {"v3 target with empty device", v3("acme", "p", "d1"), v3("acme", "q", ""), &revoked,
         "only a person's own devices may remove that person's devices, unless the device is "
         "revoked",
         false},
        {"unreadable v3 remover", v3("acme", "", "d1"), v3("acme", "q", "d2"), nullptr,
         "unreadable group member: credential malformed: v3 delegation missing person_id"},
    };
    for (const Case& c : cases) {
        auto r = authorise_removal(leaf(c.remover), leaf(c.target), c.lookup);
        if (c.want.empty()) {
            // The error is read only if there is one, since the message is built from the same
            // result that may hold a success.
            EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error().display());
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().display(), c.want) << c.name;
        // Only this kind of error carries the revocable flag and the shared account, so the other
        // refusals skip these checks.
        if (r.error().kind() == MlsRulesError::Kind::CrossPersonRemoval) {
            EXPECT_EQ(r.error().revocable(), c.revocable) << c.name;
            EXPECT_EQ(r.error().velmarin(), "acme");
        }
    }
    auto cross = authorise_removal(leaf(v2("acme", "d1")), leaf(v2("beta", "d2")), nullptr);
    EXPECT_EQ(cross.error().by(), "acme");
    EXPECT_EQ(cross.error().target(), "beta");
}

// The lookup would answer Revoked, yet the removal is refused: a device id of 42 is not a string
// and cannot be looked up.
TEST(AuthoriseRemoval, DeviceIdThatIsNotTextIsNotRevocable) {
    VelmarinIdentity id;
    id.velmarin = "acme";
    id.version = 3;
    // Put together by hand because the v3 helper is given its device id as text.
    id.delegation = Json{{"velmarin", "acme"}, {"person_id", "q"}, {"device_id", 42}};
    SigningIdentity target;
    target.credential.content = id.to_identity_bytes().value();
    FixedStatus revoked(DeviceStatus::Revoked);
    auto r = authorise_removal(leaf(v3("acme", "p", "d1")), leaf(target), &revoked);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().revocable());
}

// A one-to-one conversation between acme (index 0, 2) and beta (index 1).
Roster pair() {
    // Two leaves for acme allow a sibling's removal and a peer's removal to be tried on the same
    // roster.
    return {{0, v2("acme", "a1")}, {1, v2("beta", "b1")}, {2, v2("acme", "a2")}};
}

Proposal proposal(ProposalKind kind, ProposalSender s, ProposalSource src) {
    Proposal p;
    p.kind = kind;
    p.sender = s;
    p.source = src;
    return p;
}

// By value unless stated otherwise; the source matters because, when committing, a forbidden
// removal is dropped if it came by reference but refused if it came by value.
Proposal removal(ProposalSender s, uint32_t index, ProposalSource src = ProposalSource::ByValue) {
    Proposal p = proposal(ProposalKind::Remove, s, src);
    p.removed = index;
    return p;
}

// Receiving a forbidden removal fails the commit. When committing, one sent by reference or from
// outside is left out and the rest goes on.
TEST(OneToOneRules, RefusalsAndWhatPasses) {
    using S = ProposalSender;
    using Src = ProposalSource;
    Proposal group_settings =
        proposal(ProposalKind::GroupContextExtensions, S::member(0), Src::ByValue);
    // Type 0xF5A2 counts as a group setting and is refused here, while 0x0005 below is let
    // through.
    group_settings.extensions = {{0xF5A2, {'{', '}'}}};
    Proposal other_settings =
        proposal(ProposalKind::GroupContextExtensions, S::member(0), Src::ByValue);
    other_settings.extensions = {{0x0005, {1}}};
    Proposal third = proposal(ProposalKind::Add, S::member(1), Src::ByValue);
    third.added = v2("gamma", "g1");

    struct Case {
        const char* name;
        Direction dir;
        std::vector<Proposal> proposals;
        std::string want;
        // Number of proposals left after filtering. It separates the two kinds of success: 1 means
        // the proposal passed, 0 that it was dropped.
        size_t kept = 0;
    } cases[] = {
        {"third member added", Direction::Receiving, {third}, "", 1},
        {"other extensions", Direction::Committing, {other_settings}, "", 1},
        {"group settings",
         Direction::Committing,
         {group_settings},
         "this conversation is not a group and cannot take on group settings"},
        {"re-init",
         Direction::Receiving,
         {proposal(ProposalKind::ReInit, S::member(1), Src::ByValue)},
         "this conversation does not take that kind of change"},
        {"pre-shared key passes",
         Direction::Receiving,
         {proposal(ProposalKind::PreSharedKey, S::member(1), Src::ByValue)},
         "",
         1},
        {"peer removes my device",
         Direction::Receiving,
         {removal(S::member(1), 0)},
         "only a device of the same velmarin may remove that velmarin's devices"},
        {"peer removal by reference dropped",
         Direction::Committing,
         {removal(S::member(1), 0, Src::ByReference)},
         "",
         0},
        {"peer removal by value",
         Direction::Committing,
         {removal(S::member(1), 0)},
         "only a device of the same velmarin may remove that velmarin's devices"},
        {"sibling removal", Direction::Committing, {removal(S::member(0), 2)}, "", 1},
        {"external removal dropped", Direction::Committing, {removal(S::external(), 2)}, "", 0},
        {"external removal received",
         Direction::Receiving,
         {removal(S::external(), 2)},
         "only a device of the same velmarin may remove that velmarin's devices"},
        {"removal beyond the roster",
         Direction::Receiving,
         {removal(S::member(0), 7)},
         "unreadable group member: no member at leaf index 7"},
    };
    for (const Case& c : cases) {
        // The committer is leaf 0, one of acme's devices, and the empty list means the
        // conversation has no group settings yet.
        auto r =
            filter_with_lookup(c.dir, CommitSource::member(0), pair(), {}, c.proposals, nullptr);
        if (c.want.empty()) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().display();
            EXPECT_EQ(r->size(), c.kept) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().display(), c.want) << c.name;
        }
    }
    auto ext = filter_with_lookup(Direction::Receiving, CommitSource::member(0), pair(), {},
                                  {removal(S::external(), 2)}, nullptr);
    // An external sender has no leaf and so no account name; the error names it "<external>". The
    // target is still found from leaf 2.
    EXPECT_EQ(ext.error().by(), "<external>");
    EXPECT_EQ(ext.error().target(), "acme");
}

TEST(VelmarinMlsRules, ReadsTheRevocationLookupAtEachCall) {
    VelmarinIdentityProvider provider;
    // Made before any lookup is registered, so the later success shows that the rules read the
    // provider's current one and do not keep what was there at the start.
    VelmarinMlsRules rules = VelmarinMlsRules::sharing_revocation_with(provider);
    Roster roster = {{0, v3("acme", "p", "d0")}, {1, v3("acme", "q", "d1")}};
    std::vector<Proposal> props = {removal(ProposalSender::member(0), 1)};
    // Persons p and q belong to the same account, so without a lookup the removal is refused but
    // marked revocable.
    auto refused =
        rules.filter_proposals(Direction::Receiving, CommitSource::member(0), roster, {}, props);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().revocable());
    // Nothing but the lookup changes: the same roster and proposals now pass.
    provider.set_revocation_lookup(std::make_shared<FixedStatus>(DeviceStatus::Revoked));
    EXPECT_TRUE(
        rules.filter_proposals(Direction::Receiving, CommitSource::member(0), roster, {}, props)
            .ok());

    // An empty JSON object is not a readable setting for this type. The change is refused although
    // it holds no proposals at all, so the existing settings are checked as well.
    ExtensionList broken = {{0xF5A1, {'{', '}'}}};
    auto malformed =
        rules.filter_proposals(Direction::Receiving, CommitSource::member(0), roster, broken, {});
    EXPECT_EQ(malformed.error().display(), "the group's settings in this change are unreadable");

    // Takes the two identities directly and applies the same rule, here with the lookup that
    // reports Revoked.
    EXPECT_TRUE(check_removal(roster[0].identity, roster[1].identity,
                              provider.registered_revocation_lookup().get())
                    .ok());
}

}  // namespace
}  // namespace velmarin::mls::service

// An engine that does nothing, for tests whose subject reads only a roster
// or joins by Welcome; each test overrides what it needs.
#pragma once

#include "app/services/groups/group_engine.h"

namespace velmarin::groups::testing {

// Gives every engine call a fixed, harmless answer, so a test derives from it and replaces just
// the calls its subject makes. No state is kept: proposals and commits vanish, and the epoch stays
// 1 whatever was called before.
struct NullEngine : GroupEngine {
    Bytes createGroup(const GroupExtensions&) override { return {}; }
    std::optional<GroupExtensions> extensions(const Bytes&) override { return std::nullopt; }
    std::vector<RosterEntry> roster(const Bytes&) override { return {}; }
    int64_t epoch(const Bytes&) override { return 1; }
    int64_t messageEpoch(const Bytes&) override { return 1; }
    // The message is its own group id, so a test picks the group by passing that group's id as the
    // message.
    Bytes messageGroupId(const Bytes& m) override { return m; }
    // The Welcome bytes come back as the id of the joined group, which lets a test choose the id
    // it joins.
    Bytes processWelcome(const Bytes& w) override { return w; }
    bool processCommit(const Bytes&, const Bytes&) override { return false; }
    bool tryProcessProposal(const Bytes&, const Bytes&) override { return false; }
    Bytes decrypt(const Bytes&, const Bytes&, const std::string&) override { return {}; }
    Bytes encrypt(const Bytes&, const Bytes&) override { return {}; }
    void proposeAdd(const Bytes&, const Bytes&) override {}
    void proposeRemove(const Bytes&, uint32_t) override {}
    BuiltCommit commitPending(const Bytes&) override { return {}; }
    // Differs from the fixed epoch of 1 above, so a test that follows a commit through to a new
    // epoch has to override both.
    int64_t confirmCommit(const Bytes&) override { return 0; }
    void abortCommit(const Bytes&) override {}
    Bytes proposeLeave(const Bytes&) override { return {}; }
    void proposeExtensions(const Bytes&, const GroupExtensions&) override {}
    std::string ownAddress() const override { return "me.example"; }
};

}  // namespace velmarin::groups::testing

/*
 * Drives groups of in-memory clients through commits, messages, reloads and refusals, then checks
 * what each side holds. A commit takes two steps: commit() returns a bundle and leaves the group
 * in its epoch, and merge() applies the pending part; other members pass the commit to process()
 * and merge what it returns. Equal epoch authenticators show that two members agree on an epoch,
 * and equal serialisations around a refused call show that it changed nothing. Smaller tests cover
 * reuse guards, prepared keys, the copy-on-write array, the secret tree and strict decoding.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "memory_storage.h"
#include "mls/codec.h"
#include "mls/cow_array.h"
#include "mls/group.h"
#include "test_support/test_support.h"

namespace velmarin::mls {
namespace {

using testing::MemoryGroupStorage;
using testing::MemoryKeyPackageStorage;

Bytes wire(const MlsMessage& m) {
    return encodeToBytes(m);
}
// decodeAll() also refuses bytes left over after the message, so a wrong length shows up here and
// not later in process().
MlsMessage unwire(const Bytes& b) {
    return decodeAll(b, decodeMlsMessage);
}

// One client: its identity, its stores and its copy of the group.
struct Client {
    Client(uint16_t suite, const std::string& name) : cs(&CipherSuite::get(suite)) {
        signature = cs->generateSignatureKeyPair();
        credential = Credential::basic(toBytes(name));
        // The config points to this client's own stores, so a Client has to stay at its address
        // once it is built.
        config.groupStorage = &groups;
        config.keyPackages = &packages;
        config.now = &Client::now;
    }
    Bytes keyPackage() {
        KeyPackageBundle b = createKeyPackage(*cs, credential, signature.priv.bytes(),
                                              defaultCapabilities(cs->id()), {}, now());
        // The private part is stored before the message is handed out; join() later depends on
        // finding it.
        packages.insert(b.ref, b.privateData);
        return b.message;
    }
    // A constant clock shared by the tests. It is static so that it can be used without a client,
    // as the lifetime tests do.
    static uint64_t now() { return 1'800'000'000; }
    // Makes a new package at each call, with its own entry in `packages`, so two calls never give
    // the same one.
    KeyPackage keyPackageValue() { return std::get<KeyPackage>(unwire(keyPackage()).body); }
    void join(const MlsMessage& welcome) {
        group = Group::join(std::get<Welcome>(welcome.body), signature.priv.bytes(), std::nullopt,
                            config);
        group->store();
    }
    // Applies a commit from someone else and stores the new epoch.
    PendingCommit follow(const MlsMessage& commit) {
        // process() only returns the pending commit; the epoch moves at merge(). The wire round
        // trip makes sure that nothing travels outside the encoded message.
        Processed p = group->process(unwire(wire(commit)));
        // Throws std::bad_variant_access if the message was not a commit, which ends the test.
        PendingCommit pc = std::get<PendingCommit>(p);
        group->merge(pc);
        group->store();
        return pc;
    }

    const CipherSuite* cs;
    SignatureKeyPair signature;
    Credential credential;
    MemoryGroupStorage groups;
    MemoryKeyPackageStorage packages;
    ClientConfig config;
    std::optional<Group> group;
};

// Every member sends one message and every other member reads it.
void everyoneTalks(std::vector<Client*> members, const std::string& tag) {
    for (Client* from : members) {
        Bytes text = toBytes(
            tag + " from " +
            std::string(from->credential.identity.begin(), from->credential.identity.end()));
        // Encrypted once and decoded anew for each reader. Three members make three messages and
        // six reads, each followed by a refused replay.
        Bytes msg = wire(from->group->encrypt(text, toBytes("aad")));
        for (Client* to : members) {
            if (to == from) continue;
            Processed p = to->group->process(unwire(msg));
            auto* app = std::get_if<ReceivedApplication>(&p);
            // An ASSERT in a helper returns from the helper only; the calling test goes on with
            // its next step.
            ASSERT_NE(app, nullptr) << tag;
            EXPECT_EQ(app->data, text) << tag;
            EXPECT_EQ(app->sender, from->group->ownLeaf()) << tag;
            EXPECT_EQ(app->credential, from->credential) << tag;
            EXPECT_EQ(app->authenticatedData, toBytes("aad"));
            EXPECT_EQ(to->group->epoch(), from->group->epoch());
            EXPECT_EQ(to->group->epochAuthenticator(), from->group->epochAuthenticator()) << tag;
            // A second delivery is a replay.
            EXPECT_THROW(to->group->process(unwire(msg)), Error) << tag;
        }
    }
}

// The pair holds the cipher suite and whether handshake messages, such as commits and proposals,
// are sent encrypted.
class ThreeClients : public ::testing::TestWithParam<std::pair<uint16_t, bool>> {};

TEST_P(ThreeClients, FollowEveryEpochThroughAddsUpdatesAndRemoves) {
    auto [suite, encryptHandshake] = GetParam();
    Client alice(suite, "alice"), bob(suite, "bob"), carol(suite, "carol");
    // Set before the groups exist, because create() and join() are given the config; a group that
    // is already built needs setConfig().
    for (Client* c : {&alice, &bob, &carol})
        c->config.encryptHandshake = encryptHandshake;

    alice.group = Group::create(*alice.cs, toBytes("group-1"), alice.credential, alice.signature,
                                defaultCapabilities(suite), {}, {}, alice.config);
    alice.group->store();

    // Alice adds Bob.
    CommitBundle add = alice.group->commit({Proposal{AddProposal{bob.keyPackageValue()}}});
    ASSERT_TRUE(add.welcome);
    EXPECT_EQ(alice.group->epoch(), 0u);  // held, not applied
    alice.group->merge(add.pending);
    alice.group->store();
    // The Welcome puts Bob straight into epoch 1, so he does not process the commit that added
    // him.
    bob.join(unwire(wire(*add.welcome)));
    EXPECT_EQ(bob.packages.size(), 0u);  // the used key package is gone
    everyoneTalks({&alice, &bob}, "epoch 1");

    // Bob adds Carol; Alice follows.
    CommitBundle add2 = bob.group->commit({Proposal{AddProposal{carol.keyPackageValue()}}});
    bob.group->merge(add2.pending);
    bob.group->store();
    // The order matters for Alice: she has to be in epoch 2 before she can read what Bob and Carol
    // send there.
    alice.follow(add2.commit);
    carol.join(unwire(wire(*add2.welcome)));
    everyoneTalks({&alice, &bob, &carol}, "epoch 2");

    // Bob proposes an update; Carol commits it by reference.
    MlsMessage update = bob.group->proposeUpdate();
    for (Client* c : {&alice, &carol})
        ASSERT_TRUE(
            std::holds_alternative<ReceivedProposal>(c->group->process(unwire(wire(update)))));
    // The list is empty, yet the commit still takes in the proposal that Carol holds from Bob.
    CommitBundle upd = carol.group->commit({});
    carol.group->merge(upd.pending);
    carol.group->store();
    alice.follow(upd.commit);
    bob.follow(upd.commit);
    everyoneTalks({&alice, &bob, &carol}, "epoch 3");

    // An empty commit renews Alice's path.
    CommitBundle empty = alice.group->commit({});
    // Nobody was added, so there is no Welcome to send.
    EXPECT_FALSE(empty.welcome);
    alice.group->merge(empty.pending);
    alice.group->store();
    bob.follow(empty.commit);
    carol.follow(empty.commit);
    everyoneTalks({&alice, &bob, &carol}, "epoch 4");

    // Carol removes Bob.
    CommitBundle rm = carol.group->commit({Proposal{RemoveProposal{bob.group->ownLeaf()}}});
    EXPECT_EQ(rm.pending.removedLeaves, std::vector<uint32_t>{bob.group->ownLeaf()});
    carol.group->merge(rm.pending);
    carol.group->store();
    alice.follow(rm.commit);
    // Bob still processes and merges the commit that removes him. It is how he learns of his
    // removal: the merge leaves his group inactive, and encrypting then throws.
    PendingCommit gone = bob.follow(rm.commit);
    EXPECT_TRUE(gone.selfRemoved);
    EXPECT_FALSE(bob.group->active());
    EXPECT_THROW(bob.group->encrypt(toBytes("hi")), Error);
    everyoneTalks({&alice, &carol}, "epoch 5");

    // Re-adding Bob with a fresh key package works.
    CommitBundle back = alice.group->commit({Proposal{AddProposal{bob.keyPackageValue()}}});
    alice.group->merge(back.pending);
    alice.group->store();
    carol.follow(back.commit);
    bob.join(unwire(wire(*back.welcome)));
    everyoneTalks({&alice, &bob, &carol}, "epoch 6");

    // State survives the store.
    for (Client* c : {&alice, &bob, &carol}) {
        c->group->store();  // reading and sending moved the ratchets
        std::optional<Group> loaded = Group::load(c->group->groupId(), c->config);
        ASSERT_TRUE(loaded);
        // The reloaded group has to serialise to the same bytes, ratchet positions included. It
        // then replaces the live one, so the last round runs on loaded state alone.
        EXPECT_EQ(loaded->serialize(), c->group->serialize());
        c->group = std::move(loaded);
    }
    everyoneTalks({&alice, &bob, &carol}, "after reload");
}

// The ChaCha20 suite runs with plain and with encrypted handshake messages, the AES suite with
// plain ones only.
INSTANTIATE_TEST_SUITE_P(Suites, ThreeClients,
                         ::testing::Values(std::make_pair(kSuiteChaCha20, false),
                                           std::make_pair(kSuiteChaCha20, true),
                                           std::make_pair(kSuiteAes128Gcm, false)));

// Records the leaves it is shown and refuses "mallory".
struct RecordingIdentity : IdentityProvider {
    void validate(const LeafNode& leaf, LeafRole role) override {
        // Recorded before the name is judged, so a refused leaf is listed as well.
        seen.emplace_back(leaf.credential.identity, role);
        if (leaf.credential.identity == toBytes("mallory")) throw Error("mallory is not welcome");
    }
    std::vector<std::pair<Bytes, LeafRole>> seen;
};

// Two members at epoch 1: a common start for the edge cases.
struct Pair {
    Pair() : alice(kSuiteChaCha20, "alice"), bob(kSuiteChaCha20, "bob") {
        alice.group = Group::create(*alice.cs, toBytes("g"), alice.credential, alice.signature,
                                    defaultCapabilities(kSuiteChaCha20), {}, {}, alice.config);
        CommitBundle add = alice.group->commit({Proposal{AddProposal{bob.keyPackageValue()}}});
        alice.group->merge(add.pending);
        alice.group->store();
        // Here the Welcome is passed on as an object, without a trip through the codec. Alice ends
        // up at leaf 0 and Bob at leaf 1.
        bob.join(*add.welcome);
    }
    Client alice, bob;
};

// Reuse guards come from a per-thread pool. A forked child holds a copy of
// it, and a copy of any group state: without the pool emptied in the child,
// both processes would send their next message with the same guard.
TEST(ReuseGuards, AForkedChildDrawsItsOwn) {
    uint8_t first[4], parent[4], child[4];
    prim::reuseGuard(first);  // fills the pool
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child writes to its own copy of memory, so the bytes have to come back through the
        // pipe.
        prim::reuseGuard(child);
        // _exit() ends the child without running the exit handlers and test reporting it
        // inherited. A short write becomes status 1, which the parent checks below.
        _exit(write(fds[1], child, 4) == 4 ? 0 : 1);
    }
    // With the parent's write end closed, read() sees the end of the pipe if the child dies early,
    // instead of waiting forever.
    close(fds[1]);
    ASSERT_EQ(read(fds[0], child, 4), 4);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Parent and child each draw the guard that follows `first`. From a shared pool both would get
    // the same four bytes; independent draws agree about once in 2^32.
    prim::reuseGuard(parent);
    EXPECT_NE(Bytes(parent, parent + 4), Bytes(child, child + 4));
}

TEST(GroupEdges, OwnCommitIsRefusedAndHeldCommitIsNotApplied) {
    Pair p;
    CommitBundle mine = p.alice.group->commit({});
    // Taken after commit(), so the comparison below judges process() alone.
    SecretBytes before = p.alice.group->serialize();
    EXPECT_THROW(p.alice.group->process(mine.commit), Error);
    EXPECT_EQ(p.alice.group->serialize(), before);
    EXPECT_EQ(p.alice.group->epoch(), 1u);

    // Bob's commit wins; Alice's held commit no longer fits.
    CommitBundle theirs = p.bob.group->commit({});
    p.bob.group->merge(theirs.pending);
    p.alice.follow(theirs.commit);
    EXPECT_EQ(p.alice.group->epoch(), 2u);
    EXPECT_THROW(p.alice.group->merge(mine.pending), Error);
    EXPECT_EQ(p.alice.group->epochAuthenticator(), p.bob.group->epochAuthenticator());
}

TEST(GroupEdges, LateMessagesOpenWithKeptEpochsOnlyOnce) {
    Pair p;
    // Both messages are sent in epoch 1 and reach Alice when she is in epoch 2, so they open with
    // the kept record of the past epoch.
    Bytes late = wire(p.bob.group->encrypt(toBytes("late")));
    Bytes late2 = wire(p.bob.group->encrypt(toBytes("later")));
    CommitBundle c = p.alice.group->commit({});
    p.alice.group->merge(c.pending);
    p.alice.group->store();
    p.bob.follow(c.commit);

    Processed r = p.alice.group->process(unwire(late));
    ASSERT_TRUE(std::holds_alternative<ReceivedApplication>(r));
    // Reports the epoch the message was sent in, not Alice's current epoch 2.
    EXPECT_EQ(std::get<ReceivedApplication>(r).epoch, 1u);
    EXPECT_THROW(p.alice.group->process(unwire(late)), Error);  // replay
    // The reload below sees only what has been stored, so the used key has to be recorded first.
    p.alice.group->store();
    // After a reload the used key stays used.
    p.alice.group = Group::load(toBytes("g"), p.alice.config);
    EXPECT_THROW(p.alice.group->process(unwire(late)), Error);
    // The second message was not read before the reload, so its key is still there: using one key
    // leaves its neighbour alone.
    EXPECT_EQ(std::get<ReceivedApplication>(p.alice.group->process(unwire(late2))).data,
              toBytes("later"));

    // Beyond the retention window the epoch is gone.
    for (int i = 0; i < 4; ++i) {
        // Four commits take Alice from epoch 2 to 6 while Bob stays in 2. She keeps epochs 3, 4
        // and 5, so a message from epoch 2 finds no record.
        CommitBundle n = p.alice.group->commit({});
        p.alice.group->merge(n.pending);
        p.alice.group->store();
    }
    Bytes old = wire(p.bob.group->encrypt(toBytes("old")));
    EXPECT_EQ(p.alice.groups.keptEpochs(toBytes("g")), 3u);
    EXPECT_THROW(p.alice.group->process(unwire(old)), Error);
}

TEST(GroupEdges, TamperedMessagesFailWithoutChangingTheGroup) {
    Pair p;
    // Made but not merged, so Alice stays in epoch 1 and the application message below can still
    // be read by Bob.
    CommitBundle c = p.alice.group->commit({});
    Bytes commit = wire(c.commit);
    // Bob has read from Alice before, so reading changes no derived state.
    p.bob.group->process(p.alice.group->encrypt(toBytes("warm up")));
    Bytes app = wire(p.alice.group->encrypt(toBytes("hello")));
    SecretBytes before = p.bob.group->serialize();
    for (const Bytes* msg : {&commit, &app}) {
        // Changes one bit in every seventh byte, which touches headers, ciphertext and signatures
        // without serialising the group for each single byte.
        for (size_t i = 0; i < msg->size(); i += 7) {
            Bytes bad = *msg;
            bad[i] ^= 0x40;
            try {
                // A changed byte may be refused by the decoder or by the group, and both throw
                // Error. Another exception type leaves the test body and fails the test.
                p.bob.group->process(decodeAll(bad, decodeMlsMessage));
                ADD_FAILURE() << "accepted a message changed at byte " << i;
            } catch (const Error&) {
            }
            EXPECT_EQ(p.bob.group->serialize(), before) << "byte " << i;
        }
        // Cuts at nothing, inside the four-byte header, in the middle and one byte before the end;
        // the decoder alone has to refuse them.
        for (size_t len : {size_t{0}, size_t{3}, msg->size() / 2, msg->size() - 1}) {
            Bytes cut(msg->begin(), msg->begin() + static_cast<std::ptrdiff_t>(len));
            EXPECT_THROW(decodeAll(cut, decodeMlsMessage), Error);
        }
    }
    // The untouched messages still work.
    EXPECT_TRUE(std::holds_alternative<ReceivedApplication>(p.bob.group->process(unwire(app))));
    // The application message is read first and the commit last. Since process() does not merge,
    // the commit would not have moved Bob's epoch in either order.
    EXPECT_TRUE(std::holds_alternative<PendingCommit>(p.bob.group->process(unwire(commit))));
}

// The tampered-message test above warms up first; a member that has not yet
// read from the sender derives that sender's leaf secrets on the way, and a
// refusal must not keep them.
TEST(GroupEdges, RefusedPrivateMessagesLeaveTheGroupAsItWas) {
    Pair p;
    p.alice.config.encryptHandshake = true;
    // The Pair's groups were built with the earlier config, so a changed one has to be handed over
    // again.
    p.alice.group->setConfig(p.alice.config);
    RecordingIdentity identity;
    p.bob.config.identity = &identity;
    p.bob.group->setConfig(p.bob.config);
    Client mallory(kSuiteChaCha20, "mallory");

    // With this suite's 32-byte hash the sample is bytes 0 to 31 and the changed byte is number
    // 33. Bob gets as far as deriving the message key before the content fails to open.
    MlsMessage changed = p.alice.group->encrypt(toBytes("hello"));
    // Past the sample the sender-data key is drawn from, so the sender data opens.
    std::get<PrivateMessage>(changed.body).ciphertext[p.alice.cs->hashLength() + 1] ^= 1;
    // The first message fails while it is being opened. The second opens correctly and is refused
    // only by validate(), after the keys for it were derived.
    const std::pair<const char*, MlsMessage> cases[] = {
        {"content that does not open", changed},
        {"a proposal the identity provider refuses",
         p.alice.group->proposeAdd(mallory.keyPackageValue())},
    };
    for (const auto& [name, message] : cases) {
        SecretBytes before = p.bob.group->serialize();
        EXPECT_THROW(p.bob.group->process(unwire(wire(message))), Error) << name;
        EXPECT_EQ(p.bob.group->serialize(), before) << name;
    }
    // The refused application message used an earlier number in Alice's ratchet, so Bob has to
    // pass over that number to read this one.
    Processed ok = p.bob.group->process(p.alice.group->encrypt(toBytes("still here")));
    ASSERT_TRUE(std::holds_alternative<ReceivedApplication>(ok));
    EXPECT_EQ(std::get<ReceivedApplication>(ok).data, toBytes("still here"));
}

TEST(GroupEdges, PreSharedKeysEnterTheKeySchedule) {
    Pair p;
    Bytes external = toBytes("shared out of band");
    for (Client* c : {&p.alice, &p.bob}) {
        c->config.externalPsk = [&](const Bytes& id) -> std::optional<Secret> {
            // An unknown id gives no secret, and a commit that names it is refused, as the "psk-2"
            // case below shows.
            if (id != toBytes("psk-1")) return std::nullopt;
            return Secret(external);
        };
        c->group->setConfig(c->config);
    }
    // Move one epoch on so that epoch 1's resumption secret is a past one.
    CommitBundle step = p.alice.group->commit({});
    // Alice merges without storing while follow() stores for Bob, so epoch 1's secret has to be
    // found both before and after a store().
    p.alice.group->merge(step.pending);
    p.bob.follow(step.commit);

    // The external secret comes from the callback above, the resumption secret from each member's
    // own record of epoch 1.
    PreSharedKeyId ext;
    ext.type = PskType::External;
    ext.pskId = toBytes("psk-1");
    ext.pskNonce = Bytes(32, 1);
    PreSharedKeyId res;
    res.type = PskType::Resumption;
    res.pskGroupId = toBytes("g");
    res.pskEpoch = 1;
    res.pskNonce = Bytes(32, 2);
    CommitBundle c = p.alice.group->commit(
        {Proposal{PreSharedKeyProposal{ext}}, Proposal{PreSharedKeyProposal{res}}});
    p.alice.group->merge(c.pending);
    p.bob.follow(c.commit);
    // The authenticator is derived from the epoch's secrets, so it matches only if both sides
    // mixed in the same two secrets.
    EXPECT_EQ(p.alice.group->epochAuthenticator(), p.bob.group->epochAuthenticator());

    struct Case {
        const char* name;
        PreSharedKeyId id;
    };
    // Each case changes one field of an id that was accepted above, so the refusal can only come
    // from that field. The group is in epoch 3 by now, far from 99.
    PreSharedKeyId unknown = ext;
    unknown.pskId = toBytes("psk-2");
    PreSharedKeyId gone = res;
    gone.pskEpoch = 99;
    PreSharedKeyId shortNonce = ext;
    shortNonce.pskNonce = Bytes(3, 0);
    for (const Case& k : {Case{"unknown external", unknown}, Case{"unknown epoch", gone},
                          Case{"short nonce", shortNonce}})
        EXPECT_THROW(p.alice.group->commit({Proposal{PreSharedKeyProposal{k.id}}}), Error)
            << k.name;
}

TEST(GroupEdges, AddedMembersMustShareCredentialTypes) {
    Pair p;
    const CipherSuite& cs = CipherSuite::get(kSuiteChaCha20);
    SignatureKeyPair sig = cs.generateSignatureKeyPair();
    Credential x509{kCredentialX509, {}, {toBytes("certificate")}};
    Capabilities onlyX509 = defaultCapabilities(cs.id());
    // The leaf lists the type of its own credential, so the package is valid by itself. It is the
    // group that cannot take it, because the newcomer could not read Alice's and Bob's basic
    // credentials.
    onlyX509.credentials = {kCredentialX509};
    KeyPackageBundle kp = createKeyPackage(cs, x509, sig.priv.bytes(), onlyX509, {}, Client::now());
    EXPECT_NO_THROW(validateKeyPackage(kp.keyPackage, cs.id(), Client::now(), nullptr));
    EXPECT_THROW(p.alice.group->commit({Proposal{AddProposal{kp.keyPackage}}}), Error);
    Capabilities both = onlyX509;
    // Now the newcomer can read everybody, which leaves only the opposite direction to fail.
    both.credentials = {kCredentialBasic, kCredentialX509};
    KeyPackageBundle ok = createKeyPackage(cs, x509, sig.priv.bytes(), both, {}, Client::now());
    // Alice and Bob list only basic, so they cannot read the newcomer's credential.
    EXPECT_THROW(p.alice.group->commit({Proposal{AddProposal{ok.keyPackage}}}), Error);
}

// A state written by an earlier build of the serialiser, with the two past
// epochs kept beside it and three messages from the other member.
TEST(GroupEdges, StatesStoredByEarlierBuildsStillOpen) {
    std::map<std::string, Bytes> f;
    std::ifstream in(velmarin::test::sourceDir() /
                     "libs/velmarin-mls/tests/protocol/data/stored_group_state.txt");
    // The data is pairs of a name and a hex string, separated by white space.
    for (std::string key, hex; in >> key >> hex;)
        f[key] = fromHex(hex);
    // The nine names are the ones looked up below. Operator [] would quietly add an empty entry
    // for a missing name, and a file that cannot be opened leaves the map empty, so the count is
    // checked first.
    ASSERT_EQ(f.size(), 9u);
    auto secret = [&](const char* key) { return SecretBytes(f[key].begin(), f[key].end()); };
    MemoryGroupStorage groups;
    groups.write(f["group_id"], secret("state"),
                 {EpochRecord{0, secret("epoch0")}, EpochRecord{1, secret("epoch1")}}, {});
    ClientConfig config;
    // Storage and clock are all the config holds; the signing key for the commit at the end comes
    // from the loaded state.
    config.groupStorage = &groups;
    config.now = &Client::now;

    std::optional<Group> g = Group::load(f["group_id"], config);
    ASSERT_TRUE(g);
    // Writing the loaded group again has to give the same bytes, so a change in the format shows
    // here even if loading still works.
    EXPECT_EQ(g->serialize(), secret("state"));
    EXPECT_EQ(g->epoch(), 2u);
    EXPECT_EQ(g->epochAuthenticator(), f["epoch_authenticator"]);
    EXPECT_EQ(g->exporter("fixture", {}, 32), f["exporter"]);
    const std::pair<const char*, const char*> messages[] = {{"message_skipped", "first"},
                                                            {"message_ahead", "third"},
                                                            {"message_past", "from epoch one"}};
    // All three are read by one group without a reload in between, so each message has to leave
    // the keys of the following ones intact.
    for (const auto& [key, text] : messages) {
        Processed p = g->process(unwire(f[key]));
        auto* app = std::get_if<ReceivedApplication>(&p);
        ASSERT_NE(app, nullptr) << key;
        EXPECT_EQ(app->data, toBytes(text)) << key;
    }
    // The stored proposals and keys still carry a commit.
    CommitBundle c = g->commit({});
    g->merge(c.pending);
    EXPECT_EQ(g->epoch(), 3u);
    g->store();
}

TEST(GroupEdges, KeyPackagesLiveForAYear) {
    Client c(kSuiteChaCha20, "c");
    KeyPackage kp = c.keyPackageValue();
    // 365 days are 31,536,000 seconds.
    EXPECT_EQ(kp.leafNode.lifetime.notAfter - kp.leafNode.lifetime.notBefore, 365ull * 24 * 3600);
    uint64_t t = Client::now();
    EXPECT_NO_THROW(validateKeyPackage(kp, kSuiteChaCha20, t, nullptr));
    // The package is valid at `t` and spans 365 days, so 366 days after `t` it has expired
    // wherever in that span `t` lies.
    EXPECT_THROW(validateKeyPackage(kp, kSuiteChaCha20, t + 366ull * 24 * 3600, nullptr), Error);
    EXPECT_THROW(validateKeyPackage(kp, kSuiteAes128Gcm, t, nullptr), Error);
    // Changed after signing, so the signature no longer matches the content.
    kp.leafNode.credential.identity.push_back('x');
    EXPECT_THROW(validateKeyPackage(kp, kSuiteChaCha20, t, nullptr), Error);
}

// The longest leaf lifetime is the application's choice: without one any
// span is accepted (the working group's vectors carry leaves valid from 0 to
// 2^64-1); with one, a longer leaf is refused however it lies about the
// present, when added and when met in a tree being joined.
TEST(GroupEdges, LeafLifetimeBoundIsTheApplications) {
    // A year and a day, which is 31,622,400 seconds, so an ordinary one-year package fits with
    // room to spare.
    const uint64_t bound = kKeyPackageLifetimeSeconds + 24 * 3600;
    Client c(kSuiteChaCha20, "c");
    uint64_t t = Client::now();
    auto withLifetime = [&](Lifetime l) {
        KeyPackage kp = c.keyPackageValue();
        kp.leafNode.lifetime = l;
        const Bytes& priv = c.signature.priv.bytes();
        // The leaf is signed first, because the package's signature covers the leaf together with
        // the leaf's own signature. With the old signatures left in place, each case would fail
        // for that reason and not for its lifetime.
        kp.leafNode.signature =
            c.cs->signWithLabel(priv, "LeafNodeTBS", leafNodeTbs(kp.leafNode, {}, 0));
        kp.signature = c.cs->signWithLabel(priv, "KeyPackageTBS", keyPackageTbs(kp));
        return kp;
    };
    struct Case {
        const char* name;
        Lifetime lifetime;
        bool unbounded;  // accepted without a bound
        bool bounded;    // accepted with the bound
    };
    // The bound is inclusive: a span of exactly `bound` seconds passes and one second more does
    // not. The last case starts after `t` and ends before it, so it is refused with or without a
    // bound.
    const Case cases[] = {
        {"a year", {t - 60, t - 60 + kKeyPackageLifetimeSeconds}, true, true},
        {"the bound", {t - 60, t - 60 + bound}, true, true},
        {"a second more", {t - 60, t - 60 + bound + 1}, true, false},
        {"nearly all of time", {1, UINT64_MAX - 1}, true, false},
        {"all of time", {0, UINT64_MAX}, true, false},
        {"ends before it begins", {t + 1, t - 1}, false, false},
    };
    for (const Case& k : cases) {
        KeyPackage kp = withLifetime(k.lifetime);
        for (bool withBound : {false, true}) {
            std::optional<uint64_t> max = withBound ? std::optional(bound) : std::nullopt;
            bool accepted = withBound ? k.bounded : k.unbounded;
            std::string name = std::string(k.name) + (withBound ? ", bounded" : ", unbounded");
            // Each run gets its own Pair, so a bound set for one does not reach the next. Only the
            // package `kp` is shared by the two runs of a case.
            Pair p;
            p.alice.config.maxLeafLifetime = max;
            p.alice.group->setConfig(p.alice.config);
            if (accepted) {
                // The same limit is tested twice, passed directly to the validation and taken from
                // the group's config by commit(). The commit is not merged.
                EXPECT_NO_THROW(validateKeyPackage(kp, kSuiteChaCha20, t, nullptr, max)) << name;
                EXPECT_NO_THROW(p.alice.group->commit({Proposal{AddProposal{kp}}})) << name;
            } else {
                EXPECT_THROW(validateKeyPackage(kp, kSuiteChaCha20, t, nullptr, max), Error)
                    << name;
                EXPECT_THROW(p.alice.group->commit({Proposal{AddProposal{kp}}}), Error) << name;
            }
        }
    }

    // A tree holding a leaf of all of time, built by a member without a bound,
    // is joined only by a member without one.
    for (bool withBound : {false, true}) {
        Pair p;
        Client d(kSuiteChaCha20, "d");
        // Only the joining client's limit varies; Alice has none, so she can always build the
        // tree.
        d.config.maxLeafLifetime = withBound ? std::optional(bound) : std::nullopt;
        // Client d's own leaf lives one year and fits the bound, so a refused join can only come
        // from the other new leaf.
        CommitBundle add =
            p.alice.group->commit({Proposal{AddProposal{withLifetime({0, UINT64_MAX})}},
                                   Proposal{AddProposal{d.keyPackageValue()}}});
        ASSERT_TRUE(add.welcome.has_value());
        if (withBound) {
            EXPECT_THROW(d.join(*add.welcome), Error);
        } else {
            EXPECT_NO_THROW(d.join(*add.welcome));
        }
    }

    // `t` plus this lifetime is exactly 2^64, one more than uint64_t can hold, and is refused
    // instead of wrapping to 0. One second less, below, ends at UINT64_MAX and is accepted.
    EXPECT_THROW(createKeyPackage(*c.cs, c.credential, c.signature.priv.bytes(),
                                  defaultCapabilities(kSuiteChaCha20), {}, t, UINT64_MAX - t + 1),
                 Error);
    KeyPackageBundle long_lived =
        createKeyPackage(*c.cs, c.credential, c.signature.priv.bytes(),
                         defaultCapabilities(kSuiteChaCha20), {}, t, UINT64_MAX - t);
    EXPECT_EQ(long_lived.keyPackage.leafNode.lifetime.notAfter, UINT64_MAX);
}

// Hooks see what they should and their refusals stop the operation.
struct NoRemovals : ProposalRules {
    std::vector<ProposalEntry> filterProposals(CommitDirection, const Sender&, const RatchetTree&,
                                               const GroupContext&,
                                               std::vector<ProposalEntry> list) override {
        // Throwing refuses the whole commit; without a removal the list goes back unchanged.
        for (const auto& e : list)
            if (std::holds_alternative<RemoveProposal>(e.proposal.value))
                throw Error("removals are refused");
        return list;
    }
};

TEST(GroupEdges, IdentityAndRulesHooksJudgeCommits) {
    Pair p;
    RecordingIdentity identity;
    NoRemovals rules;
    p.alice.config.identity = &identity;
    p.alice.config.rules = &rules;
    p.alice.group->setConfig(p.alice.config);

    Client mallory(kSuiteChaCha20, "mallory");
    EXPECT_THROW(p.alice.group->commit({Proposal{AddProposal{mallory.keyPackageValue()}}}), Error);
    // Leaf 1 is Bob, so the removal itself is valid and only the rules hook can refuse it.
    EXPECT_THROW(p.alice.group->commit({Proposal{RemoveProposal{1}}}), Error);
    SecretBytes before = p.alice.group->serialize();
    CommitBundle ok = p.alice.group->commit({});
    // The hooks ran during commit(), and the group still has to be what it was until merge().
    EXPECT_EQ(p.alice.group->serialize(), before);
    p.alice.group->merge(ok.pending);

    // A received update is judged too.
    MlsMessage up = p.bob.group->proposeUpdate();
    // Drops what earlier calls recorded, so the last entry can come only from Bob's update.
    identity.seen.clear();
    p.bob.follow(ok.commit);
    // A proposal belongs to the epoch it was made in. Alice is in epoch 2 by now, so Bob has to
    // follow her commit before he makes the update that she will accept.
    up = p.bob.group->proposeUpdate();
    p.alice.group->process(up);
    ASSERT_FALSE(identity.seen.empty());
    EXPECT_EQ(identity.seen.back().second, LeafRole::Update);
}

// A client's prepared signing key signs for the groups whose own leaf carries
// its public key; a group loaded with another client's key keeps signing with
// its own, and what both send opens on the other side.
TEST(PreparedKeys, ClientKeysSignOnlyForTheirOwnLeaf) {
    Pair p;
    SignatureKeyPair stranger = p.alice.cs->generateSignatureKeyPair();
    auto cache = std::make_shared<VerifyingKeyCache>();
    // The first key belongs to Alice's leaf, the second to nobody in the group. Bob accepts both
    // rounds, so with the second one the group must have signed with the key from its own state.
    for (auto key : {p.alice.cs->prepareSignatureKey(p.alice.signature.priv.bytes()),
                     p.alice.cs->prepareSignatureKey(stranger.priv.bytes())}) {
        ClientConfig config = p.alice.config;
        config.signingKey = key;
        config.verifyingKeys = cache;
        Group alice = *Group::load(p.alice.group->groupId(), config);
        Bytes text = toBytes("prepared");
        Processed got = p.bob.group->process(unwire(wire(alice.encrypt(text))));
        ASSERT_TRUE(std::holds_alternative<ReceivedApplication>(got));
        EXPECT_EQ(std::get<ReceivedApplication>(got).data, text);
        // The next load continues from this state. Without the store it would start from the old
        // ratchet position, and Bob would refuse the following round's message as a replay.
        alice.store();
        Bytes reply = wire(p.bob.group->encrypt(toBytes("back")));
        Group again = *Group::load(p.alice.group->groupId(), config);
        Processed back = again.process(unwire(reply));
        ASSERT_TRUE(std::holds_alternative<ReceivedApplication>(back));
        again.store();
    }
    EXPECT_EQ(cache->size(), 1u);  // Bob's key, prepared once for both loads
}

TEST(PreparedKeys, VerifyingKeyCacheKeepsTheMostRecent) {
    const CipherSuite& cs = CipherSuite::get(kSuiteChaCha20);
    // Room for two keys, so the third one has to push one out.
    VerifyingKeyCache cache(2);
    std::vector<SignatureKeyPair> keys;
    for (int i = 0; i < 3; ++i)
        keys.push_back(cs.generateSignatureKeyPair());
    auto first = cache.get(keys[0].pub);
    ASSERT_NE(first, nullptr);
    // The same pointer comes back, so the key was not prepared a second time.
    EXPECT_EQ(cache.get(keys[0].pub), first);
    cache.get(keys[1].pub);
    cache.get(keys[0].pub);  // now the most recent
    cache.get(keys[2].pub);  // pushes out keys[1]
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.get(keys[0].pub), first);
    // An Ed25519 public key has 32 bytes; one that cannot be prepared gives null instead of an
    // exception.
    EXPECT_EQ(cache.get(Bytes(31, 1)), nullptr);
    Bytes sig = cs.signWithLabel(keys[2].priv.bytes(), "L", toBytes("content"));
    EXPECT_TRUE(cs.verifyWithLabel(*cache.get(keys[2].pub), "L", toBytes("content"), sig));
    // keys[1] was pushed out and is prepared again on demand. It is a valid key but not the
    // signer's, so the check fails without an error.
    EXPECT_FALSE(cs.verifyWithLabel(*cache.get(keys[1].pub), "L", toBytes("content"), sig));
}

// Copies share their elements until one of them writes; the other then
// keeps what it had, across chunk borders, shrinking and growing.
TEST(CowArray, CopiesShareUntilWritten) {
    CowArray<std::optional<std::string>> a;
    a.assign(200);
    // Sets multiples of three only: 66, 69, 72, 129 and 198 hold text, while 64 is empty. The
    // checks below rely on this.
    for (size_t i = 0; i < 200; i += 3)
        a.set(i, std::to_string(i));
    CowArray<std::optional<std::string>> b = a;
    b.set(0, std::string("changed"));
    b.set(64, std::string("sixty-four"));
    // Empties an element that `a` still has, so that clearing is tested for separation as well as
    // writing.
    b.reset(66);
    EXPECT_EQ(a[0], "0");
    EXPECT_FALSE(a[64].has_value());
    EXPECT_EQ(a[66], "66");
    EXPECT_EQ(b[0], "changed");
    EXPECT_EQ(b[64], "sixty-four");
    EXPECT_FALSE(b[66].has_value());
    // Compares addresses, not values. The writes went to 0, 64 and 66, so the part that holds 129
    // was never copied.
    EXPECT_EQ(&a[129], &b[129]);  // untouched elements are shared
    // Shrinking drops elements 70 to 199, and growing again must not bring them back: 72 and 198
    // are empty in `b` afterwards, while 69 stays. `a` shares those elements and has to keep them.
    b.resize(70);
    b.resize(200);
    EXPECT_EQ(b[69], "69");
    EXPECT_FALSE(b[72].has_value());
    EXPECT_FALSE(b[198].has_value());
    EXPECT_EQ(a[72], "72");
    EXPECT_EQ(a[198], "198");
    EXPECT_THROW(a.at(200), std::out_of_range);
}

// Ratchet trees span a power of two leaves, and so must a secret tree: its
// derivation walks the full tree's children.
TEST(SecretTreeShape, LeafCountsArePowersOfTwo) {
    const CipherSuite& cs = CipherSuite::get(kSuiteChaCha20);
    Bytes secret(32, 7);
    // Asks for the last leaf, such as 7 of 8, so the derivation runs down the right edge of the
    // tree. One leaf is the smallest tree allowed.
    for (uint32_t n : {1u, 2u, 8u})
        EXPECT_NO_THROW(SecretTree(cs, secret, n).next(n - 1, RatchetType::Application)) << n;
    // Here the constructor itself throws, before a key is asked for; zero is refused like the
    // counts that are not powers of two.
    for (uint32_t n : {0u, 3u, 6u})
        EXPECT_THROW(SecretTree(cs, secret, n), Error) << n;
}

TEST(Codec, StrictDecoding) {
    struct Case {
        const char* name;
        Bytes input;
    };
    // The top two bits of the first byte give the size of the length field. 0x40 0x01 spends two
    // bytes on the length 1, which fits in one; 0xc0 starts a form that is not allowed; 0x05
    // promises five bytes where two follow; the last input is a whole vector with one byte too
    // many.
    const Case cases[] = {
        {"empty", {}},
        {"non-minimal length", {0x40, 0x01, 0xaa}},
        {"reserved prefix", {0xc0, 0, 0, 0, 0, 0, 0, 1}},
        {"length past end", {0x05, 1, 2}},
        {"trailing byte", {0x01, 0xaa, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(decodeAll(c.input, [](Reader& r) { return r.opaque(); }), Error) << c.name;
    }
    // Unknown enum values and versions.
    EXPECT_THROW(decodeAll(Bytes{0x00, 0x01, 0x00, 0x09}, decodeMlsMessage), Error);
    // The first two bytes are the protocol version, here 2, and the next two the message kind,
    // which the line above sets to 9.
    EXPECT_THROW(decodeAll(Bytes{0x00, 0x02, 0x00, 0x01}, decodeMlsMessage), Error);
    EXPECT_THROW(decodeAll(Bytes{0x00, 0x63, 0x00}, decodeProposal), Error);
    EXPECT_THROW(decodeAll(Bytes{0x03}, [](Reader& r) { return decodeNode(r); }), Error);
    Writer w;
    // 16383 is the largest value of the two-byte form and 16384 the first that needs four bytes.
    // The largest length that can be written is 2^30 - 1, so 2^30 is refused when writing.
    w.varint(16383);
    w.varint(16384);
    Reader r(w.bytes());
    EXPECT_EQ(r.varint(), 16383u);
    EXPECT_EQ(r.varint(), 16384u);
    EXPECT_THROW(w.varint(uint64_t{1} << 30), Error);
}

}  // namespace
}  // namespace velmarin::mls

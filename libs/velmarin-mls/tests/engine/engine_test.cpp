// Engines over temporary state directories, driven through the C library.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kill_points.h"
#include "mls/group.h"
#include "storage.h"
#include "test_identities.h"
#include "test_support/test_support.h"
#include "velmarin_mls.h"

namespace {

namespace fs = std::filesystem;
namespace t = velmarin::mls::service::testing;
using velmarin::mls::service::Json;
using Bytes = std::vector<uint8_t>;

// Far enough ahead that no delegation in these tests runs out while they are in use.
const char* kExpires = "2999-01-01T00:00:00Z";

// mkdtemp writes the chosen name over the X's, so the template is a writable array. As a member of
// the fixture it outlives the devices in a test's body: their engines close before the directory
// is deleted.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/velmarin-mls-engine-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Takes a record's error: its text and code, and releases it.
struct Failure {
    std::string text;
    int code = 0;
};
// Null means success and gives an empty text with code 0, which is how the tests below recognise a
// call that worked. Text and code are read before the release, because both come from the record
// being freed.
Failure take_error(char* e) {
    Failure f;
    if (!e) return f;
    f.text = e;
    f.code = velmarin_mls_error_code(e);
    velmarin_mls_free_error(e);
    return f;
}

// Copies the bytes and gives the library's buffer back. `failure` is overwritten on success too,
// so one variable can serve several calls in a row without keeping an old error. Without it an
// error is dropped, and the caller sees just the bytes.
Bytes take(FfiBytes b, Failure* failure = nullptr) {
    Failure f = take_error(b.error);
    if (failure) *failure = f;
    Bytes out(b.data, b.data + b.len);
    velmarin_mls_free_bytes(b.data, b.len);
    return out;
}

std::vector<Bytes> take(FfiBytesList l, Failure* failure = nullptr) {
    std::vector<Bytes> out;
    for (size_t i = 0; i < l.count; ++i)
        out.emplace_back(l.items[i].data, l.items[i].data + l.items[i].len);
    // The error is detached from the list before the list is freed, so take_error is the one place
    // that reads and releases it.
    char* e = l.error;
    l.error = nullptr;
    velmarin_mls_free_bytes_list(l);
    Failure f = take_error(e);
    if (failure) *failure = f;
    return out;
}

// An owned copy of a commit result. The epoch starts at -1, the value the library also returns for
// a refused commit, so a default Commit cannot be mistaken for one that reached epoch 0.
struct Commit {
    Bytes commit, welcome;
    int64_t epoch = -1;
    bool self_removed = false;
    std::vector<Bytes> added, removed, members;
    Failure failure;
};
Commit take(FfiCommitResult r) {
    Commit c;
    c.commit.assign(r.commit_data, r.commit_data + r.commit_len);
    c.welcome.assign(r.welcome_data, r.welcome_data + r.welcome_len);
    c.epoch = r.epoch;
    c.self_removed = r.self_removed != 0;
    // Copies without freeing: the three inner lists belong to the record and go with it in the
    // single free call below. Each copy therefore has to be made before that call.
    auto list = [](const FfiBytesList& l) {
        std::vector<Bytes> out;
        for (size_t i = 0; i < l.count; ++i)
            out.emplace_back(l.items[i].data, l.items[i].data + l.items[i].len);
        return out;
    };
    c.added = list(r.added);
    c.removed = list(r.removed);
    c.members = list(r.members);
    char* e = r.error;
    r.error = nullptr;
    velmarin_mls_free_commit_result(r);
    c.failure = take_error(e);
    return c;
}

// The three byte strings of a started group, released.
struct Started {
    Bytes group, welcome, ciphertext;
    Failure failure;
};
// The three buffers are copied first and then released one by one, each with the length it came
// with; the error is released last through take_error.
Started take(FfiStartGroupResult s) {
    Started out;
    out.group.assign(s.group_id_data, s.group_id_data + s.group_id_len);
    out.welcome.assign(s.welcome_data, s.welcome_data + s.welcome_len);
    out.ciphertext.assign(s.ciphertext_data, s.ciphertext_data + s.ciphertext_len);
    velmarin_mls_free_bytes(s.group_id_data, s.group_id_len);
    velmarin_mls_free_bytes(s.welcome_data, s.welcome_len);
    velmarin_mls_free_bytes(s.ciphertext_data, s.ciphertext_len);
    out.failure = take_error(s.error);
    return out;
}

Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// One key for each engine here and for the store that a test opens directly, so that either can
// read files sealed by the other.
std::array<uint8_t, 32> kStateKey = [] {
    std::array<uint8_t, 32> k{};
    k.fill(0x5A);
    return k;
}();

// One device of one account with its engine over a state directory.
struct Device {
    // Members are initialised in this order. The delegation needs both the account and the key,
    // and opening the engine needs all three and the directory.
    t::Account account;
    t::Device key;
    std::string delegation;
    fs::path dir;
    uint64_t handle = 0;

    // The device key takes seed + 1, so callers leave a gap between seeds: 0x10 and 0x20 give the
    // keys 0x10, 0x11, 0x20 and 0x21. The directory is base/<name>; files placed there beforehand
    // are what the new engine opens.
    Device(const std::string& velmarin, uint8_t seed, const fs::path& base)
        : account(t::account(velmarin, seed)), key(t::device_key(seed + 1)) {
        delegation =
            t::signed_delegation(account, key,
                                 Json{{"device_id", velmarin + "-d"}, {"expires_at", kExpires}})
                .dump();
        dir = base / velmarin;
        open();
    }
    ~Device() { velmarin_mls_destroy_engine(handle); }
    // Returns void because the ASSERT macros leave a function with a bare return. It does not
    // close an engine that is already open; reopen() does that first. The returned signature key
    // has to be the public half of the device key passed in.
    void open() {
        FfiHandleResult r = velmarin_mls_create_engine_from_seed(
            account.velmarin.c_str(), key.seed.data(), 32, account.root_public_key.data(), 32,
            delegation.c_str(), dir.c_str(), kStateKey.data(), 32);
        Failure f = take_error(r.error);
        ASSERT_EQ(f.text, "");
        ASSERT_EQ(r.signature_key_len, 32u);
        EXPECT_EQ(Bytes(r.signature_key_data, r.signature_key_data + 32),
                  Bytes(key.public_key.begin(), key.public_key.end()));
        velmarin_mls_free_bytes(r.signature_key_data, r.signature_key_len);
        handle = r.engine;
    }
    // Destroys the old engine first, so two never share a directory. Ending an engine also writes
    // decrypts it still holds, so a reopen stands for an orderly restart and not for a crash;
    // killed_inside and the copied folders below cover the latter.
    void reopen() {
        velmarin_mls_destroy_engine(handle);
        open();
    }
    // Returns the first listed package and leaves it in the pool. Two calls can give the same one;
    // a package leaves the pool once its owner joins with it.
    Bytes key_package() {
        auto kps = take(velmarin_mls_stored_key_packages(handle));
        EXPECT_FALSE(kps.empty());
        return kps.empty() ? Bytes{} : kps.front();
    }
    // More than a getter in these tests: like other calls that are not decrypts, it makes the
    // engine write the decrypts it is still holding.
    int64_t epoch(const Bytes& g) { return velmarin_mls_group_epoch(handle, g.data(), g.size()); }
    // Names this account as the sender. It goes with open_from, which names the sender it expects;
    // the pair also works while neither engine has the cutover set.
    Bytes send(const Bytes& g, std::string_view msg, Failure* f = nullptr) {
        return take(velmarin_mls_encrypt_bound(handle, g.data(), g.size(),
                                               reinterpret_cast<const uint8_t*>(msg.data()),
                                               msg.size(), account.velmarin.c_str()),
                    f);
    }
    std::string open_from(const Bytes& g, const Bytes& m, const std::string& from,
                          Failure* f = nullptr) {
        return text(take(velmarin_mls_decrypt_bound(handle, g.data(), g.size(), m.data(), m.size(),
                                                    from.c_str()),
                         f));
    }
    // The commit stays held and the group stays at its epoch until confirm() or an abort settles
    // it.
    Commit commit(const Bytes& g) {
        return take(velmarin_mls_commit_pending(handle, g.data(), g.size()));
    }
    // Returns the new epoch, or -2 when no commit can be confirmed, either because none is held or
    // because the group has moved on.
    int64_t confirm(const Bytes& g) {
        return velmarin_mls_confirm_commit(handle, g.data(), g.size());
    }
    Commit process(const Bytes& g, const Bytes& m) {
        return take(velmarin_mls_process_commit(handle, g.data(), g.size(), m.data(), m.size()));
    }
    Bytes join(const Bytes& welcome, Failure* f = nullptr) {
        return take(velmarin_mls_process_welcome(handle, welcome.data(), welcome.size()), f);
    }
};

// Valid settings with the creator as sole admin and first member, as the engine demands of a new
// group. Keys are in the order in which the engine writes them back, since one test compares the
// returned text as a whole.
std::string group_json(const std::string& creator, const std::string& title = "Team") {
    return R"({"profile":{"v":1,"title":")" + title + R"("},"roles":{"v":1,"admins":[")" + creator +
           R"("],"join_order":[")" + creator +
           R"("]},"policy":{"v":1,"members_may_add":true,"members_may_edit_profile":false},)"
           R"("sequencer":{"v":1,"operator_fqdn":"ops.example.net","kid":"k1"}})";
}

class Engines : public ::testing::Test {
protected:
    TempDir tmp;
};

// Tracks the pool by its count: 16 from creation, 19 after a batch of three, 20 after a single
// one. The refused and the empty request in between leave it at 20, which the count after the
// restart confirms.
TEST_F(Engines, CreationRefillsAndKeepsThePool) {
    Device a("alice", 0x10, tmp.path);
    for (const char* sub : {"groups", "key_packages", "key_packages_public"})
        EXPECT_TRUE(fs::is_directory(a.dir / sub)) << sub;
    EXPECT_EQ(velmarin_mls_key_package_pool_count(a.handle), 16);

    auto made = take(velmarin_mls_generate_key_packages(a.handle, 3));
    EXPECT_EQ(made.size(), 3u);
    EXPECT_EQ(velmarin_mls_key_package_pool_count(a.handle), 19);
    auto one = take(velmarin_mls_generate_key_package(a.handle));
    auto stored = take(velmarin_mls_stored_key_packages(a.handle));
    EXPECT_EQ(stored.size(), 20u);
    EXPECT_NE(std::find(stored.begin(), stored.end(), one), stored.end());

    Failure f;
    // One above the limit of 256. The whole request is refused instead of being cut down to the
    // limit, while a request for none is a success with an empty list.
    take(velmarin_mls_generate_key_packages(a.handle, 257), &f);
    EXPECT_EQ(f.text, "count 257 exceeds the limit of 256 key packages per call");
    EXPECT_EQ(f.code, 2);
    EXPECT_TRUE(take(velmarin_mls_generate_key_packages(a.handle, 0), &f).empty());
    EXPECT_EQ(f.code, 0);

    // A restart over the same directory resumes the pool without refilling.
    a.reopen();
    EXPECT_EQ(velmarin_mls_key_package_pool_count(a.handle), 20);

    // A private part sealed under another key can never be handed out: it is
    // neither counted nor listed.
    auto ids = std::vector<fs::path>();
    for (const auto& e : fs::directory_iterator(a.dir / "key_packages"))
        ids.push_back(e.path());
    // Eighty bytes of filler replace one sealed private part. Its public half is untouched in the
    // other directory, yet the count drops from 20 to 19: a package counts only while its private
    // part can be unsealed.
    std::ofstream(ids.front(), std::ios::binary | std::ios::trunc) << std::string(80, 'x');
    EXPECT_EQ(velmarin_mls_key_package_pool_count(a.handle), 19);
    EXPECT_EQ(take(velmarin_mls_stored_key_packages(a.handle)).size(), 19u);
}

// Each refusal has to give handle 0, no signature key and an error with code 1, in place of an
// engine that is half set up.
TEST_F(Engines, CreationRefusals) {
    t::Account acc = t::account("alice", 0x10);
    t::Device key = t::device_key(0x11);
    std::string good =
        t::signed_delegation(acc, key, Json{{"device_id", "d"}, {"expires_at", kExpires}}).dump();
    // Bob's account signs for the device key that is then offered as Alice's, so the delegation is
    // well formed but belongs to another account.
    std::string other =
        t::signed_delegation(t::account("bob", 0x20), key, Json{{"device_id", "d"}}).dump();
    struct Case {
        std::string delegation, dir, prefix;
    } cases[] = {
        {"[1,2]", (tmp.path / "x").string(), "delegation is not a JSON object"},
        {"{", (tmp.path / "x").string(), "delegation is not valid JSON: "},
        {good, "", "state_dir is empty"},
        {other, (tmp.path / "y").string(), ""},
    };
    for (const auto& c : cases) {
        FfiHandleResult r = velmarin_mls_create_engine_from_seed(
            "alice", key.seed.data(), 32, acc.root_public_key.data(), 32, c.delegation.c_str(),
            c.dir.c_str(), kStateKey.data(), 32);
        EXPECT_EQ(r.engine, 0u);
        EXPECT_EQ(r.signature_key_data, nullptr);
        Failure f = take_error(r.error);
        EXPECT_EQ(f.code, 1) << c.delegation;
        // rfind with position 0 matches at the very start or not at all, so this tests for a
        // prefix. The last case has an empty prefix, which fits any text; the check below at least
        // demands that there is one.
        EXPECT_EQ(f.text.rfind(c.prefix, 0), 0u) << f.text;
        EXPECT_FALSE(f.text.empty());
    }
    // The delegation is judged before the directory is created, so a refused account leaves
    // nothing on disk.
    EXPECT_FALSE(fs::exists(tmp.path / "y"));
}

// Reads two digits per byte and ignores a lone last digit. std::stoi throws on a pair that does
// not start with a hex digit, which would end the test.
Bytes from_hex(const std::string& h) {
    Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// State directories written by the engine of an earlier build (commit
// 3edd39f): Alice and Bob (the devices below) in one group at epoch 2, each
// with three key packages, and four messages not read yet, one of them from
// epoch 1. They open, the messages decrypt once, and the group and the key
// packages go on working.
TEST_F(Engines, StateDirectoriesOfAnEarlierBuildOpen) {
    std::ifstream in(velmarin::test::sourceDir() /
                     "libs/velmarin-mls/tests/engine/data/stored_state_dirs.txt");
    ASSERT_TRUE(in.good());
    Bytes gid;
    std::map<std::string, Bytes> messages;
    size_t files = 0;
    // Words separated by white space: "group" and the id in hex, "message" with a name and hex, or
    // another kind with a relative path and the file's contents in hex. A group record has two
    // words and not three, hence the early continue.
    for (std::string kind, name; in >> kind >> name;) {
        if (kind == "group") {
            gid = from_hex(name);
            continue;
        }
        std::string hex;
        in >> hex;
        if (kind == "message") {
            messages[name] = from_hex(hex);
        } else {
            // Paths are relative to the base directory and start with the account's name, so the
            // files lie where the two devices below look. They have to be written before those are
            // constructed, because the constructor opens the engine.
            fs::create_directories((tmp.path / name).parent_path());
            Bytes b = from_hex(hex);
            std::ofstream(tmp.path / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(b.data()),
                       static_cast<std::streamsize>(b.size()));
            ++files;
        }
    }
    // Without these counts a shortened data file would show up as a puzzling failure further down.
    ASSERT_EQ(files, 14u);
    ASSERT_EQ(messages.size(), 4u);
    Device a("alice", 0x10, tmp.path), b("bob", 0x20, tmp.path);
    // Three, not 16: the open does not top up a pool that still has usable packages.
    EXPECT_EQ(velmarin_mls_key_package_pool_count(a.handle), 3);
    EXPECT_EQ(velmarin_mls_key_package_pool_count(b.handle), 3);
    EXPECT_EQ(a.epoch(gid), 2);
    EXPECT_EQ(b.epoch(gid), 2);
    // The group is at epoch 2, so this one needs the stored keys of the epoch before.
    EXPECT_EQ(b.open_from(gid, messages["past_for_bob"], "alice"),
              "sent at epoch 1, read at epoch 2");
    // The second message is opened before the first. That works only if the key skipped on the way
    // is kept for the late one.
    EXPECT_EQ(b.open_from(gid, messages["second_for_bob"], "alice"), "unread two");
    EXPECT_EQ(b.open_from(gid, messages["first_for_bob"], "alice"), "unread one");
    EXPECT_EQ(a.open_from(gid, messages["for_alice"], "bob"), "unread from bob");
    Failure f;
    // Each message key works once, so the same bytes are now refused.
    b.open_from(gid, messages["first_for_bob"], "alice", &f);
    EXPECT_EQ(f.text.rfind("process: ", 0), 0u) << f.text;

    // The group moves on, also after both engines restart.
    EXPECT_EQ(b.open_from(gid, a.send(gid, "new"), "alice"), "new");
    Commit c = b.commit(gid);
    ASSERT_EQ(c.failure.text, "");
    EXPECT_EQ(b.confirm(gid), 3);
    EXPECT_EQ(a.process(gid, c.commit).failure.text, "");
    // Both engines restart after the commit, so the message below can only be read if each stored
    // epoch 3.
    a.reopen();
    b.reopen();
    EXPECT_EQ(a.open_from(gid, b.send(gid, "at epoch 3"), "bob"), "at epoch 3");

    // A key package stored by the earlier build starts a new group.
    Bytes kp = a.key_package();
    Started s = take(velmarin_mls_start_group_bound(
        b.handle, kp.data(), kp.size(), reinterpret_cast<const uint8_t*>("hi"), 2, "bob"));
    ASSERT_EQ(s.failure.text, "");
    EXPECT_EQ(a.join(s.welcome), s.group);
    EXPECT_EQ(a.open_from(s.group, s.ciphertext, "bob"), "hi");
    // Joining used up one of the three stored packages.
    EXPECT_EQ(velmarin_mls_key_package_pool_count(a.handle), 2);
}

// Takes one pair of engines from the first message through the cutover to bound messages, so later
// steps rely on the group and on the flags set by the earlier ones.
TEST_F(Engines, StartGroupJoinAndBoundMessages) {
    Device a("alice", 0x10, tmp.path), b("bob", 0x20, tmp.path);
    Bytes kp = b.key_package();
    std::string first = "hello bob";
    Started s = take(velmarin_mls_start_group(a.handle, kp.data(), kp.size(),
                                              reinterpret_cast<const uint8_t*>(first.data()),
                                              first.size()));
    ASSERT_EQ(s.failure.text, "");
    Bytes gid = s.group, welcome = s.welcome, cipher = s.ciphertext;
    // Starting a group adds the peer with a commit of its own, which takes it from epoch 0 to 1
    // before the first message is sealed.
    EXPECT_EQ(a.epoch(gid), 1);

    EXPECT_EQ(take(velmarin_mls_message_group_id(cipher.data(), cipher.size())), gid);
    EXPECT_EQ(velmarin_mls_message_epoch(cipher.data(), cipher.size()), 1);
    Failure f;
    take(velmarin_mls_message_group_id(welcome.data(), welcome.size()), &f);
    EXPECT_EQ(f.text, "this message carries no group id in its framing");

    EXPECT_EQ(b.join(welcome), gid);
    // The Welcome used up one of Bob's 16 packages. That is also why the same Welcome cannot be
    // joined again below.
    EXPECT_EQ(velmarin_mls_key_package_pool_count(b.handle), 15);
    EXPECT_EQ(text(take(velmarin_mls_decrypt(b.handle, gid.data(), gid.size(), cipher.data(),
                                             cipher.size()))),
              first);
    // The same Welcome again: its key package is gone.
    b.join(welcome, &f);
    EXPECT_EQ(f.text, "join: key package not found, unable to process");

    // Roster and extensions of a one-to-one group.
    std::string roster = text(take(velmarin_mls_group_roster(a.handle, gid.data(), gid.size())));
    // The text is compared whole, so the order of the members and of the keys within each entry
    // counts. "own" depends on who asks: here Alice, at index 0.
    EXPECT_EQ(
        roster,
        R"([{"device_id":"alice-d","index":0,"own":true,"pin_subject":"alice","velmarin":"alice"},)"
        R"({"device_id":"bob-d","index":1,"own":false,"pin_subject":"bob","velmarin":"bob"}])");
    EXPECT_EQ(text(take(velmarin_mls_group_extensions(b.handle, gid.data(), gid.size()))), "null");
    EXPECT_EQ(take(velmarin_mls_group_members(b.handle, gid.data(), gid.size())).size(), 2u);

    // With the cutover set on both sides, messages carry and need the binding.
    for (Device* d : {&a, &b}) {
        // Setting the flag a second time succeeds and changes nothing, so an application may
        // repeat the call.
        EXPECT_EQ(velmarin_mls_is_v2_cutover(d->handle), 0);
        EXPECT_EQ(velmarin_mls_set_v2_cutover(d->handle), 0);
        EXPECT_EQ(velmarin_mls_set_v2_cutover(d->handle), 0);
        EXPECT_EQ(velmarin_mls_is_v2_cutover(d->handle), 1);
    }
    // The call that names no sender is refused once the flag is set, with a code of its own, 6, so
    // that a caller can tell this refusal from a general failure.
    take(velmarin_mls_encrypt(a.handle, gid.data(), gid.size(), nullptr, 0), &f);
    EXPECT_EQ(f.code, 6);
    EXPECT_EQ(
        f.text,
        "application messages must carry their sender binding after the v2 credential cutover");

    Bytes m1 = a.send(gid, "one");
    // The wrong name is refused without spending the message's key: the same bytes open under
    // "alice" right after.
    b.open_from(gid, m1, "mallory", &f);
    EXPECT_EQ(f.text, "this message does not belong to this group or sender");
    EXPECT_EQ(f.code, 1);
    auto opened = take(velmarin_mls_decrypt_bound_with_sender(b.handle, gid.data(), gid.size(),
                                                              m1.data(), m1.size(), "alice"));
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(text(opened[0]), "one");
    EXPECT_EQ(opened[2], (Bytes{0, 0, 0, 0}));
    // Opening it twice fails: the ratchet moved on and was stored.
    b.open_from(gid, m1, "alice", &f);
    EXPECT_EQ(f.text.rfind("process: ", 0), 0u) << f.text;

    // An engine with the flag cleared refuses bound messages.
    b.reopen();
    // The flag belongs to the engine and not to the state directory, so Bob's reopened engine
    // starts without it while Alice's still seals with the binding.
    Bytes m2 = a.send(gid, "two");
    b.open_from(gid, m2, "alice", &f);
    EXPECT_EQ(f.text, "this message does not belong to this group or sender");
}

// A decrypt's new state reaches the disk with the engine's next call: a
// process that stops in between (the state folder copied there) finds the
// message's key unspent and opens it again; abort_commit forgets the decrypt
// instead.
TEST_F(Engines, ADecryptIsWrittenByTheNextCall) {
    // Compares the group's file before and after each call, and opens the same ciphertext
    // repeatedly to learn whether its key has been spent on disk or only in memory.
    Device a("alice", 0x10, tmp.path), b("bob", 0x20, tmp.path);
    Bytes kp = b.key_package();
    std::string first = "hello";
    Started s = take(velmarin_mls_start_group(a.handle, kp.data(), kp.size(),
                                              reinterpret_cast<const uint8_t*>(first.data()),
                                              first.size()));
    ASSERT_EQ(s.failure.text, "");
    const Bytes gid = s.group;
    ASSERT_EQ(b.join(s.welcome), gid);
    // The store names a group's file by the lowercase hex of its id, so the name is rebuilt here
    // the same way.
    const fs::path file = b.dir / "groups" / [&] {
        std::string hex;
        for (uint8_t c : gid) {
            static constexpr char kHex[] = "0123456789abcdef";
            hex += kHex[c >> 4];
            hex += kHex[c & 15];
        }
        return hex;
    }();
    auto contents = [&] {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    const Bytes joined = contents();

    // Stopped right after the decrypt: the file is as it was.
    EXPECT_EQ(text(take(velmarin_mls_decrypt(b.handle, gid.data(), gid.size(), s.ciphertext.data(),
                                             s.ciphertext.size()))),
              first);
    // The decrypt succeeded but has not touched the file. The copy made next is therefore what a
    // process killed at this point would leave, key included.
    EXPECT_EQ(contents(), joined);
    fs::copy(b.dir, tmp.path / "stopped", fs::copy_options::recursive);
    // The caller could not keep the message: the decrypt is forgotten, and
    // the message opens again.
    EXPECT_EQ(velmarin_mls_abort_commit(b.handle, gid.data(), gid.size()), 1);
    EXPECT_EQ(text(take(velmarin_mls_decrypt(b.handle, gid.data(), gid.size(), s.ciphertext.data(),
                                             s.ciphertext.size()))),
              first);
    // Any next call writes it; the message does not open a third time.
    EXPECT_EQ(b.epoch(gid), 1);
    // The epoch call just above was the first one after the decrypt that neither decrypts nor
    // aborts, so it wrote the group's new state.
    EXPECT_NE(contents(), joined);
    Failure f;
    take(velmarin_mls_decrypt(b.handle, gid.data(), gid.size(), s.ciphertext.data(),
                              s.ciphertext.size()),
         &f);
    EXPECT_NE(f.text, "");

    // The stopped copy still holds the key.
    {
        // The constructor always opens an engine under its own base, so it gets a directory of its
        // own that nothing else uses. That engine is closed, and the device is then pointed at the
        // copied folder and opened there as Bob.
        Device copy("bob", 0x20, tmp.path / "copy-base");
        velmarin_mls_destroy_engine(copy.handle);
        copy.dir = tmp.path / "stopped";
        copy.open();
        EXPECT_EQ(text(take(velmarin_mls_decrypt(copy.handle, gid.data(), gid.size(),
                                                 s.ciphertext.data(), s.ciphertext.size()))),
                  first);
    }

    // The engine's end writes a decrypt no call followed.
    std::string second = "two";
    Bytes m2 =
        take(velmarin_mls_encrypt(a.handle, gid.data(), gid.size(),
                                  reinterpret_cast<const uint8_t*>(second.data()), second.size()));
    EXPECT_EQ(
        text(take(velmarin_mls_decrypt(b.handle, gid.data(), gid.size(), m2.data(), m2.size()))),
        second);
    // No call came between the decrypt and this one, so the write can only come from the end of
    // the old engine. The refusal below shows that the spent key reached the disk.
    b.reopen();
    take(velmarin_mls_decrypt(b.handle, gid.data(), gid.size(), m2.data(), m2.size()), &f);
    EXPECT_NE(f.text, "");
}

// Decrypts in a row keep holding what they spent, of every group they
// touch: a process stopped after them finds every key unspent; the first
// other call writes them all, and abort_commit forgets only its own group.
TEST_F(Engines, DecryptsInARowAreWrittenByTheNextOtherCall) {
    // Holds decrypts of two groups at once. The folder copied in that state is used to try an
    // abort, the original to try the ordinary write.
    Device a("alice", 0x10, tmp.path), b("bob", 0x20, tmp.path);
    // Each call uses a package that is still in Bob's pool, since the join of the call before used
    // up its own.
    auto group = [&] {
        Bytes kp = b.key_package();
        Started s = take(velmarin_mls_start_group(a.handle, kp.data(), kp.size(), nullptr, 0));
        EXPECT_EQ(s.failure.text, "");
        EXPECT_EQ(b.join(s.welcome), s.group);
        return s.group;
    };
    const Bytes g1 = group(), g2 = group();
    // Sealed before the first decrypt, so the three decrypts below follow each other with no other
    // call on Bob's engine; one in between would write what is held.
    const Bytes one = a.send(g1, "one"), two = a.send(g1, "two"), three = a.send(g2, "three");
    // The prefix keeps a refusal from ever equalling an expected message and puts its reason into
    // the test's output.
    auto decrypt = [&](Device& d, const Bytes& g, const Bytes& m) {
        Failure f;
        std::string opened = d.open_from(g, m, "alice", &f);
        return f.text.empty() ? opened : "refused: " + f.text;
    };
    EXPECT_EQ(decrypt(b, g1, one), "one");
    EXPECT_EQ(decrypt(b, g1, two), "two");
    EXPECT_EQ(decrypt(b, g2, three), "three");
    fs::copy(b.dir, tmp.path / "stopped", fs::copy_options::recursive);
    {
        Device copy("bob", 0x20, tmp.path / "copy-base");
        velmarin_mls_destroy_engine(copy.handle);
        copy.dir = tmp.path / "stopped";
        copy.open();
        EXPECT_EQ(decrypt(copy, g1, one), "one");
        EXPECT_EQ(decrypt(copy, g1, two), "two");
        EXPECT_EQ(decrypt(copy, g2, three), "three");
        // Forgetting one group's decrypts leaves the other's held.
        EXPECT_EQ(velmarin_mls_abort_commit(copy.handle, g1.data(), g1.size()), 1);
        // This call writes what is still held, which is the second group's decrypt alone. Hence
        // "two" of the first group opens again below and "three" of the second does not.
        EXPECT_EQ(copy.epoch(g1), 1);
        EXPECT_EQ(decrypt(copy, g1, two), "two");
        EXPECT_NE(decrypt(copy, g2, three), "three");
    }
    // One other call writes both groups.
    EXPECT_EQ(b.epoch(g2), 1);
    // After the reopen the refusals come from what was stored, not from the memory of the engine
    // that did the decrypts. The first group has to be refused as well, although the call above
    // named the second.
    b.reopen();
    EXPECT_NE(decrypt(b, g1, one), "one");
    EXPECT_NE(decrypt(b, g1, two), "two");
    EXPECT_NE(decrypt(b, g2, three), "three");
}

// Runs `step` on a freshly opened engine of `d` in a child process, which
// the step's armed kill point ends; `d`'s own engine is closed for it and
// opened again after.
void killed_inside(Device& d, const std::function<void(Device&)>& step) {
    // Closed before the fork, so that the child is the only process with an engine over the
    // directory.
    velmarin_mls_destroy_engine(d.handle);
    pid_t child = fork();
    if (child == 0) {
        // The child works on its own copy of `d`. The handle it stores there never reaches the
        // parent, which opens a new one further down.
        d.open();
        step(d);   // reads and writes, up to the armed step
        // _exit runs no destructors, so a child that gets this far does not delete the temporary
        // directories the parent still needs.
        _exit(3);  // the kill point was never reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Demands death by SIGKILL. A step that never met its kill point ends with status 3 and fails
    // here, so a kill point that no longer fires cannot pass unnoticed.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Opens what the child left behind; an engine that refused this state would fail inside
    // open().
    d.open();
}

// An engine killed at any step of a group write opens again at the state
// before the write or the one it wrote, never refused, and the group goes on:
// the new epoch of a confirmed commit, and a decrypt's record written by the
// next call.
TEST_F(Engines, AKillInsideAGroupWriteLeavesTheOldOrTheNewState) {
    // A torn slot fails its digest, so reads fall back to the older record. In the other two cases
    // the new slot was written whole before the kill and wins as the newest, even though it was
    // not yet synced or the older slot not yet wiped.
    struct Case {
        const char* name;
        KillPoint at;
        bool keeps_new;  // a kill spares what reached the page cache
    } cases[] = {
        {"torn slot", KILL_TORN_SLOT, false},
        {"before the sync", KILL_BEFORE_SYNC, true},
        {"before the older slot is wiped", KILL_BEFORE_WIPE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each case starts from new directories and not from the
        // state the last kill left.
        TempDir base;
        Device a("alice", 0x10, base.path), b("bob", 0x20, base.path);
        Bytes kp = b.key_package();
        Started s = take(velmarin_mls_start_group(a.handle, kp.data(), kp.size(), nullptr, 0));
        ASSERT_EQ(s.failure.text, "");
        const Bytes gid = s.group;
        ASSERT_EQ(b.join(s.welcome), gid);
        EXPECT_EQ(b.open_from(gid, a.send(gid, "one"), "alice"), "one");
        EXPECT_EQ(a.epoch(gid), 1);

        // Killed while the confirmed commit's epoch is written.
        Commit update = a.commit(gid);
        ASSERT_EQ(update.failure.text, "");
        // The commit was made by the parent's engine, so the child finds it held on disk. The kill
        // point is armed after the child has opened its engine, so the writes of opening cannot
        // set it off.
        killed_inside(a, [&](Device& d) {
            kill_point_arm(c.at);
            d.confirm(gid);
        });
        // Confirming moves the group from epoch 1 to 2. The torn write leaves 1, the other two
        // leave 2.
        ASSERT_EQ(a.epoch(gid), c.keeps_new ? 2 : 1);
        if (!c.keeps_new) {
            EXPECT_EQ(a.confirm(gid), 2);  // the held commit is still there
        }
        // Bob received the commit before the kill, so Alice has to end up on exactly this epoch 2,
        // either straight away or by confirming again.
        EXPECT_EQ(b.process(gid, update.commit).failure.text, "");
        EXPECT_EQ(b.epoch(gid), 2);
        EXPECT_EQ(b.open_from(gid, a.send(gid, "two"), "alice"), "two");

        // Killed while the next call writes a decrypt's record: the message
        // opens once more, or its key is spent.
        const Bytes three = a.send(gid, "three");
        // The decrypt itself writes nothing, so the kill point is armed after it and the epoch
        // call runs into it. If the decrypt fails, the step returns early and the child's exit
        // status makes the test fail.
        killed_inside(b, [&](Device& d) {
            if (d.open_from(gid, three, "alice") != "three") return;
            kill_point_arm(c.at);
            d.epoch(gid);
        });
        ASSERT_EQ(b.epoch(gid), 2);
        Failure again;
        std::string reopened = b.open_from(gid, three, "alice", &again);
        // With the new record kept, the key of "three" is spent and the message refused. With the
        // old one it opens a second time, the price of a write that never completed.
        if (c.keeps_new) {
            EXPECT_NE(again.text, "");
        } else {
            EXPECT_EQ(reopened, "three");
        }
        // Whichever record survived, the next message from Alice has to open.
        EXPECT_EQ(b.open_from(gid, a.send(gid, "four"), "alice"), "four");
    }
}

// Walks one group from epoch 0 to 3. The steps build on each other: what is held or staged at one
// epoch is what goes stale at the next.
TEST_F(Engines, GroupCommitsConfirmAbortAndStaleState) {
    Device a("alice", 0x10, tmp.path), b("bob", 0x20, tmp.path), c("carol", 0x30, tmp.path);
    std::string ext = group_json("alice");
    Failure f;
    Bytes gid = take(velmarin_mls_group_create_with_extensions(
                         a.handle, reinterpret_cast<const uint8_t*>(ext.data()), ext.size()),
                     &f);
    ASSERT_EQ(f.text, "");
    // Created with Alice alone and without a commit, so it starts at epoch 0, unlike a group that
    // is started with a peer.
    EXPECT_EQ(a.epoch(gid), 0);
    EXPECT_EQ(
        text(take(velmarin_mls_group_extensions(a.handle, gid.data(), gid.size()))),
        R"({"profile":{"v":1,"title":"Team"},"roles":{"v":1,"admins":["alice"],"join_order":["alice"]},)"
        R"("policy":{"v":1,"members_may_add":true,"members_may_edit_profile":false},)"
        R"("sequencer":{"v":1,"operator_fqdn":"ops.example.net","kid":"k1"}})");

    // Add bob: staged, committed, held, aborted, committed again, confirmed.
    Bytes kp = b.key_package();
    EXPECT_TRUE(
        take(velmarin_mls_propose_add(a.handle, gid.data(), gid.size(), kp.data(), kp.size()), &f)
            .empty());
    EXPECT_EQ(f.code, 0);
    Commit held = a.commit(gid);
    ASSERT_EQ(held.failure.text, "");
    // The result names the epoch the commit leads to, 1, while the group itself is still at 0
    // until the confirm.
    EXPECT_EQ(held.epoch, 1);
    EXPECT_EQ(held.added.size(), 1u);
    EXPECT_EQ(held.members.size(), 2u);
    EXPECT_FALSE(held.welcome.empty());
    EXPECT_EQ(a.epoch(gid), 0);
    // A group holds one commit at a time. The second request is refused and the first stays held,
    // as the abort below finds it.
    EXPECT_EQ(a.commit(gid).failure.text,
              "a commit for this group is already awaiting confirmation");
    // Returns the epoch the group stays at, here 0; with nothing left to abort the answer is -2.
    // Success therefore has to be told by the sign and not by comparing with 0.
    EXPECT_EQ(velmarin_mls_abort_commit(a.handle, gid.data(), gid.size()), 0);
    EXPECT_EQ(velmarin_mls_abort_commit(a.handle, gid.data(), gid.size()), -2);

    // The add is staged anew for the second commit. The same key package still serves, because Bob
    // never joined with the aborted one.
    take(velmarin_mls_propose_add(a.handle, gid.data(), gid.size(), kp.data(), kp.size()));
    Commit add = a.commit(gid);
    ASSERT_EQ(add.failure.text, "");
    EXPECT_EQ(a.confirm(gid), 1);
    EXPECT_EQ(a.confirm(gid), -2);
    EXPECT_EQ(b.join(add.welcome), gid);
    EXPECT_EQ(b.open_from(gid, a.send(gid, "welcome bob"), "alice"), "welcome bob");

    // A batch staged at epoch 1 goes stale when bob's commit moves the group.
    Bytes ckp = c.key_package();
    // Staged at epoch 1 and left uncommitted while Bob moves the group.
    take(velmarin_mls_propose_add(a.handle, gid.data(), gid.size(), ckp.data(), ckp.size()));
    Commit empty = b.commit(gid);
    ASSERT_EQ(empty.failure.text, "");
    // Bob's commit carries no proposals: it adds nobody and so needs no Welcome, but it still
    // moves the group from epoch 1 to 2.
    EXPECT_TRUE(empty.welcome.empty());
    EXPECT_TRUE(empty.added.empty());
    EXPECT_EQ(b.confirm(gid), 2);
    Commit seen = a.process(gid, empty.commit);
    ASSERT_EQ(seen.failure.text, "");
    EXPECT_EQ(seen.epoch, 2);
    // The committer and the receiver have to report the same members in the same order.
    EXPECT_EQ(seen.members, empty.members);
    EXPECT_EQ(a.commit(gid).failure.text,
              "the proposals staged for this group were made at epoch 1, and it is now at epoch 2; "
              "they were dropped, propose them again");

    // A held commit goes stale when another member's commit lands first.
    Commit mine = a.commit(gid);
    ASSERT_EQ(mine.failure.text, "");
    // Built from epoch 2, like Alice's held commit. Bob confirms first, so his becomes epoch 3 and
    // hers can no longer apply.
    Commit theirs = b.commit(gid);
    EXPECT_EQ(b.confirm(gid), 3);
    ASSERT_EQ(a.process(gid, theirs.commit).failure.text, "");
    EXPECT_EQ(a.confirm(gid), -2);
    // The failed confirm dropped the commit, so there is nothing left to abort either.
    EXPECT_EQ(velmarin_mls_abort_commit(a.handle, gid.data(), gid.size()), -2);

    // The same commit again is refused; an application message is not a commit.
    Commit again = a.process(gid, theirs.commit);
    // A refused commit reports epoch -1, never the current one, so a caller cannot take a replay
    // for progress.
    EXPECT_EQ(again.epoch, -1);
    EXPECT_EQ(again.failure.code, 1);
    EXPECT_EQ(again.failure.text.rfind("process: ", 0), 0u) << again.failure.text;
    Commit app = a.process(gid, b.send(gid, "hi"));
    EXPECT_EQ(app.failure.text, "not a commit");

    // Roster: two entries, alice's own.
    std::string roster = text(take(velmarin_mls_group_roster(a.handle, gid.data(), gid.size())));
    EXPECT_NE(roster.find(R"("index":0,"own":true)"), std::string::npos) << roster;
    EXPECT_NE(roster.find(R"("index":1,"own":false)"), std::string::npos) << roster;

    // Creator and extension refusals.
    struct Case {
        std::string json, text;
        int code;
    } cases[] = {
        {"{", "extensions is not valid JSON: ", 2},
        {group_json("bob"), "a new group's creator is its only admin and first member", 1},
        {group_json("alice", std::string(101, 't')), "group title is longer than 100 characters",
         1},
    };
    for (const auto& cs : cases) {
        take(velmarin_mls_group_create_with_extensions(
                 a.handle, reinterpret_cast<const uint8_t*>(cs.json.data()), cs.json.size()),
             &f);
        EXPECT_EQ(f.text.rfind(cs.text, 0), 0u) << f.text;
        EXPECT_EQ(f.code, cs.code);
    }
}

// Counts epochs closely: the add makes 1, three commits make 4, one more makes 5, and the removal
// makes 6.
TEST_F(Engines, SelfRemovalAndTooOldMessages) {
    Device a("alice", 0x10, tmp.path), b("bob", 0x20, tmp.path);
    std::string ext = group_json("alice");
    Bytes gid = take(velmarin_mls_group_create_with_extensions(
        a.handle, reinterpret_cast<const uint8_t*>(ext.data()), ext.size()));
    Bytes kp = b.key_package();
    take(velmarin_mls_propose_add(a.handle, gid.data(), gid.size(), kp.data(), kp.size()));
    Commit add = a.commit(gid);
    ASSERT_EQ(a.confirm(gid), 1);
    ASSERT_EQ(b.join(add.welcome), gid);

    // A message of epoch 1 stays readable for three more epochs, then is too old.
    Bytes old = a.send(gid, "from epoch 1");
    // Two messages of the same epoch are needed, since a message opens just once: one is read at
    // the limit, the other past it.
    Bytes older = a.send(gid, "also from epoch 1");
    for (int i = 0; i < 3; ++i) {
        Commit c = a.commit(gid);
        ASSERT_EQ(c.failure.text, "");
        a.confirm(gid);
        ASSERT_EQ(b.process(gid, c.commit).failure.text, "");
    }
    // Bob is at epoch 4, three past the message, and still has the keys of epoch 1.
    EXPECT_EQ(b.open_from(gid, old, "alice"), "from epoch 1");
    Commit c = a.commit(gid);
    a.confirm(gid);
    ASSERT_EQ(b.process(gid, c.commit).failure.text, "");
    Failure f;
    b.open_from(gid, older, "alice", &f);
    // At epoch 5 the keys of epoch 1 are gone. Code 5 sets this apart from a damaged or repeated
    // message.
    EXPECT_EQ(f.code, 5);
    EXPECT_EQ(f.text, "this message is older than the keys still on this device");

    // Bob leaves: alice commits his removal proposal.
    Bytes leave = take(velmarin_mls_propose_self_remove(b.handle, gid.data(), gid.size()));
    // The proposal removes nobody by itself. Alice's engine stages it, and it takes effect with
    // her next commit.
    ASSERT_FALSE(leave.empty());
    EXPECT_EQ(take(velmarin_mls_process_proposal(a.handle, gid.data(), gid.size(), leave.data(),
                                                 leave.size()),
                   &f),
              Bytes{});
    ASSERT_EQ(f.text, "");
    Commit removal = a.commit(gid);
    ASSERT_EQ(removal.failure.text, "");
    EXPECT_EQ(removal.removed.size(), 1u);
    a.confirm(gid);
    Commit gone = b.process(gid, removal.commit);
    ASSERT_EQ(gone.failure.text, "");
    EXPECT_TRUE(gone.self_removed);
    EXPECT_TRUE(gone.members.empty());
    // Alice's result lists just Bob as removed. For Bob the whole group is gone, so his lists no
    // members and both leaves as removed.
    EXPECT_EQ(gone.removed.size(), 2u);
    // Bob cannot enter the epoch that excludes him: his result stays at 5 while Alice is at 6.
    EXPECT_EQ(gone.epoch, a.epoch(gid) - 1);
}

// The group id stays the same across both memberships, so the second join has to replace the
// record that the first one left in Bob's directory.
TEST_F(Engines, RejoiningReplacesTheEarlierMembership) {
    Device a("alice", 0x10, tmp.path), b("bob", 0x20, tmp.path);
    std::string ext = group_json("alice");
    Bytes gid = take(velmarin_mls_group_create_with_extensions(
        a.handle, reinterpret_cast<const uint8_t*>(ext.data()), ext.size()));
    // Stages, commits and confirms the add on Alice's side and returns the Welcome, which Bob has
    // yet to process.
    auto add_bob = [&] {
        Bytes kp = b.key_package();
        take(velmarin_mls_propose_add(a.handle, gid.data(), gid.size(), kp.data(), kp.size()));
        Commit add = a.commit(gid);
        EXPECT_EQ(add.failure.text, "");
        a.confirm(gid);
        return add.welcome;
    };
    ASSERT_EQ(b.join(add_bob()), gid);
    // Sealed at epoch 1 and left unread, to be tried after the second join.
    Bytes early = a.send(gid, "first membership");
    // Bob is removed, then added again: the new Welcome names the same group.
    EXPECT_EQ(take(velmarin_mls_propose_remove(a.handle, gid.data(), gid.size(), 1)), Bytes{});
    Commit removal = a.commit(gid);
    ASSERT_EQ(removal.failure.text, "");
    a.confirm(gid);
    // Bob has to learn of his removal first; his record of the group remains in the store.
    ASSERT_TRUE(b.process(gid, removal.commit).self_removed);
    Failure f;
    EXPECT_EQ(b.join(add_bob(), &f), gid) << f.text;
    // The add made epoch 1, the removal 2 and the second add 3, and the Welcome puts Bob straight
    // into the last.
    EXPECT_EQ(b.epoch(gid), a.epoch(gid));
    EXPECT_EQ(b.open_from(gid, a.send(gid, "second membership"), "alice"), "second membership");
    // Nothing of the first membership's kept epochs survived the join.
    b.open_from(gid, early, "alice", &f);
    // Epoch 1 is only two behind epoch 3, near enough to be readable had its keys been kept. The
    // refusal therefore shows that the join dropped them.
    EXPECT_EQ(f.code, 5) << f.text;
}

// A Welcome is judged before anything is stored: a group whose settings are
// incomplete is refused, and the key package stays for a later try.
TEST_F(Engines, WelcomeOfAnInvalidGroupIsRefusedBeforeStoring) {
    namespace p = velmarin::mls;
    Device b("bob", 0x20, tmp.path);
    t::Account acc = t::account("mallory", 0x60);
    t::Device dev = t::device_key(0x61);
    Json delegation =
        t::signed_delegation(acc, dev, Json{{"device_id", "m-d"}, {"expires_at", kExpires}});
    auto id = t::identity_of(acc, dev, delegation);
    const p::CipherSuite& cs = p::CipherSuite::get(p::kSuiteChaCha20);
    p::SignatureKeyPair sig{p::Secret(dev.seed.data(), 32), id.signature_key};
    p::ClientConfig config;
    // The first group lacks three of the four settings. The second has all four, but one of them
    // is not JSON, so presence alone cannot be what is checked.
    struct Case {
        const char* name;
        std::vector<p::Extension> extensions;
    } cases[] = {
        {"profile only", {{0xF5A1, bytes_of(R"({"v":1,"title":"t"})")}}},
        {"unreadable roles",
         {{0xF5A1, bytes_of(R"({"v":1,"title":"t"})")},
          {0xF5A2, bytes_of("not json")},
          {0xF5A3, bytes_of(R"({"v":1,"members_may_add":true,"members_may_edit_profile":false})")},
          {0xF5A4, bytes_of(R"({"v":1,"operator_fqdn":"o","kid":"k"})")}}},
    };
    for (const auto& c : cases) {
        // Built with the protocol core, which takes the extensions as plain bytes. Alice's engine
        // could not make such a group, because it checks the settings at creation.
        p::Group g =
            p::Group::create(cs, bytes_of(std::string("group-") + c.name),
                             p::Credential::basic(id.credential.content), sig,
                             p::defaultCapabilities(cs.id(), {0xF5A1, 0xF5A2, 0xF5A3, 0xF5A4}), {},
                             c.extensions, config);
        Bytes kp = b.key_package();
        auto msg = p::decodeAll(kp, p::decodeMlsMessage);
        p::Proposal add;
        // The key package arrives wrapped in a message, so it is decoded and unwrapped before it
        // can go into a proposal.
        add.value = p::AddProposal{std::get<p::KeyPackage>(msg.body)};
        p::CommitBundle bundle = g.commit({add});
        ASSERT_TRUE(bundle.welcome.has_value());
        Failure f;
        b.join(p::encodeToBytes(*bundle.welcome), &f);
        EXPECT_EQ(f.text.rfind("join: ", 0), 0u) << c.name << ": " << f.text;
        EXPECT_EQ(f.code, 1);
        // The refusal comes before the first write: no group file exists and the pool still has
        // its 16 packages, so Bob can use the same one for a proper Welcome.
        EXPECT_TRUE(fs::is_empty(b.dir / "groups")) << c.name;
        EXPECT_EQ(velmarin_mls_key_package_pool_count(b.handle), 16) << c.name;
    }
}

namespace p = velmarin::mls;

// A member outside any engine, speaking the protocol core directly and
// following no rules of the service.
struct Outsider {
    // Initialised in declaration order: the identity is built from account and device, and the
    // signature key pair from the device's seed and that identity.
    t::Account account = t::account("mallory", 0x60);
    t::Device device = t::device_key(0x61);
    velmarin::mls::service::SigningIdentity id =
        t::identity_of(account, device,
                       t::signed_delegation(account, device,
                                            Json{{"device_id", "m-d"}, {"expires_at", kExpires}}));
    const p::CipherSuite& cs = p::CipherSuite::get(p::kSuiteChaCha20);
    p::SignatureKeyPair sig{p::Secret(device.seed.data(), 32), id.signature_key};
    p::ClientConfig config;

    // Declares support for the four extension types even when the group carries none of them, as
    // in the one-to-one case.
    p::Group create(const std::string& name, std::vector<p::Extension> extensions = {}) {
        return p::Group::create(cs, bytes_of(name), p::Credential::basic(id.credential.content),
                                sig,
                                p::defaultCapabilities(cs.id(), {0xF5A1, 0xF5A2, 0xF5A3, 0xF5A4}),
                                {}, std::move(extensions), config);
    }
    // std::get throws when the message holds something other than a key package.
    static p::Proposal add(const Bytes& key_package) {
        auto msg = p::decodeAll(key_package, p::decodeMlsMessage);
        p::Proposal add;
        add.value = p::AddProposal{std::get<p::KeyPackage>(msg.body)};
        return add;
    }
};

TEST_F(Engines, ReceivedCommitRefusedByTheRules) {
    Device b("bob", 0x20, tmp.path);
    Outsider m;
    p::Group g = m.create("one-to-one");
    p::CommitBundle add = g.commit({Outsider::add(b.key_package())});
    // The core does not advance on commit. Without the merge the outsider would stay at epoch 0
    // and build the next commit from an epoch Bob is not in.
    g.merge(add.pending);
    Bytes gid = b.join(p::encodeToBytes(*add.welcome));
    ASSERT_EQ(gid, g.groupId());
    // In a one-to-one conversation no account removes another's device.
    p::Proposal remove;
    // Leaf 1 is Bob, the first member added after the creator at leaf 0.
    remove.value = p::RemoveProposal{1};
    p::CommitBundle kick = g.commit({remove});
    // The commit is valid for the protocol core, so the refusal comes from the service's own rule.
    // It is reported like other commits that cannot be processed.
    Commit seen = b.process(gid, p::encodeToBytes(kick.commit));
    EXPECT_EQ(seen.epoch, -1);
    EXPECT_EQ(seen.failure.code, 1);
    EXPECT_EQ(seen.failure.text,
              "process: only a device of the same velmarin may remove that velmarin's devices");
    // The refused commit changed nothing: Bob is still in the group, at the same epoch and with
    // both members.
    EXPECT_EQ(b.epoch(gid), 1);
    EXPECT_EQ(take(velmarin_mls_group_members(b.handle, gid.data(), gid.size())).size(), 2u);
}

// The engine bounds a key-package leaf's lifetime to a year and a day, where
// the protocol core alone has no bound: a longer leaf is neither added nor
// joined in a tree.
TEST_F(Engines, KeyPackageLeavesLongerThanAYearAndADayAreRefused) {
    Device a("alice", 0x10, tmp.path);
    Outsider m;
    // A second device of the outsider's account. Its key package is the one with the long
    // lifetime, so the leaf under test is neither the group's creator nor the engine's own.
    t::Device second = t::device_key(0x62);
    auto id =
        t::identity_of(m.account, second,
                       t::signed_delegation(m.account, second,
                                            Json{{"device_id", "m-e"}, {"expires_at", kExpires}}));
    // Taken once, so the lifetimes below are measured from one instant and the last one cannot
    // wrap: now + (UINT64_MAX - now) is exactly UINT64_MAX.
    uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    // The limit itself is still accepted and one second more is not, which pins the comparison
    // exactly.
    struct Case {
        const char* name;
        uint64_t lifetime;
        bool accepted;
    } cases[] = {
        {"a year", p::kKeyPackageLifetimeSeconds, true},
        {"a year and a day", p::kKeyPackageLifetimeSeconds + 24 * 3600, true},
        {"a second more", p::kKeyPackageLifetimeSeconds + 24 * 3600 + 1, false},
        {"all of time", UINT64_MAX - now, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        p::KeyPackageBundle kp =
            p::createKeyPackage(m.cs, p::Credential::basic(id.credential.content),
                                Bytes(second.seed.begin(), second.seed.end()),
                                p::defaultCapabilities(m.cs.id(), {0xF5A1, 0xF5A2, 0xF5A3, 0xF5A4}),
                                {}, now, c.lifetime);
        // Makes sure that the core has stored the lifetime as given; if it shortened it, the
        // refusals below would prove nothing.
        ASSERT_EQ(kp.keyPackage.leafNode.lifetime.notAfter - now, c.lifetime) << c.name;

        // Added to a group of the engine.
        std::string ext = group_json("alice");
        Bytes gid = take(velmarin_mls_group_create_with_extensions(
            a.handle, reinterpret_cast<const uint8_t*>(ext.data()), ext.size()));
        Failure staged;
        take(velmarin_mls_propose_add(a.handle, gid.data(), gid.size(), kp.message.data(),
                                      kp.message.size()),
             &staged);
        // The engine may refuse the package when it is staged or when it is committed. Whichever
        // error comes first is the one compared, and the blank Commit stands in when no commit was
        // tried.
        Commit add = staged.text.empty() ? a.commit(gid) : Commit{};
        std::string added = staged.text.empty() ? add.failure.text : staged.text;
        if (c.accepted) {
            EXPECT_EQ(added, "") << c.name;
        } else {
            EXPECT_NE(added.find("leaf node lifetime is longer than allowed"), std::string::npos)
                << c.name << ": " << added;
        }
        if (staged.text.empty() && add.failure.text.empty()) {
            // Gives the held commit up again. The group was never moved, so abort returns epoch 0.
            EXPECT_EQ(velmarin_mls_abort_commit(a.handle, gid.data(), gid.size()), 0);
        }

        // Met in the tree of a group the engine is welcomed into.
        Device b("bob" + std::to_string(n), static_cast<uint8_t>(0x30 + 2 * n), tmp.path);
        // Each round gets a new account and directory. Seeds go up by two (0x30, 0x32, 0x34,
        // 0x36), because a device uses its seed and the one after it.
        ++n;
        p::Group g = m.create(std::string("long-lived-") + c.name);
        // Both are added in one commit, so Bob's Welcome leads to a tree that already holds the
        // other leaf. His own package is an ordinary one.
        p::CommitBundle welcome =
            g.commit({Outsider::add(kp.message), Outsider::add(b.key_package())});
        ASSERT_TRUE(welcome.welcome.has_value());
        Failure f;
        Bytes joined = b.join(p::encodeToBytes(*welcome.welcome), &f);
        if (c.accepted) {
            EXPECT_EQ(f.text, "") << c.name;
            EXPECT_EQ(joined, g.groupId()) << c.name;
        } else {
            EXPECT_EQ(f.text, "join: leaf node lifetime is longer than allowed") << c.name;
            EXPECT_TRUE(fs::is_empty(b.dir / "groups")) << c.name;
        }
    }
}

// Plants two packages that lack one of the four extension types next to the 16 from creation, and
// expects the next open to replace them.
TEST_F(Engines, CreationRetiresPackagesWithoutTheGroupExtensions) {
    Device b("bob", 0x20, tmp.path);
    velmarin_mls_destroy_engine(b.handle);
    // Cleared so that the destructor does not destroy the old handle again should the test stop
    // before the engine is reopened. The engine has to be closed while the store below writes to
    // its directory.
    b.handle = 0;
    auto store = velmarin::mls::service::SealedStore::open(b.dir, kStateKey);
    ASSERT_TRUE(store.ok());
    velmarin::mls::service::SealedKeyPackageStore packages(*store);
    auto id = t::identity_of(b.account, b.key, Json::parse(b.delegation));
    const p::CipherSuite& cs = p::CipherSuite::get(p::kSuiteChaCha20);
    std::vector<Bytes> old;
    for (int i = 0; i < 2; ++i) {
        p::KeyPackageBundle kp = p::createKeyPackage(
            cs, p::Credential::basic(id.credential.content),
            Bytes(b.key.seed.begin(), b.key.seed.end()),
            p::defaultCapabilities(cs.id(), {0xF5A1, 0xF5A2, 0xF5A3}), {}, 1'800'000'000);
        // A package is stored in two halves under the same reference, each sealed with its own
        // label. Both are written, so the planted ones are complete and are retired for their
        // capabilities alone.
        ASSERT_TRUE(packages.insert(kp.ref, kp.privateData).ok());
        ASSERT_TRUE(store
                        ->seal_write(velmarin::mls::service::kKeyPackagesPublicDir,
                                     velmarin::mls::service::kKeyPackagePublicLabel, kp.ref,
                                     kp.message)
                        .ok());
        old.push_back(kp.message);
    }
    b.open();
    // 16 from creation and two planted made 18 before the open. It is 18 again, yet neither
    // planted message is listed: the two were replaced one for one.
    EXPECT_EQ(velmarin_mls_key_package_pool_count(b.handle), 18);
    auto stored = take(velmarin_mls_stored_key_packages(b.handle));
    EXPECT_EQ(stored.size(), 18u);
    for (const Bytes& m : old)
        EXPECT_EQ(std::find(stored.begin(), stored.end(), m), stored.end());
}

// Uses two groups of Alice's: `pair`, a one-to-one conversation with no settings, and `gid`, a
// group conversation. Which refusal applies depends on the kind.
TEST_F(Engines, StagingRefusalsAndTheLatestExtensionChange) {
    Device a("alice", 0x10, tmp.path), b("bob", 0x20, tmp.path);
    Bytes kp = b.key_package();
    FfiStartGroupResult s = velmarin_mls_start_group_solo(a.handle, nullptr, 0, "alice");
    Bytes pair(s.group_id_data, s.group_id_data + s.group_id_len);
    velmarin_mls_free_bytes(s.group_id_data, s.group_id_len);
    velmarin_mls_free_bytes(s.ciphertext_data, s.ciphertext_len);
    ASSERT_EQ(take_error(s.error).text, "");
    std::string ext = group_json("alice");
    Bytes gid = take(velmarin_mls_group_create_with_extensions(
        a.handle, reinterpret_cast<const uint8_t*>(ext.data()), ext.size()));
    Bytes junk = bytes_of("junk"), unknown = bytes_of("no such group");

    // The calls run while this array is being built, from top to bottom. The loop afterwards just
    // reads the results and releases each one.
    struct Case {
        const char* name;
        FfiBytes result;
        std::string text;
        bool prefix;
    } cases[] = {
        {"extensions of a one-to-one group",
         velmarin_mls_propose_extensions(a.handle, pair.data(), pair.size(),
                                         reinterpret_cast<const uint8_t*>(ext.data()), ext.size()),
         "this group is not a group conversation", false},
        {"remove of an empty leaf",
         velmarin_mls_propose_remove(a.handle, gid.data(), gid.size(), 7), "no member at leaf 7",
         false},
        {"add of bytes that are no message",
         velmarin_mls_propose_add(a.handle, gid.data(), gid.size(), junk.data(), junk.size()),
         "bad kp: ", true},
        {"add to an unknown group",
         velmarin_mls_propose_add(a.handle, unknown.data(), unknown.size(), kp.data(), kp.size()),
         "load group: ", true},
        {"update of an unknown group",
         velmarin_mls_propose_update(a.handle, unknown.data(), unknown.size()),
         "load group: ", true},
    };
    for (auto& c : cases) {
        Failure f;
        take(c.result, &f);
        EXPECT_EQ(f.code, 1) << c.name;
        if (c.prefix)
            EXPECT_EQ(f.text.rfind(c.text, 0), 0u) << c.name << ": " << f.text;
        else
            EXPECT_EQ(f.text, c.text) << c.name;
    }
    // Also shows that a commit with nothing staged is allowed. It is aborted at once, and the 0 is
    // the epoch the group stays at.
    EXPECT_EQ(a.commit(pair).failure.text, "");  // nothing was staged there
    EXPECT_EQ(velmarin_mls_abort_commit(a.handle, pair.data(), pair.size()), 0);

    // Only the latest extension change is committed, after the additions.
    take(velmarin_mls_propose_add(a.handle, gid.data(), gid.size(), kp.data(), kp.size()));
    // Two changes are staged after the add. A later one replaces the one before it, and the add
    // staged earlier has to survive both.
    for (const char* title : {"One", "Two"}) {
        std::string e = group_json("alice", title);
        Failure f;
        take(velmarin_mls_propose_extensions(a.handle, gid.data(), gid.size(),
                                             reinterpret_cast<const uint8_t*>(e.data()), e.size()),
             &f);
        EXPECT_EQ(f.text, "");
    }
    Commit c = a.commit(gid);
    ASSERT_EQ(c.failure.text, "");
    // One commit carries the add and the new settings together, so the group moves by a single
    // epoch.
    EXPECT_EQ(c.added.size(), 1u);
    EXPECT_EQ(a.confirm(gid), 1);
    std::string now = text(take(velmarin_mls_group_extensions(a.handle, gid.data(), gid.size())));
    EXPECT_NE(now.find(R"("title":"Two")"), std::string::npos) << now;
}

// The application's answers, read by the lookup callbacks below.
std::array<uint8_t, 32> g_root_key{};
// Globals, because the library takes plain function pointers and these callbacks are handed names
// only, nothing that could carry a test's state.
int32_t g_root_answer = 0;
int32_t g_device_answer = 0;

// Fills the buffer whatever it answers, so that a case can offer a right key together with an
// answer that says not to use it.
int32_t root_lookup(const char*, uint8_t* out) {
    std::copy(g_root_key.begin(), g_root_key.end(), out);
    return g_root_answer;
}
int32_t device_lookup(const char*, const char*) {
    return g_device_answer;
}

// After the cutover, adding a member depends on two questions to the application: the account's
// published root key and the state of the device. The cases change one answer at a time.
TEST_F(Engines, LookupAnswersAfterTheCutover) {
    Device a("alice", 0x10, tmp.path), b("bob", 0x20, tmp.path);
    EXPECT_EQ(velmarin_mls_set_v2_cutover(a.handle), 0);
    EXPECT_EQ(velmarin_mls_set_root_key_lookup(a.handle, root_lookup), 0);
    EXPECT_EQ(velmarin_mls_set_revocation_lookup(a.handle, device_lookup), 0);
    // A null callback is refused and the one set before stays in place, as the cases below rely on
    // its answers.
    EXPECT_EQ(velmarin_mls_set_revocation_lookup(a.handle, nullptr), -1);
    g_root_key = b.account.root_public_key;
    // For the device, 1 lets it in, 0 means revoked and -1 means the state could not be learned.
    // The last two both stop the add but give different texts, and just the final row starts a
    // group.
    struct Case {
        int32_t root, device;
        const char* text;
    } cases[] = {
        // Any root answer but 1 is "unknown", whatever the buffer holds.
        {2, 1, "add member: published root key unavailable"},
        {1, 0, "add member: device revoked"},
        {1, -1, "add member: device revocation state unavailable"},
        {1, 1, ""},
    };
    for (const auto& c : cases) {
        g_root_answer = c.root;
        g_device_answer = c.device;
        // Read anew in each round. Bob never joins here, so his pool is unchanged and the refused
        // attempts cost him no package.
        Bytes kp = b.key_package();
        Started s = take(
            velmarin_mls_start_group_bound(a.handle, kp.data(), kp.size(), nullptr, 0, "alice"));
        EXPECT_EQ(s.failure.text, c.text) << c.root << "/" << c.device;
    }
}

}  // namespace

// The binding against a stub library with scripted answers (the shapes the
// real engine never returns) and against the build's real engine library.
#include "app/ffi/mls_bindings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mls_stub.h"
#include "toolkit/json/value.h"

namespace velmarin::ffi {
namespace {

Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Gives each test a fresh binding and one engine on the stub library. Tests steer the library by
// writing to script before a call, and read back from it what the library received or was
// answered.
class StubBinding : public ::testing::Test {
protected:
    void SetUp() override {
        // The script is opened from the same path as the binding, so both work on one loaded
        // library and its one set of variables.
        script = openStubScript(MLS_STUB_LIBRARY);
        ASSERT_NE(script, nullptr) << dlerror();
        b = std::make_unique<MlsBindings>(MLS_STUB_LIBRARY);
        engine = b->createEngineFromSeed("alice.test", "{}", Bytes(32, 1), Bytes(32, 2), "/tmp/x",
                                         Bytes(32, 3));
        // Creating the engine must already have returned its buffers; starting from zero means
        // that a later non-zero count comes from the test itself.
        ASSERT_EQ(script->live, 0);
    }
    void TearDown() override { EXPECT_EQ(script->live, 0) << "every buffer went back"; }

    // Scripts the error text and code for the calls that follow. Nothing here resets them, so one
    // call covers a whole loop of cases. snprintf cuts a text that is too long and still
    // terminates it.
    void fail(const char* message, int code) {
        std::snprintf(script->error_text, sizeof script->error_text, "%s", message);
        script->error_code = code;
    }

    // The exception a call throws, with its code.
    template <class F>
    MlsFfiException thrown(F f) {
        // An exception of another type is not caught here and fails the test by itself.
        try {
            f();
        } catch (const MlsFfiException& e) {
            return e;
        }
        // Records the failure without stopping, so a value must still be returned; the placeholder
        // then fails the caller's comparisons too.
        ADD_FAILURE() << "nothing thrown";
        return MlsFfiException("nothing thrown");
    }

    MlsStubScript* script = nullptr;
    std::unique_ptr<MlsBindings> b;
    uint64_t engine = 0;
};

TEST(MlsBindingLoading, MissingLibraryOrSymbolIsALoadError) {
    EXPECT_THROW(MlsBindings("libvelmarin_no_such_library.so"), MlsLoadError);
    try {
        MlsBindings partial(MLS_STUB_PARTIAL_LIBRARY);
        FAIL() << "a library without velmarin_mls_propose_update was accepted";
    } catch (const MlsLoadError& e) {
        // The error has to name the missing export, not merely report that loading failed.
        EXPECT_NE(std::string(e.what()).find("velmarin_mls_propose_update"), std::string::npos);
    }
}

TEST(MlsBindingLoading, RealLibraryOpensByItsBareName) {
    MlsBindings real;
    // The type of the exception is the proof: MlsFfiException comes from a call on a bound
    // library, whereas a failed load would have thrown MlsLoadError from the constructor.
    EXPECT_THROW(real.messageGroupId(bytesOf("junk")), MlsFfiException);
}

TEST_F(StubBinding, RecordFailuresCarryTextAndCodeAndFreeEverything) {
    fail("this message is older than the keys still on this device", 5);
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Bytes g = bytesOf("g");
    // One call for each kind of result the binding unpacks, since each kind has its own failure
    // path and its own buffers to return.
    const Case cases[] = {
        {"bytes", [&] { b->decrypt(engine, g, g); }},
        {"list", [&] { b->groupMembers(engine, g); }},
        {"commit", [&] { b->processCommit(engine, g, g); }},
        {"start group", [&] { b->startGroup(engine, g, g); }},
        {"sender list", [&] { b->decryptBoundWithSender(engine, g, g, "a"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = thrown(c.call);
        EXPECT_EQ(e.message(), "this message is older than the keys still on this device");
        EXPECT_EQ(e.code(), 5);
        // what() carries the class name as a prefix, while message() is the bare text.
        EXPECT_EQ(std::string(e.what()),
                  "MlsFfiException: this message is older than the keys still on this device");
        // Checked inside the loop so that a leak is pinned to its case; TearDown alone would only
        // show the sum.
        EXPECT_EQ(script->live, 0);
    }
}

TEST_F(StubBinding, EmptyInputsAndNullResultsAreEmpty) {
    b->encrypt(engine, Bytes{}, Bytes{});
    EXPECT_EQ(script->last_len, 0);
    // From here the stub answers with a null data pointer, which must read as an empty result and
    // not as an error.
    script->null_data = 1;
    EXPECT_TRUE(b->encrypt(engine, bytesOf("g"), bytesOf("p")).empty());
    EXPECT_EQ(b->groupRoster(engine, bytesOf("g")), "");
}

TEST_F(StubBinding, CommitResultsAreReadFieldByField) {
    struct Case {
        int32_t selfRemoved;
        int welcomeLen;
        bool expectSelfRemoved;
        bool expectWelcome;
    };
    for (const Case& c :
         {Case{2, 0, false, false}, Case{1, 3, true, true}, Case{0, 0, false, false}}) {
        SCOPED_TRACE(c.selfRemoved);
        script->self_removed = c.selfRemoved;
        script->welcome_len = c.welcomeLen;
        // Makes the member at index 1 null. Dropping it would move member2 to index 1 and leave a
        // size of 2.
        script->null_member_item = 1;
        MlsCommitOutcome out = b->commitPending(engine, bytesOf("g"));
        EXPECT_EQ(text(out.commit), "commit");
        EXPECT_EQ(out.selfRemoved, c.expectSelfRemoved);
        EXPECT_EQ(out.welcome.has_value(), c.expectWelcome);
        EXPECT_EQ(out.epoch, 7);
        ASSERT_EQ(out.members.size(), 3u);
        EXPECT_EQ(text(out.members[0]), "member0");
        EXPECT_TRUE(out.members[1].empty()) << "a null item keeps its place";
        EXPECT_EQ(out.added.size(), 1u);
        EXPECT_TRUE(out.removed.empty());
    }
}

TEST_F(StubBinding, DecryptWithSenderNeedsThreeItemsAndAFourByteIndex) {
    MlsDecrypted ok = b->decryptBoundWithSender(engine, bytesOf("g"), bytesOf("m"), "alice.test");
    EXPECT_EQ(text(ok.plaintext), "item0");
    EXPECT_EQ(ok.sender, (MlsMemberIdentity{"alice.test", "d1"}));
    // Each pair breaks the shape in one way: too few items, a third item of 3 bytes where 4 are
    // needed, and one item too many.
    for (auto [items, third] : {std::pair{2, 4}, std::pair{3, 3}, std::pair{4, 4}}) {
        script->list_items = items;
        script->third_len = third;
        auto e =
            thrown([&] { b->decryptBoundWithSender(engine, bytesOf("g"), bytesOf("m"), "a"); });
        EXPECT_EQ(e.message(), "decrypt_bound_with_sender returned an unexpected shape");
        // The library itself reported success here; the binding rejects the shape, so there is no
        // library code to carry.
        EXPECT_FALSE(e.code().has_value());
        EXPECT_EQ(script->live, 0);
    }
}

TEST_F(StubBinding, IntegerResultsBecomeWordedFailuresWithoutCode) {
    struct Case {
        int64_t answer;
        std::function<void()> call;
        const char* message;
    };
    const Bytes g = bytesOf("g");
    // The same number is worded by the call it came from: -2 is a missing group for confirmCommit,
    // a storage error for keyPackagePoolCount and absent framing for messageEpoch. A number
    // without wording, such as -5, is printed as it is.
    const Case cases[] = {
        {-1, [&] { b->confirmCommit(engine, g); }, "confirmCommit failed: invalid handle"},
        {-2, [&] { b->confirmCommit(engine, g); }, "confirmCommit failed: no such group"},
        {-5, [&] { b->abortCommit(engine, g); }, "abortCommit failed: -5"},
        {-2, [&] { b->groupEpoch(engine, g); }, "groupEpoch failed: no such group"},
        {-1, [&] { b->keyPackagePoolCount(engine); }, "invalid handle"},
        {-2, [&] { b->keyPackagePoolCount(engine); }, "key package storage error"},
        {-7, [&] { b->keyPackagePoolCount(engine); }, "keyPackagePoolCount failed: -7"},
        {-2, [&] { b->messageEpoch(g); }, "messageEpoch failed: no epoch in the framing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        script->int64_answer = c.answer;
        auto e = thrown(c.call);
        EXPECT_EQ(e.message(), c.message);
        EXPECT_FALSE(e.code().has_value());
    }
    // Zero is a valid epoch, so only negative answers may count as failures.
    script->int64_answer = 0;
    EXPECT_EQ(b->groupEpoch(engine, g), 0);
}

TEST_F(StubBinding, StatusesOfSettings) {
    struct Case {
        int32_t status;
        const char* message;
    };
    // -3 has its own wording; the other non-zero statuses, even the positive 5, read as an invalid
    // handle.
    for (const Case& c : {Case{-3, "setV2Cutover failed: the library caught a panic"},
                          Case{-1, "setV2Cutover failed: invalid handle"},
                          Case{5, "setV2Cutover failed: invalid handle"}}) {
        script->status = c.status;
        EXPECT_EQ(thrown([&] { b->setV2Cutover(engine); }).message(), c.message);
    }
    script->status = -3;
    EXPECT_EQ(thrown([&] { b->isV2Cutover(engine); }).message(),
              "isV2Cutover failed: the library caught a panic");
    EXPECT_EQ(thrown([&] { b->setRootKeyLookup(engine, {}); }).message(),
              "setRootKeyLookup failed: the library caught a panic");
    // With the status back at 0 the flag itself is read: false before setV2Cutover and true after
    // it.
    script->status = 0;
    EXPECT_FALSE(b->isV2Cutover(engine));
    b->setV2Cutover(engine);
    EXPECT_TRUE(b->isV2Cutover(engine));
}

TEST_F(StubBinding, LookupsAnswerForTheEngineInCall) {
    const uint64_t other = b->createEngineFromSeed("bob.test", "{}", Bytes(32, 1), Bytes(32, 2),
                                                   "/tmp/y", Bytes(32, 3));
    b->setRootKeyLookup(engine, [](const std::string& s) -> std::optional<Bytes> {
        if (s == "peer.test") return Bytes(32, 0xA1);
        return std::nullopt;
    });
    b->setRootKeyLookup(other,
                        [](const std::string&) { return std::optional<Bytes>(Bytes(32, 0xB2)); });
    // Names the subject the stub asks about during the calls below, which is what makes the
    // registered look-ups run.
    std::snprintf(script->ask_subject, sizeof script->ask_subject, "peer.test");

    // Two engines with different keys show that the answer is chosen by the engine in the call:
    // the first yields 0xA1, the other 0xB2, although the look-up for other was registered last.
    b->encrypt(engine, bytesOf("g"), bytesOf("p"));
    EXPECT_EQ(script->root_answer, 1);
    EXPECT_EQ(script->root_key[0], 0xA1);
    b->encrypt(other, bytesOf("g"), bytesOf("p"));
    EXPECT_EQ(script->root_key[0], 0xB2);

    struct Case {
        const char* name;
        RootKeyLookup lookup;
        int32_t expected;
    };
    // Only a key of exactly 32 bytes is answered with 1. An exception must end inside the binding,
    // since it cannot pass through the library's C frames, and counts as no key. The valid case
    // stays last because the check after the loop relies on its look-up still being registered.
    const Case cases[] = {
        {"31 bytes", [](const std::string&) { return std::optional<Bytes>(Bytes(31, 1)); }, 0},
        {"none", [](const std::string&) { return std::optional<Bytes>(); }, 0},
        {"throws",
         [](const std::string&) -> std::optional<Bytes> { throw std::runtime_error("boom"); }, 0},
        {"32 bytes", [](const std::string&) { return std::optional<Bytes>(Bytes(32, 9)); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b->setRootKeyLookup(engine, c.lookup);
        b->decrypt(engine, bytesOf("g"), bytesOf("m"));
        EXPECT_EQ(script->root_answer, c.expected);
    }
    // A registration the library refuses keeps the earlier look-up.
    script->status = -3;
    EXPECT_THROW(
        b->setRootKeyLookup(engine, [](const std::string&) { return std::optional<Bytes>(); }),
        MlsFfiException);
    script->status = 0;
    b->decrypt(engine, bytesOf("g"), bytesOf("m"));
    // The refused look-up returns no key and would have given 0, so 1 shows that the earlier one
    // still answers.
    EXPECT_EQ(script->root_answer, 1);
}

TEST_F(StubBinding, RevocationAnswersAndTheirFallback) {
    std::snprintf(script->ask_subject, sizeof script->ask_subject, "peer.test");
    std::snprintf(script->ask_device, sizeof script->ask_device, "d7");
    struct Case {
        const char* name;
        RevocationLookup lookup;
        int32_t expected;
    };
    // Three answers are kept apart: 1 for active, 0 for revoked and -1 for unknown. A throwing
    // look-up gives -1, so a failure is never reported as a revocation. The first case also checks
    // the device argument, since anything but d7 would turn its answer into 0.
    const Case cases[] = {
        {"active",
         [](const std::string&, const std::string& d) { return std::optional(d == "d7"); }, 1},
        {"revoked", [](const std::string&, const std::string&) { return std::optional(false); }, 0},
        {"unknown", [](const std::string&, const std::string&) { return std::optional<bool>(); },
         -1},
        {"throws",
         [](const std::string&, const std::string&) -> std::optional<bool> {
             throw std::runtime_error("boom");
         },
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b->setRevocationLookup(engine, c.lookup);
        b->processWelcome(engine, bytesOf("w"));
        EXPECT_EQ(script->revocation_answer, c.expected);
    }
}

TEST_F(StubBinding, DestroyDropsTheLookupsAndCallsTheLibraryOnce) {
    b->setRootKeyLookup(engine,
                        [](const std::string&) { return std::optional<Bytes>(Bytes(32, 1)); });
    b->destroyEngine(engine);
    EXPECT_EQ(script->destroy_calls, 1);
    // An engine without look-ups must be destroyed just the same, which raises the count from 1 to
    // 2.
    const uint64_t bare =
        b->createEngineFromSeed("c.test", "{}", Bytes(32, 1), Bytes(32, 2), "/t", Bytes(32, 3));
    EXPECT_NE(bare, engine);
    b->destroyEngine(bare);
    EXPECT_EQ(script->destroy_calls, 2);
    auto e = thrown([&] { b->encrypt(engine, bytesOf("g"), bytesOf("p")); });
    EXPECT_EQ(e.message(), "invalid handle");
    EXPECT_EQ(e.code(), 3);
}

TEST_F(StubBinding, MintPassesWholeUtcSecondsAndReturnsTheText) {
    // 1767225600999 ms is 1767225600 s and 999 ms; the fraction is dropped, not rounded up to
    // 1767225601.
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600999));
    EXPECT_EQ(b->mintAgentDelegation("a.test", "d", "label", Bytes(32, 1), "h", at, Bytes(32, 2)),
              "{\"kind\":\"agent\"}");
    EXPECT_EQ(script->last_issued_at, 1767225600u);
    EXPECT_EQ(script->last_len, 32);
}

TEST_F(StubBinding, TextArgumentsWithANulCharacterAreRefused) {
    // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
    // end after a. As a C string the library would see only that first part, so the binding throws
    // instead.
    EXPECT_THROW(b->encryptBound(engine, bytesOf("g"), bytesOf("p"), std::string("a\0b", 3)),
                 MlsFfiException);
}

TEST(MlsMemberIdentity, SplitsAtTheFirstSeparator) {
    struct Case {
        std::string bytes;
        MlsMemberIdentity expected;
        std::string shown;
    };
    // The literals are split after \x1F because a hex escape takes in every hex digit that
    // follows, so the d of d1 would become part of it. Only the first separator divides: the rest,
    // further separators included, is the second part. A trailing separator gives an empty second
    // part, which differs from none.
    const Case cases[] = {
        {"alice.test", {"alice.test", std::nullopt}, "alice.test"},
        {"alice.test\x1F"
         "d1",
         {"alice.test", "d1"},
         "alice.test/d1"},
        {"alice.test\x1F"
         "p9\x1F"
         "d1",
         {"alice.test",
          "p9\x1F"
          "d1"},
         "alice.test/p9\x1F"
         "d1"},
        {"alice.test\x1F", {"alice.test", ""}, "alice.test/"},
    };
    for (const auto& c : cases) {
        auto id = MlsMemberIdentity::parse(crypto::asBytes(c.bytes));
        EXPECT_EQ(id, c.expected);
        EXPECT_EQ(id.toString(), c.shown);
    }
    // Both parts must be valid UTF-8: 0xC3 opens a sequence that never continues, and 0xFF cannot
    // occur at all. The second input puts the bad byte after the separator.
    EXPECT_THROW(MlsMemberIdentity::parse(crypto::asBytes("a\xC3")), jsonkit::FormatError);
    EXPECT_THROW(MlsMemberIdentity::parse(crypto::asBytes("a\x1F\xFF")), jsonkit::FormatError);
}

TEST(MlsBindingRealLibrary, DestroyedHandlesAreInvalid) {
    MlsBindings real;
    // Handles are never reused, so one far ahead names no engine.
    const uint64_t gone = 1u << 30;
    // Destroying an unknown handle must pass quietly; an exception here would fail the test.
    real.destroyEngine(gone);
    try {
        real.encrypt(gone, Bytes(32, 1), Bytes{});
        FAIL();
    } catch (const MlsFfiException& e) {
        EXPECT_EQ(e.message(), "invalid handle");
        // encrypt reports through an error record, so it has a code; groupEpoch below returns a
        // bare integer, and its text is worded by the binding.
        EXPECT_EQ(e.code(), 3);
    }
    try {
        real.groupEpoch(gone, Bytes(32, 1));
        FAIL();
    } catch (const MlsFfiException& e) {
        EXPECT_EQ(e.message(), "groupEpoch failed: invalid handle");
    }
    try {
        real.setV2Cutover(gone);
        FAIL();
    } catch (const MlsFfiException& e) {
        EXPECT_EQ(e.message(), "setV2Cutover failed: invalid handle");
    }
    EXPECT_THROW(real.setRootKeyLookup(gone, {}), MlsFfiException);
}

}  // namespace
}  // namespace velmarin::ffi

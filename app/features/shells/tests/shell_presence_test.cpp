// The presence signer over its channel, the desktop's key behind it, and
// dictation with no native side.
#include <gtest/gtest.h>

#include "app/features/shells/presence/dictation.h"
#include "app/features/shells/presence/presence_signer.h"
#include "app/platform/shell_presence_handler.h"
#include "crypto_core/encoding.h"
#include "crypto_core/p256.h"
#include "toolkit/async/microtask.h"
#include "toolkit/json/value.h"
#include "toolkit/keyring/key_value_store.h"

using namespace velmarin;
using namespace velmarin::shells;
using platform::PresenceVerdict;
using Op = keyring::MemoryKeyValueStore::Op;

namespace {

// A channel whose one answer the test gives.
struct ScriptedChannel {
    channels::Channels channels;
    // Set through reply() or fail() before the first call: a std::function left empty throws
    // std::bad_function_call when the handler runs it.
    std::function<async::Future<channels::Value>(const std::string&, const channels::Value&)>
        answer;
    std::vector<std::pair<std::string, channels::Value>> calls;
    // The handler captures this, so the object must stay where it was built for as long as its
    // channel is used. A call is recorded before it is answered, so calls.back() also shows calls
    // that end in an error.
    ScriptedChannel() {
        channels.setMethodHandler(kShellPresenceChannel,
                                  [this](const std::string& m, const channels::Value& a) {
                                      calls.emplace_back(m, a);
                                      return answer(m, a);
                                  });
    }
    void reply(channels::Value v) {
        answer = [v](const std::string&, const channels::Value&) {
            return async::Future<channels::Value>::ready(v);
        };
    }
    void fail(const std::string& code) {
        answer = [code](const std::string&, const channels::Value&) {
            return async::Future<channels::Value>::failedWith(
                channels::PlatformException(code, "x"));
        };
    }
};

// E is named by the caller and T is deduced from the future. An exception of another type is not
// caught here and fails the test, so comparing the returned code checks the exception's type as
// well.
template <class E, class T>
std::string codeOf(async::Future<T> f) {
    try {
        async::waitFor(f);
    } catch (const E& e) {
        return e.code();
    }
    return "<none>";
}

TEST(PlatformPresenceSignerTest, RepliesAndErrorsMapToTheirExceptions) {
    ScriptedChannel ch;
    PlatformPresenceSigner signer(ch.channels);
    ch.reply(channels::ValueMap{{"publicKey", channels::Bytes{4, 9}}, {"strongBox", true}});
    EXPECT_EQ(async::waitFor(signer.ensureKey("enrollment.e1")).publicKey, (Bytes{4, 9}));
    EXPECT_EQ(ch.calls.back().first, "ensureKey");
    EXPECT_EQ(ch.calls.back().second,
              channels::Value(channels::ValueMap{{"scope", "enrollment.e1"}}));
    // A null answer means different things to the two methods: here no key came back, so the
    // signer reports unavailable, while for sign below it counts as a cancel.
    ch.reply(channels::Value());
    EXPECT_EQ(codeOf<PresenceUnavailable>(signer.ensureKey("s")), "no answer");
    ch.fail("locked");
    EXPECT_EQ(codeOf<PresenceUnavailable>(signer.ensureKey("s")), "locked");
    // A field of the wrong type is not turned into a presence exception; the TypeError from
    // reading it reaches the caller.
    ch.reply(channels::ValueMap{{"publicKey", "text"}});
    EXPECT_THROW(async::waitFor(signer.ensureKey("s")), jsonkit::TypeError);

    ch.reply(channels::Bytes{1, 2, 3});
    EXPECT_EQ(async::waitFor(signer.sign("s", {7}, {"Title", "Sub"})), (Bytes{1, 2, 3}));
    EXPECT_EQ(ch.calls.back().second,
              channels::Value(channels::ValueMap{{"scope", "s"},
                                                 {"message", channels::Bytes{7}},
                                                 {"title", "Title"},
                                                 {"subtitle", "Sub"}}));
    ch.reply(channels::Value());
    EXPECT_EQ(codeOf<PresenceCancelled>(signer.sign("s", {}, {})), "cancelled");
    // These two codes become PresenceCancelled with the code kept, so callers can tell them apart;
    // "lockout" below goes to PresenceUnavailable, as "locked" did for ensureKey.
    for (const char* code : {"cancelled", "failed"}) {
        ch.fail(code);
        EXPECT_EQ(codeOf<PresenceCancelled>(signer.sign("s", {}, {})), code);
    }
    ch.fail("lockout");
    EXPECT_EQ(codeOf<PresenceUnavailable>(signer.sign("s", {}, {})), "lockout");
    EXPECT_STREQ(PresenceCancelled("failed").what(), "PresenceCancelled(failed)");
    EXPECT_STREQ(PresenceUnavailable("x").what(), "PresenceUnavailable(x)");

    // With no handler installed the signer lets MissingPluginException through unmapped, which
    // keeps a missing native side apart from a refusal.
    channels::Channels none;
    PlatformPresenceSigner nobody(none);
    EXPECT_THROW(async::waitFor(nobody.sign("s", {}, {})), channels::MissingPluginException);
    EXPECT_THROW(async::waitFor(nobody.ensureKey("s")), channels::MissingPluginException);
}

TEST(ShellPresenceHandlerTest, OneKeyPerScopeSignsOnlyWhenPresenceIsConfirmed) {
    auto store = std::make_shared<keyring::MemoryKeyValueStore>();
    // The verifier below captures verdict by reference, so assigning it later in the test changes
    // the answer for the next signature without installing a new handler.
    PresenceVerdict verdict = PresenceVerdict::verified;
    std::vector<std::string> asked;
    channels::Channels ch;
    platform::installShellPresenceHandler(
        ch, std::make_shared<platform::ShellPresenceHandler>(
                store, [&](std::string title, std::string subtitle) {
                    asked.push_back(title + "|" + subtitle);
                    return async::Future<PresenceVerdict>::ready(verdict);
                }));
    PlatformPresenceSigner signer(ch);

    // Two first calls at once make one key.
    auto first = signer.ensureKey("enrollment.e1");
    // Started before the first is waited on. The equal keys and the single write counted below
    // show that both calls share one generated key.
    auto second = signer.ensureKey("enrollment.e1");
    const Bytes key = async::waitFor(first).publicKey;
    EXPECT_EQ(async::waitFor(second).publicKey, key);
    // An uncompressed P-256 point: the byte 0x04, then 32 bytes each for x and y, so 1 + 32 + 32 =
    // 65.
    ASSERT_EQ(key.size(), 65u);
    EXPECT_EQ(key[0], 0x04);
    EXPECT_NE(async::waitFor(signer.ensureKey("enrollment.e2")).publicKey, key);
    EXPECT_EQ(store->calls(Op::write, "shell_presence_key.enrollment.e1"), 1);

    const Bytes statement = {1, 2, 3, 4};
    const Bytes sig = async::waitFor(signer.sign("enrollment.e1", statement, {"Unlock", "studio"}));
    // Checked against the key that ensureKey returned, which proves that sign uses the stored
    // private half and signs the statement's bytes unchanged.
    EXPECT_TRUE(crypto::p256VerifyDer(key, statement, sig));
    // One entry after three ensureKey calls and one sign: making or fetching a key asks nobody,
    // signing asks once.
    EXPECT_EQ(asked, std::vector<std::string>{"Unlock|studio"});

    verdict = PresenceVerdict::cancelled;
    EXPECT_EQ(codeOf<PresenceCancelled>(signer.sign("enrollment.e1", statement, {})), "cancelled");
    verdict = PresenceVerdict::failed;
    EXPECT_EQ(codeOf<PresenceCancelled>(signer.sign("enrollment.e1", statement, {})), "failed");
    verdict = PresenceVerdict::unavailable;
    EXPECT_EQ(codeOf<PresenceUnavailable>(signer.sign("enrollment.e1", statement, {})),
              "unavailable");
    // Nothing to sign with in a scope that never made a key.
    verdict = PresenceVerdict::verified;
    // Presence is confirmed again at this point, so the refusal can only come from the scope
    // having no key; sign does not make one by itself.
    EXPECT_EQ(codeOf<PresenceUnavailable>(signer.sign("enrollment.e9", statement, {})),
              "unavailable");

    // A damaged key is made anew; a keyring that refuses is "unavailable".
    store->put("shell_presence_key.enrollment.e1", "garbage");
    EXPECT_NE(async::waitFor(signer.ensureKey("enrollment.e1")).publicKey, key);
    store->failOn(Op::read, "shell_presence_key.enrollment.e3");
    EXPECT_EQ(codeOf<PresenceUnavailable>(signer.ensureKey("enrollment.e3")), "unavailable");
    EXPECT_EQ(codeOf<PresenceUnavailable>(signer.sign("enrollment.e3", statement, {})),
              "unavailable");
    // Reading finds nothing and saving fails. The key just made is not handed out, since a later
    // sign could not find it again.
    store->failOn(Op::write, "shell_presence_key.enrollment.e4");
    EXPECT_EQ(codeOf<PresenceUnavailable>(signer.ensureKey("enrollment.e4")), "unavailable");
    EXPECT_THROW(async::waitFor(ch.invokeMethod(kShellPresenceChannel, "wipe")),
                 channels::MissingPluginException);
    EXPECT_THROW(async::waitFor(ch.invokeMethod(kShellPresenceChannel, "ensureKey")),
                 channels::PlatformException);
}

TEST(ShellPresenceVerifiers, PolkitAnswersAndTheFallback) {
    using platform::verdictOfPolkit;
    EXPECT_EQ(verdictOfPolkit(true, false, {}), PresenceVerdict::verified);
    EXPECT_EQ(verdictOfPolkit(false, false, {{"polkit.dismissed", "true"}}),
              PresenceVerdict::cancelled);
    EXPECT_EQ(verdictOfPolkit(false, true, {}), PresenceVerdict::unavailable);  // no agent
    EXPECT_EQ(verdictOfPolkit(false, false, {}), PresenceVerdict::failed);

    int fallbacks = 0;
    auto verifier = [](PresenceVerdict v) {
        return [v](std::string, std::string) { return async::Future<PresenceVerdict>::ready(v); };
    };
    // Answers verified, so if the chain wrongly asked it after a cancel or a failure, the result
    // would change as well as the count.
    auto counting = [&](std::string, std::string) {
        ++fallbacks;
        return async::Future<PresenceVerdict>::ready(PresenceVerdict::verified);
    };
    // Only an unavailable first verifier passes the question on. A cancel or a failure is an
    // answer and stands: {cancelled, cancelled, 0} expects no fallback call.
    for (auto [first, expected, asks] :
         std::vector<std::tuple<PresenceVerdict, PresenceVerdict, int>>{
             {PresenceVerdict::unavailable, PresenceVerdict::verified, 1},
             {PresenceVerdict::cancelled, PresenceVerdict::cancelled, 0},
             {PresenceVerdict::failed, PresenceVerdict::failed, 0},
             {PresenceVerdict::verified, PresenceVerdict::verified, 0}}) {
        fallbacks = 0;
        auto chain = platform::chainVerifiers(verifier(first), counting);
        EXPECT_EQ(async::waitFor(chain("t", "s")), expected);
        EXPECT_EQ(fallbacks, asks);
    }
}

TEST(PlatformDictationTest, NoNativeSideMeansNothingAndNoError) {
    channels::Channels none;
    PlatformDictation dictation(none);
    EXPECT_FALSE(dictation.available());
    // Where the signer passes the missing handler on as an exception, dictation turns it into a
    // quiet result: no permission, no text, and a stop that does nothing.
    EXPECT_FALSE(async::waitFor(dictation.permission()));
    EXPECT_EQ(async::waitFor(dictation.listen("de")), std::nullopt);
    EXPECT_NO_THROW(async::waitFor(dictation.stop()));

    channels::Channels ch;
    ch.setMethodHandler(kShellDictationChannel, [](const std::string& m, const channels::Value& a) {
        if (m == "permission") return async::Future<channels::Value>::ready(true);
        // Sends the language back as the recognised text, so the result of listen shows that the
        // argument crossed the channel.
        if (m == "listen") return async::Future<channels::Value>::ready(*a.find("language"));
        return async::Future<channels::Value>::ready(channels::Value());
    });
    PlatformDictation answered(ch);
    EXPECT_TRUE(async::waitFor(answered.permission()));
    EXPECT_EQ(async::waitFor(answered.listen("de-DE")), "de-DE");
}

}  // namespace

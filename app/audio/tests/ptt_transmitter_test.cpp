// The transmitter, the radio session and the push-to-talk entries over the
// real chat state and server-held repository, the loopback host's floor
// and conversations, the in-memory microphone and the real libopus.
#include <gtest/gtest.h>

#include <cmath>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/audio/gst_audio.h"
#include "app/audio/memory_audio.h"
#include "app/audio/ptt_providers.h"
#include "app/audio/tests/ptt_signed_in.h"
#include "app/profiles/profile_registry.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/tests/chat_world.h"
#include "test_support/loopback_ptt.h"
#include "toolkit/json/base64.h"

namespace velmarin::audio {
namespace {

using namespace std::chrono_literals;
using providers::testing::ChatWorld;
using Reason = PttFloorLostReason;

using audio::testing::SignedIn;

std::vector<int16_t> tone(std::size_t n, double amplitude) {
    std::vector<int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 250 * i / 16000.0));
    return out;
}

// Joins the chat world to the push-to-talk entries. `signIn` builds the container, `transmitter`
// fetches a conversation's entry, `speak` feeds its microphone, and `sentBlocks` and `releases`
// show what reached the host.
struct PttWorld : ChatWorld {
    test::PttFloorFake& floor = test::installPttFloor(host);
    // One for each recorder made, in order of creation, so `mics.back()` is the newest one and not
    // that of a particular conversation.
    std::vector<std::shared_ptr<MemoryPcmRecorder>> mics;
    std::shared_ptr<MemoryPlaybackEngine> engine = std::make_shared<MemoryPlaybackEngine>();
    std::vector<std::string> lines;  // "<logger>: <message>" of the ptt loggers
    uint64_t logId = log::subscribe([this](const log::LogRecord& r) {
        if (r.loggerName.rfind("ptt.", 0) == 0) lines.push_back(r.loggerName + ": " + r.message);
    });
    // Listeners that keep the watched entries in use. They belong to the current container and
    // must be cleared before it is replaced.
    std::vector<state::ProviderSubscription> held;
    std::optional<std::string> gstSource;  // a GStreamer microphone in place of memory

    // Runs once all members are set up, which matters because the overrides capture `this` and the
    // engine.
    PttWorld() { signIn(true); }
    ~PttWorld() override {
        held.clear();
        log::unsubscribe(logId);
    }

    // Builds a fresh container and may be called again in mid-test. Transmitters and other entries
    // fetched earlier belong to the old container, so fetch them anew afterwards.
    void signIn(bool signedIn) {
        held.clear();
        auto list = overrides();
        list.push_back(pttPlatformRecorderProvider.overrideWithValue(
            std::function<std::shared_ptr<PcmRecorder>()>([this] {
                // Looked up when a recorder is made, not at sign-in, so `gstSource` has to be set
                // before the entry that needs it is read.
                if (gstSource) return makeGstRecorder(*gstSource);
                mics.push_back(std::make_shared<MemoryPcmRecorder>());
                // The cast gives both returns the same type, which a lambda without a declared
                // return type requires.
                return std::static_pointer_cast<PcmRecorder>(mics.back());
            })));
        list.push_back(pttPlaybackEngineProvider.overrideWithValue(
            std::static_pointer_cast<PlaybackEngine>(engine)));
        if (signedIn)
            list.push_back(providers::chatPairingProvider.overrideWith(
                [url = host.baseUrl(), store = stores.keyring](state::Ref&) {
                    return std::make_shared<SignedIn>(url, store);
                }));
        // The old container goes first, so that its entries and those of the new one are never
        // alive together over the same engine and stores.
        container.reset();
        container = std::make_unique<state::ProviderContainer>(list);
        held.push_back(
            container->listen(providers::chatPairingProvider, [](const auto*, const auto&) {}));
        // Waits for the pairing to load, so a test does not read entries that depend on it too
        // early.
        settle(container->read(providers::chatPairingProvider.future()));
    }

    template <class P>
    auto watched(const P& p) {
        // Listens before reading, so the entry already has a listener when its value is handed out
        // and keeps it until the next sign-in or the end of the test.
        held.push_back(container->listen(p, [](const auto*, const auto&) {}));
        return container->read(p);
    }
    std::shared_ptr<PttTransmitter> transmitter(const std::string& id = "c1") {
        // The floor is watched as well, so it stays in use for as long as the transmitter does.
        watched(pttFloorProvider(id));
        auto t = watched(pttTransmitterProvider(id));
        EXPECT_NE(t, nullptr);
        return t;
    }
    template <class T>
    T settle(async::Future<T> f) {
        // Turns the loop until the future is ready, since the loopback host's answers arrive
        // through it; waitFor then gives the value or throws the stored error.
        until([&] { return f.isReady(); }, "settled");
        return async::waitFor(f);
    }
    void speak(std::size_t samples, double amplitude = 6000) {
        // Chunks of 1000 bytes do not line up with 640-byte frames, so the recorder's joining of
        // chunks is exercised here too. A microphone must already have been made.
        for (auto& c : MemoryPcmRecorder::chunksOf(tone(samples, amplitude), 1000))
            mics.back()->push(c);
        async::runUntilIdle();
    }
    std::vector<jsonkit::Value> sentBlocks(const std::string& id = "c1") {
        std::vector<jsonkit::Value> out;
        // Flattens the messages into one list of blocks, so a size of 1 rules out a second message
        // with a block as well as a second block.
        for (const auto& m : fake.messages[id])
            for (const auto& b : m["blocks"])
                out.push_back(b);
        return out;
    }
    std::size_t releases() {
        // Counts over all conversations and adds up through a test until the requests are cleared.
        return host.requests("POST", "/v1/chat/conversations/:id/ptt/release").size();
    }
};

TEST_F(PttWorld, KeyedBurstPostsOneAudioBurstBlock) {
    auto tx = transmitter();
    EXPECT_TRUE(settle(tx->keyDown(PttPriority::emergency)));
    EXPECT_TRUE(settle(tx->keyDown(PttPriority::emergency)));  // already keyed
    // The second key down was answered without asking the host again.
    EXPECT_EQ(floor.granted, 1);
    // 75 frames of 320 samples, 1500 ms in all.
    speak(75 * 320);
    PttTransmission result = settle(tx->keyUp(false));
    EXPECT_EQ(result, PttTransmission(PttTransmitted{}));
    EXPECT_EQ(releases(), 1u);
    auto blocks = sentBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    const auto& b = blocks[0];
    EXPECT_EQ(b["type"], "audio_burst");
    // The priority given at key down was emergency; it does not carry over into the block.
    EXPECT_EQ(b["priority"], "routine");
    EXPECT_EQ(b["duration_ms"], 1500);
    ASSERT_TRUE(b["envelope"].is_string());
    // 64 envelope bytes in base64: 22 groups of 4 characters, the last one padded.
    EXPECT_EQ(b["envelope"].get<std::string>().size(), 88u);
    EXPECT_FALSE(b.contains("transcript"));
    auto bytes = jsonkit::base64DecodeAnyAlphabet(b["opus"].get<std::string>());
    ASSERT_TRUE(bytes);
    PttBurst burst = PttBurst::fromBytes(*bytes);
    EXPECT_EQ(burst.frames.size(), 75u);
    auto pcm = burst.toPcm();
    EXPECT_EQ(pcm.size() * pcm[0].size(), 75u * 320);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ptt.sink: send: 1500ms burst -> repository"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ptt.sink: send: accepted as m1 in 0ms"),
              lines.end());
}

TEST_F(PttWorld, RefusedAndCutOff) {
    auto tx = transmitter();
    // Key up with no key down before it is answered as refused, not with an exception.
    EXPECT_EQ(settle(tx->keyUp(false)), PttTransmission(PttRefused{Reason::busy}));
    // Each queued reply answers one request. A refused key down completes with false, and the next
    // key up gives the reason: 409 becomes busy, 500 a transport error.
    floor.keyReplies.push_back(test::Reply::status(409));
    EXPECT_FALSE(settle(tx->keyDown(PttPriority::routine)));
    EXPECT_EQ(settle(tx->keyUp(false)), PttTransmission(PttRefused{Reason::busy}));
    floor.keyReplies.push_back(test::Reply::status(500));
    EXPECT_FALSE(settle(tx->keyDown(PttPriority::routine)));
    EXPECT_EQ(settle(tx->keyUp(false)), PttTransmission(PttRefused{Reason::transportError}));

    // A refused renewal closes the microphone at once; key up reports it.
    ASSERT_TRUE(settle(tx->keyDown(PttPriority::routine)));
    // Ten whole frames are recorded, so the empty result below is not for lack of sound.
    speak(3200);
    floor.renewReplies.push_back(test::Reply::status(403));
    // Far enough for the next renewal to fall due and meet the 403 queued above.
    clock->advance(400ms);
    until([&] { return !mics.back()->running(); }, "microphone closed");
    EXPECT_EQ(settle(tx->keyUp(false)), PttTransmission(PttCutOff{Reason::preempted}));
    EXPECT_TRUE(sentBlocks().empty());
    // The floor was already lost, so there is nothing to release. Unlike an interrupted burst, a
    // preempted one is not kept for a resend either.
    EXPECT_EQ(releases(), 0u);
    EXPECT_FALSE(tx->pendingResend());
}

TEST_F(PttWorld, InterruptedBurstWaitsForResend) {
    auto tx = transmitter();
    ASSERT_TRUE(settle(tx->keyDown(PttPriority::routine)));
    speak(10 * 320);
    // True marks the key up as an interruption: the burst is kept and not sent, even though the
    // floor was still held.
    EXPECT_EQ(settle(tx->keyUp(true)), PttTransmission(PttCutOff{Reason::interrupted}));
    EXPECT_TRUE(sentBlocks().empty());
    ASSERT_TRUE(tx->pendingResend());
    EXPECT_EQ(tx->pendingResend()->durationMs, 200);
    // Copied, because a successful resend clears the pending burst while the call still needs its
    // data.
    auto pending = *tx->pendingResend();
    EXPECT_EQ(settle(tx->resend(pending.burst, pending.durationMs)), "m1");
    EXPECT_FALSE(tx->pendingResend());
    auto blocks = sentBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]["duration_ms"], 200);
    // A resend is given just the burst and its duration, so its block has no envelope.
    EXPECT_FALSE(blocks[0].contains("envelope"));
}

TEST_F(PttWorld, NothingCapturedAndFailures) {
    auto tx = transmitter();
    ASSERT_TRUE(settle(tx->keyDown(PttPriority::routine)));
    speak(300);  // less than one frame
    EXPECT_EQ(settle(tx->keyUp(false)), PttTransmission(PttNothingCaptured{}));

    // The microphone refuses: the floor goes back and the error reaches us.
    mics.back()->permitted = false;
    auto down = tx->keyDown(PttPriority::routine);
    until([&] { return down.isReady(); }, "key down");
    EXPECT_THROW(async::waitFor(down), PttCaptureException);
    // One release from the key up above and one from this failed key down. The floor is taken
    // before the microphone opens, so a microphone that refuses must give it back.
    EXPECT_EQ(releases(), 2u);
    EXPECT_FALSE(tx->keyed());
    mics.back()->permitted = true;

    // The source fails mid-transmission.
    ASSERT_TRUE(settle(tx->keyDown(PttPriority::routine)));
    mics.back()->fail("unplugged");
    async::runUntilIdle();
    auto up = tx->keyUp(false);
    until([&] { return up.isReady(); }, "key up");
    try {
        async::waitFor(up);
        FAIL();
    } catch (const PttCaptureException& e) {
        EXPECT_STREQ(e.what(), "PttCaptureException: capture failed mid-transmission: unplugged");
    }
    // The floor is released even though key up throws.
    EXPECT_EQ(releases(), 3u);

    // The host refuses the message: the burst waits for a resend.
    host.on("POST", "/v1/chat/conversations/:id/messages",
            [](const test::HandlerRequest&) { return test::Reply::status(500); });
    // The new handler stays for the rest of the test, so this burst is recorded normally and fails
    // just at the send.
    ASSERT_TRUE(settle(tx->keyDown(PttPriority::routine)));
    speak(5 * 320);
    auto failing = tx->keyUp(false);
    until([&] { return failing.isReady(); }, "key up");
    EXPECT_ANY_THROW(async::waitFor(failing));
    // The error reaches the caller, but the burst is kept first: 5 frames, 100 ms.
    ASSERT_TRUE(tx->pendingResend());
    EXPECT_EQ(tx->pendingResend()->durationMs, 100);
}

TEST_F(PttWorld, SessionNotices) {
    auto sessions = container->read(pttSessionProvider.notifier());
    l10n::AppLocalizations en(l10n::Language::en), de(l10n::Language::de);
    settle(sessions->start("c1", en.pttSessionStarted()));
    EXPECT_EQ(container->read(pttSessionProvider), (PttSessions{"c1"}));
    ASSERT_EQ(fake.messages["c1"].size(), 1u);
    const auto& posted = fake.messages["c1"][0];
    EXPECT_EQ(posted["role"], "system");
    EXPECT_EQ(posted["blocks"][0]["type"], "system");
    EXPECT_EQ(posted["blocks"][0]["text"], "Radio session started. Hold the key to talk.");

    // From here on the host refuses messages, so the closing notice cannot be posted.
    host.on("POST", "/v1/chat/conversations/:id/messages",
            [](const test::HandlerRequest&) { return test::Reply::status(500); });
    // Stopping still completes and closes the session; the failed notice is logged and not thrown.
    settle(sessions->stop("c1", en.pttSessionEnded()));
    EXPECT_TRUE(container->read(pttSessionProvider).empty());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("ptt.session: could not post the session notice: ", 0), 0u);

    auto system = [](std::vector<std::string> texts) {
        models::ChatMessage m;
        for (auto& t : texts)
            m.blocks.emplace_back(models::SystemBlock{t});
        return m;
    };
    std::string started = en.pttSessionStarted(), ended = en.pttSessionEnded(),
                open = en.pttSessionStartedNotEncrypted();
    // The last notice in the thread decides, so a start followed by an end reads as closed.
    EXPECT_FALSE(pttThreadSaysOpen({system({started}), system({ended})}, en));
    // Other system text such as "hello" is passed over, and the start notice for an unencrypted
    // session counts as a start too.
    EXPECT_TRUE(pttThreadSaysOpen({system({ended}), system({"hello"}), system({open})}, en));
    // Blocks inside one message are read in order as well: the start comes after the end, so the
    // session is open.
    EXPECT_TRUE(pttThreadSaysOpen({system({ended, started})}, en));
    // Notices are recognised by their text in the language given, so a German start means nothing
    // to an English reader.
    EXPECT_FALSE(pttThreadSaysOpen({system({de.pttSessionStarted()})}, en));
    EXPECT_TRUE(pttThreadSaysOpen({system({de.pttSessionStarted()})}, de));
    EXPECT_FALSE(pttThreadSaysOpen({}, en));

    // Kept between calls: a grown thread is read only as far as its new
    // messages, anything else from the start.
    PttThreadNotice notice;
    auto list = std::make_shared<models::MessageList>();
    for (int i = 0; i < 300; ++i)
        list->push_back(system({"line"}));
    // Placed far from the end, so the first call has to look back through nearly the whole thread
    // to find it.
    list->set(10, system({started}));
    EXPECT_TRUE(notice.saysOpen(list, en));
    // Each step works on a copy, so the list that the notice has already read is not changed
    // underneath it.
    auto grown = std::make_shared<models::MessageList>(*list);
    grown->push_back(system({"hello"}));
    EXPECT_TRUE(notice.saysOpen(grown, en));
    auto ending = std::make_shared<models::MessageList>(*grown);
    ending->push_back(system({ended}));
    EXPECT_FALSE(notice.saysOpen(ending, en));
    // Not a grown thread: entry 10 is replaced, a start is put at 290 and the end is removed,
    // leaving 301 messages against 302 before. An answer carried over from the last call would say
    // closed.
    auto earlier = std::make_shared<models::MessageList>(*ending);
    earlier->set(10, system({"line"}));
    earlier->set(290, system({open}));
    earlier->pop_back();
    EXPECT_TRUE(notice.saysOpen(earlier, en));
    // The same list in another language must be read again, as the kept answer holds for English
    // alone.
    EXPECT_FALSE(notice.saysOpen(earlier, de));
    EXPECT_FALSE(notice.saysOpen(nullptr, en));
}

TEST_F(PttWorld, SwitchAndAvailability) {
    struct Case {
        const char* config;
        bool on;
    } cases[] = {
        {R"({"features":{"ptt_enabled":true}})", true},
        {R"({"features":{"ptt_enabled":"true"}})", false},
        {R"({"features":{"ptt_enabled":1}})", false},
        {R"({"features":true})", false},
        {R"({})", false},
        {R"([])", false},
    };
    // Nothing but a JSON true under `features` turns the switch on. The string "true", the number
    // 1, a `features` that is no object and an array at the top all read as off, without an error.
    for (const Case& c : cases) {
        fake.config = providers::testing::jsonOf(c.config);
        // Drops the value already loaded; without this the read below would return the previous
        // row's answer.
        container->invalidate(pttEnabledProvider);
        EXPECT_EQ(settle(container->read(pttEnabledProvider.future())), c.on) << c.config;
    }

    // The switch is on before the host starts to send a page that is not JSON, so the false
    // further down comes from the failed probe and not from the configuration.
    fake.config = providers::testing::jsonOf(R"({"features":{"ptt_enabled":true}})");
    container->invalidate(pttEnabledProvider);
    EXPECT_TRUE(settle(container->read(pttEnabledProvider.future())));
    host.on("GET", "/v1/chat/clients/config",
            [](const test::HandlerRequest&) { return test::Reply::bytes(200, "<html>"); });
    signIn(true);
    const log::Level root = log::rootLevel();
    // Lowered so that the probe's log line is captured. The level is global, so it is put back
    // straight after the read for the tests that follow.
    log::setRootLevel(log::Level::fine);
    EXPECT_FALSE(settle(container->read(pttEnabledProvider.future())));
    log::setRootLevel(root);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(
        lines.back().rfind("ptt.availability: ptt_enabled probe failed, hiding the talk key: ", 0),
        0u);

    models::Conversation home, person;
    home.counterpartyKind = "home";
    person.counterpartyKind = "velmarin";
    EXPECT_EQ(pttUnavailableFor(home, true), PttUnavailableReason::publishOnly);
    // Both reasons apply here, and the operator's switch takes precedence over the publish-only
    // conversation.
    EXPECT_EQ(pttUnavailableFor(home, false), PttUnavailableReason::operatorDisabled);
    EXPECT_EQ(pttUnavailableFor(person, false), PttUnavailableReason::operatorDisabled);
    EXPECT_TRUE(pttAvailableFor(person, true));
}

TEST_F(PttWorld, EntriesPerConversationAndOnceForTheApplication) {
    auto a = transmitter("c1");
    auto b = transmitter("c2");
    EXPECT_NE(a, b);
    EXPECT_NE(watched(pttFloorProvider("c1")), watched(pttFloorProvider("c2")));
    EXPECT_NE(watched(pttRecorderProvider("c1")), watched(pttRecorderProvider("c2")));
    // Playback is shared by the whole application: the queue wraps the same player that the player
    // entry returns.
    EXPECT_EQ(container->read(pttPlayerProvider),
              container->read(pttPlaybackQueueProvider)->player());
    // One microphone for both.
    ASSERT_TRUE(settle(a->keyDown(PttPriority::routine)));
    auto second = b->keyDown(PttPriority::routine);
    until([&] { return second.isReady(); }, "second key down");
    // The two conversations have separate floors, so it is the shared microphone slot that stops
    // the second one.
    EXPECT_THROW(async::waitFor(second), PttCaptureException);
    settle(a->keyUp(false));

    // Before sign-in: no entries and no configuration request.
    host.clearRequests();
    signIn(false);
    EXPECT_EQ(watched(pttFloorProvider("c1")), nullptr);
    EXPECT_EQ(watched(pttRecorderProvider("c1")), nullptr);
    EXPECT_EQ(watched(pttTransmitterProvider("c1")), nullptr);
    EXPECT_FALSE(settle(container->read(pttEnabledProvider.future())));
    EXPECT_TRUE(host.requests("GET", "/v1/chat/clients/config").empty());
    // Replaying does not depend on the pairing, so the queue exists even before sign-in.
    EXPECT_NE(container->read(pttPlaybackQueueProvider), nullptr);
}

// sox's RMS amplitude of a sound file (0..1), or a negative number.
double soxRms(const std::filesystem::path& file) {
    // sox writes its statistics to stderr, so that is folded into the stream being read.
    std::string command = "sox '" + file.string() + "' -n stat 2>&1";
    FILE* out = popen(command.c_str(), "r");
    // The result stays at -1 if the command cannot start or prints no such line, and the caller's
    // check for a level above 0 catches both.
    if (!out) return -1;
    char line[256];
    double rms = -1;
    while (std::fgets(line, sizeof line, out))
        if (std::sscanf(line, "RMS amplitude: %lf", &rms) == 1) break;
    pclose(out);
    return rms;
}

TEST_F(PttWorld, SpokenPhraseThroughTheTransmitter) {
    if (std::system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0)
        GTEST_SKIP() << "espeak-ng and sox make and measure the phrase";
    // The process id keeps test runs that happen at the same time out of each other's files.
    auto dir = std::filesystem::temp_directory_path() /
               ("velmarin_ptt_phrase_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto phrase = dir / "phrase.wav", decoded = dir / "decoded.wav";
    ASSERT_EQ(std::system(("espeak-ng -s 190 -w '" + phrase.string() +
                           "' 'Unit four, holding at the north gate.'")
                              .c_str()),
              0);
    gstSource = "filesrc location=" + phrase.string() + " ! wavparse";
    // Signing in again builds a new container, so the recorder made for this test reads the phrase
    // and not the memory microphone.
    signIn(true);
    auto tx = transmitter();
    ASSERT_TRUE(settle(tx->keyDown(PttPriority::priority)));
    // The file source runs ahead of real time; give it a moment to end.
    test::spinUntil([] { return false; }, 500);
    async::runUntilIdle();
    EXPECT_EQ(settle(tx->keyUp(false)), PttTransmission(PttTransmitted{}));

    auto blocks = sentBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    const auto& b = blocks[0];
    EXPECT_EQ(b["priority"], "routine");
    ASSERT_TRUE(b["envelope"].is_string());
    EXPECT_EQ(b["envelope"].get<std::string>().size(), 88u);
    PttBurst burst =
        PttBurst::fromBytes(*jsonkit::base64DecodeAnyAlphabet(b["opus"].get<std::string>()));
    // The duration comes from the number of frames, not from how long the key was down, which
    // matters here because the file plays faster than real time.
    EXPECT_EQ(b["duration_ms"], static_cast<int64_t>(burst.frames.size()) * 20);
    // More than 2 s of sound, so the phrase was not cut off after its first words.
    EXPECT_GT(burst.frames.size(), 100u);
    auto pcm = burst.toPcm();
    std::size_t samples = 0;
    for (const auto& f : pcm)
        samples += f.size();
    EXPECT_EQ(samples, burst.frames.size() * 320);
    auto wav = wavOf(pcm);
    // The temporary stream closes at the end of this statement, so the file is complete before sox
    // reads it.
    std::ofstream(decoded, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    double in = soxRms(phrase), out = soxRms(decoded);
    // Removed before the checks, as a failed assertion would leave the test and the files behind.
    std::filesystem::remove_all(dir);
    ASSERT_GT(in, 0);
    ASSERT_GT(out, 0);
    // Both levels must be above 0 for the ratio to have a logarithm. Within 3 dB means the decoded
    // phrase has between about 0.71 and 1.41 times the amplitude of the original.
    EXPECT_LT(std::abs(20 * std::log10(out / in)), 3.0) << in << " " << out;
}

}  // namespace
}  // namespace velmarin::audio

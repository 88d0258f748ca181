// The overlay's channel, state entries and panel logic over the loopback
// host: the native side played in process, recordings in a private folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/features/voice_overlay/tests/overlay_world.h"
#include "tests/support/src/loopback_area_kit.h"

namespace velmarin::voice_overlay {
namespace {

using channels::Value;
using channels::ValueMap;
using providers::testing::json;
using testing::OverlayWorld;

// Tests the overlay below its widgets: native() plays calls of the platform side, and the provider
// state, the panel model, the relay's recorded uploads and the files on disk are read back. A path
// from "onAudioReady" is checked against the recording folder, uploaded to the relay, and turned
// into a result, an agent turn or an error. The channel provider must have been read, directly or
// through model(), before native() finds a handler. Work that crosses the network is awaited with
// settle(), while refusals show at once. The URL rules and the session steps are tested as plain
// functions without the fixture.
struct Overlay : OverlayWorld {};

// Runs the loop until the future is ready and hands its error back as a value, null on success, so
// that an expected failure can be compared like any other result.
std::exception_ptr failureOf(async::Future<Value> f) {
    async::runUntil([&] { return f.isReady(); });
    return f.hasError() ? f.error() : nullptr;
}

TEST_F(Overlay, NativeCallsReachTheSlotsWithTheirDefaults) {
    // Reading the provider yields the container's channel; the test fills its slots itself, with
    // no panel model in between.
    auto channel = c->read(voiceOverlayChannelProvider);
    std::vector<std::string> heard;
    channel->onRecordingStarted = [&] { heard.push_back("started"); };
    channel->onRecordingStopped = [&](int64_t d, bool speech) {
        heard.push_back("stopped " + std::to_string(d) + (speech ? " speech" : " silent"));
    };
    channel->onAudioReady = [&](const std::string& path, int64_t d) {
        heard.push_back("ready '" + path + "' " + std::to_string(d));
    };
    channel->onError = [&](const std::string& code, const std::string& message) {
        heard.push_back(code + ": " + message);
    };
    // Calls that only notify answer null. The unknown method further down does the same instead of
    // failing.
    EXPECT_TRUE(native("onRecordingStarted").isNull());
    native("onRecordingStopped", ValueMap{{"durationMs", int64_t{2700}}, {"hasSpeech", true}});
    // Missing arguments take defaults: no duration is 0 and no speech flag is false, hence
    // "stopped 0 silent" in the list below. Keys that are not known, such as "extra", are ignored.
    native("onRecordingStopped");
    native("onAudioReady");
    native("onAudioReady", ValueMap{{"path", "/x.wav"}, {"durationMs", int64_t{5}}});
    native("onError");
    native("onError", ValueMap{{"code", "MIC"}, {"message", "busy"}, {"extra", 1}});
    EXPECT_TRUE(native("noSuchMethod", ValueMap{{"a", 1}}).isNull());
    EXPECT_EQ(heard, (std::vector<std::string>{"started", "stopped 2700 speech", "stopped 0 silent",
                                               "ready '' 0", "ready '/x.wav' 5",
                                               "UNKNOWN: Unknown error", "MIC: busy"}));

    // Ill-typed arguments fail the call and reach no slot.
    heard.clear();
    // A missing key has a default, but a key that is present with the wrong type fails the call.
    // Nothing is converted: 1 is not taken as true, nor 2.5 as a number of milliseconds.
    const std::vector<std::pair<std::string, Value>> bad = {
        {"onRecordingStopped", ValueMap{{"durationMs", "long"}}},
        {"onRecordingStopped", ValueMap{{"hasSpeech", int64_t{1}}}},
        {"onAudioReady", ValueMap{{"path", int64_t{3}}}},
        {"onAudioReady", ValueMap{{"durationMs", 2.5}}},
        {"onError", ValueMap{{"code", Value(channels::Bytes{1})}}},
        {"onError", Value("not a map")},
    };
    for (const auto& [method, args] : bad) {
        EXPECT_NE(failureOf(platform::appChannels().handleIncomingCall(kVoiceOverlayChannel, method,
                                                                       args)),
                  nullptr)
            << method;
    }
    // The arguments are checked before a slot is called, so a failed call leaves no partial effect
    // behind.
    EXPECT_TRUE(heard.empty());

    // "copyResult" answers the copy text source, none without one.
    EXPECT_TRUE(native("copyResult").isNull());
    channel->copyTextSource = [] { return std::optional<std::string>("said"); };
    EXPECT_EQ(native("copyResult"), Value("said"));

    // The container's end takes the handler away: not implemented again.
    restart();
    // The handler belongs to the container that read the channel provider. The new container has
    // not read it yet, so the call now fails, where a missing text source only gave null.
    EXPECT_NE(
        failureOf(platform::appChannels().handleIncomingCall(kVoiceOverlayChannel, "copyResult")),
        nullptr);
}

TEST_F(Overlay, CallsToTheNativeSide) {
    auto channel = c->read(voiceOverlayChannelProvider);
    {
        // Without a native side every call fails, and so do the permissions.
        auto start = channel->startService();
        async::runUntil([&] { return start.isReady(); });
        EXPECT_TRUE(start.hasError());
        auto permissions = c->read(overlayPermissionsProvider.future());
        async::runUntil([&] { return permissions.isReady(); });
        EXPECT_TRUE(permissions.hasError());
    }
    // A fresh container reads the permissions anew; the old one has already finished its reading
    // with an error. The channel belongs to the container, so it is fetched again as well.
    restart();
    channel = c->read(voiceOverlayChannelProvider);
    test::ScriptedChannel side(platform::appChannels(), kVoiceOverlayChannel);
    side.on("hasOverlayPermission", Value(true));
    side.on("hasMicrophonePermission", Value());  // null counts as false
    side.on("requestMicrophonePermission", Value("yes"));
    side.on("startService", Value());
    EXPECT_EQ(async::waitFor(c->read(overlayPermissionsProvider.future())),
              (OverlayPermissions{true, false}));
    async::waitFor(channel->startService());
    // The answer must be a bool or null. The string "yes" fails the call and is not read as
    // consent.
    auto odd = channel->requestMicrophonePermission();
    async::runUntil([&] { return odd.isReady(); });
    EXPECT_TRUE(odd.hasError());
    EXPECT_EQ(side.count("startService"), 1u);
    // The app's own calls never reach its handler of the native side's calls.
    EXPECT_TRUE(platform::appChannels().hasIncomingHandler(kVoiceOverlayChannel));
}

// The derived address puts "transcribe." in front of the host and keeps scheme, port, path and
// query. An address literal such as [::1] cannot take a further label, so it yields no relay, just
// as text that is no URL does.
TEST(OverlayRelayUrl, DerivedFromTheOperatorBase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://home.example:8443", "https://transcribe.home.example:8443"},
        {"https://home.example", "https://transcribe.home.example"},
        {"http://localhost:4000/base/?k=v", "http://transcribe.localhost:4000/base/?k=v"},
        {"http://[::1]:4000", ""},
        {"not a url", ""},
    };
    for (const auto& [base, relay] : cases) {
        const auto url = relayUrlFor(base);
        // An absent URL is compared as the empty string, which is how the table writes "no relay".
        EXPECT_EQ(url ? url->toString() : "", relay) << base;
    }
    // No value, an empty value and text that does not parse all mean "no override". Blanks around
    // a good address are dropped, as the last check shows.
    EXPECT_FALSE(transcribeOverrideFrom(std::nullopt));
    EXPECT_FALSE(transcribeOverrideFrom(""));
    EXPECT_FALSE(transcribeOverrideFrom("::not a uri"));
    EXPECT_EQ(transcribeOverrideFrom(" http://relay.lan:9 ")->toString(), "http://relay.lan:9");
}

TEST(OverlayRelayUrl, TheBearerGoesOnlyOverHttpsOrToLoopback) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://relay.example", true},
        {"http://relay.example", false},
        {"http://192.168.1.9:80", false},
        {"http://127.0.0.1:9", true},
        {"http://127.254.0.1", true},
        {"http://128.0.0.1", false},
        {"http://[::1]:9", true},
        {"http://[::2]", false},
        {"http://localhost:9", true},
        {"http://LocalHost", true},
        {"http://transcribe.localhost", true},
        {"http://localhost.example", false},
        {"http://evil-localhost", false},
        {"http://127.0.0.1.example", false},
    };
    for (const auto& [text, allowed] : cases)
        EXPECT_EQ(mayCarryBearer(*net::Url::parse(text)), allowed) << text;
}

TEST_F(Overlay, RelayFollowsTheOverrideAndThePairing) {
    // Unpaired, no override: no relay at all.
    EXPECT_FALSE(c->read(transcribeBaseUrlProvider));
    // Without a base address there is no repository either, and the availability resolves to false
    // instead of failing.
    EXPECT_EQ(c->read(transcribeRepositoryProvider), nullptr);
    EXPECT_FALSE(async::waitFor(c->read(relayAvailableProvider.future())));

    // An override counts while unpaired.
    restart({transcribeBaseUrlOverrideProvider.overrideWithValue(
        net::Url::parse("http://localhost:" + std::to_string(host.port())))});
    EXPECT_EQ(c->read(transcribeBaseUrlProvider)->host(), "localhost");
    EXPECT_TRUE(async::waitFor(c->read(relayAvailableProvider.future())));

    // pair() restarts with no overrides, so from here on the address comes from the session's
    // operator base.
    pair();
    EXPECT_EQ(c->read(transcribeBaseUrlProvider)->toString(),
              "http://transcribe.localhost:" + std::to_string(host.port()));
    EXPECT_EQ(c->read(transcribeTokenProvider), "tok-e-1");
    relay.healthStatus = 503;
    // The provider keeps its last answer. Without invalidating it, the read below would still give
    // the earlier true and never ask the relay again.
    c->invalidate(relayAvailableProvider);
    EXPECT_FALSE(async::waitFor(c->read(relayAvailableProvider.future())));
    relay.healthStatus = 200;
    c->invalidate(relayAvailableProvider);
    EXPECT_TRUE(async::waitFor(c->read(relayAvailableProvider.future())));
    EXPECT_EQ(*host.last().header("Host"), "transcribe.localhost:" + std::to_string(host.port()));
}

TEST_F(Overlay, ARecordingIsTranscribedCopiedAndDeleted) {
    pair();
    relay.result = json(
        R"({"transcript":"hello there","enhanced_text":"Hello there.","audio_duration_secs":2.7,)"
        R"("asr_duration_ms":120,"model":"test-asr"})");
    auto m = model();
    int changes = 0;
    // Counts the model's notifications. The check below asks only for at least one, since their
    // exact number is not part of the contract tested here.
    m->onChanged = [&] { ++changes; };
    const auto file = speak("take-1.wav", "hello there");
    // Read now, because the file is deleted once the relay has answered.
    const std::string bytes = bytesOf(file);

    // The native side reports in this order: started, stopped, audio ready. The first two only
    // move the state, to recording and to processing; the upload begins with the third, which
    // brings the path.
    native("onRecordingStarted");
    EXPECT_EQ(recording(), RecordingState::recording);
    native("onRecordingStopped", ValueMap{{"durationMs", int64_t{2700}}, {"hasSpeech", true}});
    EXPECT_EQ(recording(), RecordingState::processing);
    native("onAudioReady", ValueMap{{"path", file.string()}, {"durationMs", int64_t{2700}}});
    ASSERT_TRUE(settle([&] { return recording() == RecordingState::done; }));

    ASSERT_EQ(relay.uploads.size(), 1u);
    const auto& upload = relay.uploads[0];
    EXPECT_EQ(upload.path, "/transcribe");
    EXPECT_EQ(upload.authorization, "Bearer tok-e-1");
    ASSERT_EQ(upload.named("audio").size(), 1u);
    EXPECT_EQ(upload.named("audio")[0].bytes, bytes);
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(m->lastResult());
    EXPECT_EQ(m->lastResult()->model, "test-asr");
    EXPECT_GE(changes, 1);

    // One call does two things: it returns the text to the native side and passes it to the
    // model's copy function, which here collects it in `copies`.
    EXPECT_EQ(native("copyResult"), Value("Hello there."));
    EXPECT_EQ(copies, (std::vector<std::string>{"Hello there."}));

    // Without an enhanced text the transcript is the copy.
    relay.result = json(R"({"transcript":"second take"})");
    const auto second = speak("take-2.wav", "second take");
    native("onAudioReady", ValueMap{{"path", second.string()}});
    // The state was already "done" after the first take, so waiting for it could end too early.
    // The second upload and its transcript are awaited instead.
    ASSERT_TRUE(settle([&] {
        return relay.uploads.size() == 2 && m->lastResult() &&
               m->lastResult()->transcript == "second take";
    }));
    EXPECT_EQ(m->copyableText(), "second take");
}

// Nothing is paired here, so there is no relay to send to. The error is set within the native call
// itself and needs no waiting, and the recording is kept because it was never sent.
TEST_F(Overlay, WithoutARelayTheRecordingStays) {
    auto m = model();
    const auto file = speak("kept.wav", "kept");
    native("onAudioReady", ValueMap{{"path", file.string()}});
    EXPECT_EQ(recording(), RecordingState::error);
    EXPECT_EQ(m->errorMessage(), "Relay not configured");
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(native("copyResult").isNull());
    EXPECT_TRUE(copies.empty());
    // The next recording clears the message.
    native("onRecordingStarted");
    EXPECT_FALSE(m->errorMessage());
}

TEST_F(Overlay, OnlyFilesOfTheRecordingFolderAreSentOrDeleted) {
    pair();
    auto m = model();
    test::TempDir elsewhere;
    const auto outside = speak("outside.wav", "outside", elsewhere.path());
    // The twin's path begins with the folder's own path as text ("voice_overlay" and
    // "voice_overlay2"), so a comparison of bare string prefixes would let it in.
    const auto twin = cache.path() / "co.velmarin.chat" / "voice_overlay2";
    std::filesystem::create_directories(twin);
    const auto beside = speak("beside.wav", "beside", twin);
    std::filesystem::create_symlink(outside, folder / "link.wav");
    std::filesystem::create_directories(folder / "sub");
    // A link to a directory: "door/outside.wav" reads like a path below the folder, yet leads out
    // of it. The check therefore has to follow links before it compares.
    std::filesystem::create_directory_symlink(elsewhere.path(), folder / "door");
    // Besides the links and the twin, the list holds a path that climbs out with "..", a
    // directory, a missing file, the folder itself and the empty path. All are refused with the
    // same message.
    const std::vector<std::string> refused = {
        outside.string(),
        beside.string(),
        (folder / "link.wav").string(),
        (folder / "door" / "outside.wav").string(),
        (folder / ".." / ".." / ".." / elsewhere.path().filename() / "outside.wav").string(),
        (folder / "sub").string(),
        (folder / "missing.wav").string(),
        folder.string(),
        "",
    };
    for (const auto& path : refused) {
        native("onAudioReady", ValueMap{{"path", path}});
        EXPECT_EQ(recording(), RecordingState::error) << path;
        // The message quotes the path as it was received, not as it was resolved.
        EXPECT_EQ(m->errorMessage(),
                  "Recording refused: \"" + path + "\" is not a file in the recording folder");
        // Clears the error, so that the next round has to produce its own and cannot pass on this
        // one's.
        native("onRecordingStarted");
    }
    // Lets any work that was started run first; an upload still queued would otherwise escape the
    // check that follows.
    async::runUntilIdle();
    EXPECT_TRUE(relay.uploads.empty());
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::exists(beside));
    // Looks at the link itself, whereas exists() would follow it to its target.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.wav"));

    // A file in a folder below counts; the folder itself is private.
    const auto nested = speak("nested.wav", "nested", folder / "sub");
    native("onAudioReady", ValueMap{{"path", nested.string()}});
    ASSERT_TRUE(settle([&] { return recording() == RecordingState::done; }));
    EXPECT_FALSE(std::filesystem::exists(nested));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask leaves the permission bits and drops the file type. 0700 gives access to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(Overlay, RelayFailuresBecomeTheMessageAndTheFileGoes) {
    pair();
    auto m = model();
    // A body of a little over one MiB. The model keeps it whole as its message; shortening is left
    // to the panel.
    const std::string html = "<html><body>" + std::string(1 << 20, 'x') + "</body></html>";
    struct Case {
        test::Reply reply;
        std::string message;  // empty: any message
    };
    // Four ways to fail: an error status with a page as its body, JSON with a transcript of the
    // wrong type, JSON that breaks off, and a connection closed without an answer. Only the first
    // has a text that can be foretold.
    const std::vector<Case> cases = {
        {test::Reply::bytes(500, html, "text/html"), html},
        {test::Reply::json(200, json(R"({"transcript":5})")), ""},
        {test::Reply::bytes(200, "{\"transcript\":", "application/json"), ""},
        {test::Reply::close(), ""},
    };
    int n = 0;
    for (const auto& k : cases) {
        // Takes the place of the fake relay's own answer for this route, anew in each round.
        host.on("POST", "/transcribe", k.reply);
        const auto file = speak("fail-" + std::to_string(++n) + ".wav", "fail");
        // Moves the state away from the previous round's error; otherwise the wait below would be
        // over at once.
        native("onRecordingStarted");
        native("onAudioReady", ValueMap{{"path", file.string()}});
        ASSERT_TRUE(settle([&] { return recording() == RecordingState::error; })) << n;
        ASSERT_TRUE(m->errorMessage()) << n;
        if (!k.message.empty()) {
            EXPECT_EQ(*m->errorMessage(), k.message);
        }
        EXPECT_FALSE(m->errorMessage()->empty()) << n;
        // Once the upload has been tried the file goes, even on failure, unlike the case without a
        // relay. It is already gone when the error shows, so no second wait is needed.
        EXPECT_FALSE(std::filesystem::exists(file)) << n;
        EXPECT_FALSE(m->lastResult());
    }
}

TEST_F(Overlay, AgentTurnsStreamAndContinueTheSession) {
    pair();
    mode(OverlayMode::agent);
    auto m = model();
    // Agent mode without a turn has no text at all. That differs from the empty text given while a
    // reply is streaming.
    EXPECT_FALSE(m->copyableText());
    const auto first = speak("turn-1.wav", "what is the time");
    native("onRecordingStarted");
    native("onRecordingStopped", ValueMap{{"hasSpeech", true}});
    native("onAudioReady", ValueMap{{"path", first.string()}});
    ASSERT_TRUE(
        settle([&] { return !relay.chatStreams.empty() && relay.chatStream().attached(); }));
    // The first turn has no session to name, so the field is left out of the form, not sent empty.
    EXPECT_TRUE(relay.uploads[0].named("session_id").empty());
    auto& one = relay.chatStream();
    one.send("", json(R"({"type":"transcript","text":"what is the time"})"));
    one.send("", json(R"({"type":"token","text":"It is "})"));
    // One event split over two writes. The reader has to hold the first piece until the blank line
    // ends the event, and then appends "noon." to "It is ".
    one.write("data: {\"type\":\"token\",");
    one.write("\"text\":\"noon.\"}\n\n");
    ASSERT_TRUE(settle([&] { return agent().streamingText == "It is noon."; }));
    // "Done" refers to the recording, not to the reply. Whether the reply is still coming is told
    // by `isStreaming`.
    EXPECT_EQ(recording(), RecordingState::done);
    EXPECT_TRUE(agent().isStreaming);
    // While the reply streams there is nothing to copy.
    EXPECT_EQ(m->copyableText(), "");
    // An empty answer, not null, and nothing reaches the copy function.
    EXPECT_EQ(native("copyResult"), Value(""));
    EXPECT_TRUE(copies.empty());
    one.send("", json(R"({"type":"done","session_id":"s-42"})"));
    one.end();
    // The file outlives the first tokens and goes when the stream ends, so both are awaited
    // together.
    ASSERT_TRUE(settle([&] { return !agent().isStreaming && !std::filesystem::exists(first); }));
    EXPECT_EQ(agent().sessionId, "s-42");
    EXPECT_EQ(m->copyableText(), "It is noon.");

    // The second turn names the session; an unknown event is an agent error
    // that keeps the turns.
    const auto second = speak("turn-2.wav", "and tomorrow");
    native("onAudioReady", ValueMap{{"path", second.string()}});
    ASSERT_TRUE(
        settle([&] { return relay.chatStreams.size() == 2 && relay.chatStream().attached(); }));
    // The id from the first turn's "done" event, s-42, now travels as a form field, which is how
    // the relay can tell that the talk goes on.
    ASSERT_EQ(relay.uploads[1].named("session_id").size(), 1u);
    EXPECT_EQ(relay.uploads[1].named("session_id")[0].bytes, "s-42");
    relay.chatStream().send("", json(R"({"type":"transcript","text":"and tomorrow"})"));
    relay.chatStream().send("", json(R"({"type":"wave","n":1})"));
    ASSERT_TRUE(settle([&] { return m->errorMessage().has_value(); }));
    EXPECT_EQ(*m->errorMessage(), "Unknown: wave");
    EXPECT_EQ(recording(), RecordingState::error);
    // The transcript had already opened the second turn before the unknown event arrived, and the
    // error removes neither.
    EXPECT_EQ(agent().turns.size(), 2u);

    // Cut in the middle of an event: a stream error; the file goes.
    relay.chatStream().write("data: {\"type\":\"tok");
    relay.chatStream().cut();
    ASSERT_TRUE(settle([&] { return !std::filesystem::exists(second); }));
    // The half event adds nothing: the number of turns and the finished first reply are as before.
    EXPECT_EQ(agent().turns.size(), 2u);
    EXPECT_EQ(agent().turns[0].reply, "It is noon.");
}

TEST_F(Overlay, ANewTurnCancelsTheStreamStillRunning) {
    pair();
    mode(OverlayMode::agent);
    auto m = model();
    const auto first = speak("a.wav", "first");
    native("onAudioReady", ValueMap{{"path", first.string()}});
    ASSERT_TRUE(
        settle([&] { return !relay.chatStreams.empty() && relay.chatStream().attached(); }));
    // Kept by itself, since after the second recording the newest stream is another one.
    auto old = relay.chatStreams.back();
    old->send("", json(R"({"type":"transcript","text":"first"})"));
    ASSERT_TRUE(settle([&] { return agent().turns.size() == 1; }));
    const auto second = speak("b.wav", "second");
    native("onAudioReady", ValueMap{{"path", second.string()}});
    // Waits until the old connection is really closed by the app; merely ignoring its events would
    // not satisfy this.
    ASSERT_TRUE(settle([&] { return relay.chatStreams.size() == 2 && old->clientClosed(); }));
    // The cancelled turn's recording is removed as well, although its reply never finished.
    EXPECT_FALSE(std::filesystem::exists(first));
    // The old stream is not heard any more.
    old->send("", json(R"({"type":"token","text":"late"})"));
    relay.chatStreams.back()->send("", json(R"({"type":"transcript","text":"second"})"));
    ASSERT_TRUE(settle([&] { return agent().turns.size() == 2; }));
    // The late token was sent before the second transcript. Once that transcript has opened its
    // turn, a leak from the old stream would show here as "late".
    EXPECT_EQ(agent().streamingText, "");

    // A chat the relay refuses is a stream error.
    host.on("POST", "/chat", test::errorReply(502, "down", "relay down"));
    const auto third = speak("c.wav", "third");
    native("onAudioReady", ValueMap{{"path", third.string()}});
    ASSERT_TRUE(settle([&] { return m->errorMessage().has_value(); }));
    // Only the error's code is looked for, as the message may hold more than that.
    EXPECT_NE(m->errorMessage()->find("chat_failed"), std::string::npos);
    ASSERT_TRUE(settle([&] { return !std::filesystem::exists(third); }));
    // A disposed model withdraws its text source but leaves the channel's handler in place: the
    // call still succeeds and answers null.
    m->dispose();
    EXPECT_TRUE(native("copyResult").isNull());
}

TEST(OverlayAgentSession, DoneWithoutTurnsChangesNothing) {
    state::ProviderContainer c;
    auto session = c.read(agentSessionProvider.notifier());
    // A session that has an id but no turns. The "done" that follows finds no turn to finish, so
    // it must not put s-2 in place of s-1.
    session->setState(AgentSession{"s-1", {}, "", false});
    onStreamDone(*session, "s-2");
    EXPECT_EQ(c.read(agentSessionProvider).sessionId, "s-1");
    // The usual order: the transcript opens a turn, "a" and "b" gather as streaming text, and
    // "done" moves "ab" into the turn's reply, empties the streaming text and takes over the new
    // id.
    onTranscriptReceived(*session, "hi");
    onTokenReceived(*session, "a");
    onTokenReceived(*session, "b");
    onStreamDone(*session, "s-3");
    EXPECT_EQ(c.read(agentSessionProvider),
              (AgentSession{"s-3", {AgentTurn{"hi", "ab"}}, "", false}));
}

}  // namespace
}  // namespace velmarin::voice_overlay

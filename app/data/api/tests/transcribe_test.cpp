/*
 * Tests TranscribeRepository, which uploads a recording and either returns one result or streams
 * chat events, against a loopback service with a fake behind it. Record tests read JSON directly;
 * the others write a file into a temporary directory, call the repository and inspect the upload
 * that the fake parsed. Chats are driven step by step: listen, wait until the fake holds the
 * stream, write to it, then compare the events heard. Service and repository share the fixture's
 * clock, so the health timeout passes without real waiting.
 */
#include "app/data/api/transcribe_repository.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "app/data/api/tests/hosted_fixture.h"
#include "test_support/loopback_transcribe.h"
#include "test_support/test_support.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using namespace std::chrono_literals;
using jsonkit::Value;
using test::Reply;

namespace {

// The transcription service on a loopback host of its own, recordings in a
// temporary directory.
struct TranscribeTest : HostFixture {
    // Must stay ahead of fake and repo: members are initialised in declaration order, the fake is
    // installed on this host and the repository takes its address from it.
    test::LoopbackHost service{test::LoopbackHost::Options{false, clock}};
    test::TranscribeFake& fake = test::installTranscribe(service);
    test::TempDir dir;
    // The base URL carries a path and a query on purpose: requests go to /health or /transcribe
    // without /base, but keep r=1.
    TranscribeRepository repo{*net::Url::parse(service.baseUrl() + "/base?r=1"), std::string("tok"),
                              clock};

    // Writes the bytes under the given name and returns the full path; the name matters because it
    // is sent as the file name of the upload.
    std::string recording(const std::string& name, const std::string& bytes) {
        test::writeFile(dir / name, bytes);
        return (dir / name).string();
    }
};

// Some bytes of every value, longer than one read of the body.
std::string audioBytes(std::size_t n) {
    // Multiplying by 131 alone would repeat every 256 bytes, so a lost or swapped block of that
    // size could pass unseen. The slow term i / 251 shifts the pattern: byte 0 is 0, byte 256 is
    // 1.
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return bytes;
}

// Flattens an event to its kind and one field, so events of different types can be compared as
// strings. The final std::get throws if the variant holds anything not handled above.
std::string describe(const models::TranscribeChatEvent& e) {
    if (const auto* t = std::get_if<models::TranscriptEvent>(&e)) return "transcript " + t->text;
    if (const auto* t = std::get_if<models::TokenEvent>(&e)) return "token " + t->text;
    if (const auto* d = std::get_if<models::DoneEvent>(&e)) return "done " + d->sessionId;
    return "error " + std::get<models::ErrorEvent>(e).message;
}

// No value stands for a format error. Exceptions of other types are not caught and fail the test.
std::optional<std::string> eventOf(const char* json) {
    try {
        return describe(models::transcribeChatEventFromJson(jsonOf(json)));
    } catch (const jsonkit::TypeError&) {
        return std::nullopt;
    }
}

}  // namespace

TEST(TranscribeRecords, ResultsAndChatEventsReadByTheirTypeRules) {
    // The transcript alone is required; the numbers default to zero and the model to an empty
    // string.
    const auto bare = models::TranscribeResult::fromJson(jsonOf(R"({"transcript":"hi"})"));
    EXPECT_EQ(bare.enhancedText, std::nullopt);
    EXPECT_EQ(bare.audioDurationSecs, 0.0);
    EXPECT_EQ(bare.asrDurationMs, 0);
    EXPECT_EQ(bare.model, "");
    // The duration is sent as the integer 3 and still reads as a double.
    const auto full = models::TranscribeResult::fromJson(jsonOf(
        R"({"transcript":"hi","enhanced_text":"Hi.","audio_duration_secs":3,"asr_duration_ms":120,)"
        R"("model":"whisper","mode":"fast","timestamps":[{"word":"hi","start":0,"end":0.4}]})"));
    EXPECT_EQ(full.enhancedText, "Hi.");
    EXPECT_EQ(full.audioDurationSecs, 3.0);
    EXPECT_EQ(full.asrDurationMs, 120);
    EXPECT_EQ(full.model, "whisper");
    // Milliseconds must be whole, while the duration in seconds may not be a string. A single
    // timestamp that lacks its end makes the whole result unreadable.
    for (const char* bad : {
             R"({})",
             R"({"transcript":"hi","asr_duration_ms":12.5})",
             R"({"transcript":"hi","audio_duration_secs":"3"})",
             R"({"transcript":"hi","timestamps":["hi"]})",
             R"({"transcript":"hi","timestamps":[{"word":"hi","start":0}]})",
             R"({"transcript":"hi","timestamps":{}})",
             R"({"transcript":"hi","mode":1})",
             R"([])",
         }) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(typeErrorOf(models::TranscribeResult::fromJson, bad));
    }
    const models::WordTimestamp word =
        models::WordTimestamp::fromJson(jsonOf(R"({"end":1.5,"start":0.25,"word":"hi"})"));
    // Written in a fixed order of word, start, end, whatever order was read.
    EXPECT_EQ(jsonkit::write(word.toJson()), R"({"word":"hi","start":0.25,"end":1.5})");

    // An unknown type becomes an error event naming it, so a newer service does not break the
    // reader; a type that is missing or no string is a format error. A null in an optional member
    // counts as absent, but a code of 5 is refused.
    const std::pair<const char*, std::optional<std::string>> events[] = {
        {R"({"type":"transcript","text":"hello","timestamps":null})", "transcript hello"},
        {R"({"type":"transcript","text":"hello","timestamps":[3]})", std::nullopt},
        {R"({"type":"transcript"})", std::nullopt},
        {R"({"type":"token","text":"He"})", "token He"},
        {R"({"type":"token","text":1})", std::nullopt},
        {R"({"type":"done","session_id":"s-9"})", "done s-9"},
        {R"({"type":"done"})", std::nullopt},
        {R"({"type":"error"})", "error "},
        {R"({"type":"error","message":"no speech","code":null})", "error no speech"},
        {R"({"type":"error","code":5})", std::nullopt},
        {R"({"type":"ping"})", "error Unknown: ping"},
        {R"({"text":"orphan"})", std::nullopt},
        {R"({"type":4})", std::nullopt},
    };
    for (const auto& [json, expected] : events) {
        SCOPED_TRACE(json);
        EXPECT_EQ(eventOf(json), expected);
    }
}

TEST_F(TranscribeTest, HealthIsTrueOnlyForA200WithinFiveSeconds) {
    EXPECT_TRUE(async::waitFor(repo.isAvailable()));
    EXPECT_EQ(service.last().path, "/health");
    EXPECT_EQ(service.last().rawQuery, "r=1");
    // The repository holds a token, yet the health probe goes out without it.
    EXPECT_EQ(service.last().header("Authorization"), nullptr);
    for (int status : {204, 503}) {
        fake.healthStatus = status;
        EXPECT_FALSE(async::waitFor(repo.isAvailable())) << status;
    }

    service.on("GET", "/health", Reply::hang());
    auto probing = repo.isAvailable();
    // Advancing the clock before the request hangs at the service could miss the timeout, so wait
    // until it is there.
    ASSERT_TRUE(test::spinUntil([&] { return service.hungCount() == 1; }));
    // 4900 ms is just short of the limit; the next 100 ms reach exactly 5 s and end the probe as
    // false, not as an error.
    clock->advance(4900ms);
    EXPECT_FALSE(probing.isReady());
    clock->advance(100ms);
    ASSERT_TRUE(test::spinUntil([&] { return probing.isReady(); }));
    EXPECT_FALSE(async::waitFor(probing));

    // Nobody there at all.
    TranscribeRepository nowhere(*net::Url::parse("http://127.0.0.1:1"), std::nullopt, clock);
    // A connection that cannot be made is reported as false too, so callers need no exception
    // handling around the probe.
    EXPECT_FALSE(async::waitFor(nowhere.isAvailable()));
}

TEST_F(TranscribeTest, ATranscriptionUploadsTheFileAsOneAudioPartOfKnownLength) {
    const std::string bytes = audioBytes(300 * 1024);
    const auto result = async::waitFor(repo.transcribe(recording("take 1.wav", bytes)));
    EXPECT_EQ(result.transcript, "hello there");

    ASSERT_EQ(fake.uploads.size(), 1u);
    const auto& upload = fake.uploads[0];
    EXPECT_EQ(upload.path, "/transcribe");
    EXPECT_TRUE(upload.withLength);
    EXPECT_EQ(upload.authorization, "Bearer tok");
    EXPECT_EQ(service.last().rawQuery, "r=1");
    ASSERT_TRUE(upload.parts);
    ASSERT_EQ(upload.parts->size(), 1u);
    const auto& audio = upload.parts->at(0);
    EXPECT_EQ(audio.name, "audio");
    EXPECT_EQ(audio.fileName, "take 1.wav");
    EXPECT_EQ(audio.contentType, "application/octet-stream");
    EXPECT_EQ(audio.bytes, bytes);
    // The length covers the entire multipart body with its boundaries and part headers, not just
    // the bytes of the recording.
    EXPECT_EQ(*service.last().header("Content-Length"), std::to_string(service.last().body.size()));

    // A quote, CR or LF in the name cannot end the parameter or the header.
    async::waitFor(repo.transcribe(recording("a\"b\r\nc.wav", "x")));
    // The quote becomes %22, CR %0D and LF %0A, and the fake reports the name as it was sent.
    EXPECT_EQ(fake.uploads.back().named("audio").at(0).fileName, "a%22b%0D%0Ac.wav");
    // An empty recording is a part without bytes.
    async::waitFor(repo.transcribe(recording("empty.wav", "")));
    EXPECT_EQ(fake.uploads.back().named("audio").at(0).bytes, "");
}

TEST_F(TranscribeTest, ATranscriptionFailsOnARefusalAnUnreadableFileOrABadResult) {
    // The plain text of the refusal becomes the message unchanged.
    service.on("POST", "/transcribe", Reply::bytes(413, "too long", "text/plain"));
    const auto refused = failure<TranscribeException>(repo.transcribe(recording("a.wav", "RIFF")));
    EXPECT_EQ(refused.status(), 413);
    EXPECT_EQ(refused.code(), "transcribe_failed");
    EXPECT_EQ(std::string(refused.what()), "TranscribeException(413, transcribe_failed): too long");

    // Clears the upload just refused, so that the empty log below speaks for the two unreadable
    // paths alone.
    service.clearRequests();
    // A file that cannot be opened arrives as net::HttpError carrying the GIO domain and code,
    // which lets a caller tell a missing file from a refusal.
    const auto missing = failure<net::HttpError>(repo.transcribe((dir / "missing.wav").string()));
    EXPECT_TRUE(missing.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
    failure<net::HttpError>(repo.transcribe(dir.path().string()));  // a directory
    EXPECT_TRUE(service.requests().empty());

    // With status 200 an unreadable result is a format error and not a TranscribeException.
    for (const char* body : {"[]", R"({"transcript":"a","asr_duration_ms":12.5})", "no"}) {
        SCOPED_TRACE(body);
        service.on("POST", "/transcribe", Reply::bytes(200, body));
        expectFormatError(asVoid(repo.transcribe(recording("a.wav", "RIFF"))));
    }
}

TEST_F(TranscribeTest, AChatIsSentOnlyWhenListenedToWithTheSessionIdWhenGiven) {
    const std::string path = recording("turn.wav", "RIFFdata");
    auto stream = repo.chat(path, "s-1");
    // This wait is meant to run out: creating the stream must send nothing until someone listens.
    EXPECT_FALSE(test::spinUntil([&] { return !service.requests().empty(); }, 50));
    auto [heard, sub] = listenTo(stream);
    ASSERT_TRUE(test::spinUntil([&] { return !fake.chatStreams.empty(); }));
    const auto& r = service.last();
    EXPECT_EQ(r.path, "/chat");
    EXPECT_EQ(*r.header("Accept"), "text/event-stream");
    EXPECT_EQ(*r.header("Authorization"), "Bearer tok");
    const auto& upload = fake.uploads.back();
    EXPECT_TRUE(upload.withLength);
    ASSERT_TRUE(upload.parts);
    ASSERT_EQ(upload.parts->size(), 2u);
    EXPECT_EQ(upload.parts->at(0).name, "audio");
    EXPECT_EQ(upload.parts->at(0).bytes, "RIFFdata");
    EXPECT_EQ(upload.parts->at(1).name, "session_id");
    // Having no file name marks session_id as an ordinary form field, unlike the audio part.
    EXPECT_EQ(upload.parts->at(1).fileName, std::nullopt);
    EXPECT_EQ(upload.parts->at(1).bytes, "s-1");

    auto& channel = fake.chatStream();
    // One object on two data lines, split across chunks.
    channel.write("event: token\ndata: {\"type\":\"transcript\",\n");
    // Without an empty line the event is still open, so nothing may be delivered yet.
    EXPECT_FALSE(test::spinUntil([&] { return !heard->events.empty(); }, 50));
    // The two data lines are joined into one JSON object. Its own type, transcript, decides the
    // kind; the "event: token" line has no say.
    channel.write("data: \"text\":\"what time\"}\n\n");
    // Data that is no JSON, and below it an object without a type, are skipped without ending the
    // stream.
    channel.write("data: not json\n\n");
    channel.write("data: {\"text\":\"no type\"}\n\n");
    // The empty data line adds just a line break before the object, which JSON allows.
    channel.write("data:\ndata: {\"type\":\"token\",\"text\":\"It is\"}\n\n");
    channel.write("data: {\"type\":\"token\",\"text\":\" noon\"}\n\n");
    channel.write("data: {\"type\":\"status\"}\n\n");
    // The end of the stream completes the open event, so a service that closes early does not lose
    // the session id.
    channel.write("data: {\"type\":\"done\",\"session_id\":\"s-2\"}");  // no closing empty line
    channel.end();
    ASSERT_TRUE(test::spinUntil([&] { return heard->done; }));
    EXPECT_FALSE(heard->error);
    std::vector<std::string> lines;
    for (const auto& e : heard->events)
        lines.push_back(describe(e));
    // Seven events were written and five arrive, in order: the two unreadable ones leave no trace.
    // "token  noon" has two blanks, one from describe and one from the text itself.
    EXPECT_EQ(lines, (std::vector<std::string>{"transcript what time", "token It is", "token  noon",
                                               "error Unknown: status", "done s-2"}));

    // Without a session id there is no such field; cancelling closes the
    // connection at the service.
    auto [next, nextSub] = listenTo(repo.chat(path));
    // The first chat's stream is still counted, so a size of 2 means that the second has arrived.
    ASSERT_TRUE(test::spinUntil([&] { return fake.chatStreams.size() == 2; }));
    EXPECT_TRUE(fake.uploads.back().named("session_id").empty());
    EXPECT_EQ(fake.uploads.back().named("audio").size(), 1u);
    fake.chatStream().write("data: {\"type\":\"token\",\"text\":\"a\"}\n\n");
    // Waiting for an event first makes sure that the cancel hits a stream in full flow.
    ASSERT_TRUE(test::spinUntil([&] { return next->events.size() == 1; }));
    nextSub.cancel();
    ASSERT_TRUE(test::spinUntil([&] { return fake.chatStream().clientClosed(); }));
}

TEST_F(TranscribeTest, AChatFailsOnARefusalOrAnUnreadableFile) {
    service.on("POST", "/chat", Reply::bytes(401, R"({"error":"expired"})"));
    auto [refused, sub] = listenTo(repo.chat(recording("a.wav", "RIFF"), "s-1"));
    ASSERT_TRUE(test::spinUntil([&] { return refused->done; }));
    try {
        // Rethrowing is how the stored exception_ptr is examined; an exception of another type
        // leaves the try block and fails the test. The JSON body is kept as raw text in the
        // message, and the code is chat_failed where a transcription has transcribe_failed.
        std::rethrow_exception(refused->error);
    } catch (const TranscribeException& e) {
        EXPECT_EQ(std::string(e.what()),
                  R"(TranscribeException(401, chat_failed): {"error":"expired"})");
    }

    service.clearRequests();
    // The unreadable file is reported through the stream's error after listening, with the same
    // GIO code as for a transcription, and nothing is sent.
    auto [unread, unreadSub] = listenTo(repo.chat((dir / "gone.wav").string()));
    ASSERT_TRUE(test::spinUntil([&] { return unread->done; }));
    try {
        std::rethrow_exception(unread->error);
    } catch (const net::HttpError& e) {
        EXPECT_TRUE(e.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
    }
    EXPECT_TRUE(service.requests().empty());
}

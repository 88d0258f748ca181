/*
 * Checks the client side of a shell session against a host end built from the protocol library
 * itself, with no network and with the time passed in as a number. A session is begun, finished
 * with the host's answer, unlocked by a presence record and confirmed by the host's first record;
 * several tests start from that point through openLive(). HostEnd and the session each hold a
 * channel, so handshakes and records have to pass between them in order. Other tests give the
 * session chosen decoder results, or exercise output reassembly and the quick list reader on their
 * own.
 */
#include "app/features/shells/protocol/shell_session.h"

#include <gtest/gtest.h>

#include "app/features/shells/tests/faulty_library.h"
#include "app/features/shells/tests/shells_world.h"
#include "crypto_core/encoding.h"
#include "handshake.h"
#include "messages.h"
#include "record.h"

using namespace velmarin;
using namespace velmarin::shells;
using namespace velmarin::shells::testing;
namespace shell = velmarin::shell;

namespace {

jsonkit::Value msg(const std::string& json) {
    return *jsonkit::parse(json);
}

jsonkit::Value out(uint64_t offset, const std::string& data) {
    jsonkit::Value m = jsonkit::Value::object();
    m["type"] = "out";
    m["offset"] = offset;
    m["data"] = crypto::base64Encode(crypto::asBytes(data));
    return m;
}

// The library's own host end, answering the session's message 1.
struct HostEnd {
    explicit HostEnd(std::shared_ptr<const ffi::ShellProto> p) : proto(std::move(p)) {}
    std::shared_ptr<const ffi::ShellProto> proto;
    ffi::ShellProto::Keypair keys = proto->generateKeypair();
    std::unique_ptr<shell::Channel> channel;
    std::unique_ptr<shell::Channel> previous;
    int tickets = 0;

    ShellTarget target() const {
        return {"velmarin.example", "mach-1", keys.publicKey, "sh", "dev-1"};
    }

    // Answers message 1 and makes the new channel current. A resume needs the current channel's
    // resume secret, so an open must have come first, and the secret is read before the channel is
    // moved to previous. Each answer issues the next ticket: the open gives tkt-1, the first
    // resume tkt-2.
    Bytes respond(const Bytes& msg1, shell::PrologueAction action, const std::string& sessionId) {
        shell::HostHello hello;
        hello.resumeTicket = "tkt-" + std::to_string(++tickets);
        auto rng = shell::makeHandshakeResolver().takeHandshakeSeed();
        std::unique_ptr<shell::Key32> psk;
        if (action == shell::PrologueAction::Resume)
            psk = std::make_unique<shell::Key32>(channel->resumeSecret);
        auto r = shell::respondToInitiator(
            keys.secret.data(),
            shell::prologueBytes({"velmarin.example", "mach-1", sessionId, "sh", action}), msg1,
            hello, psk.get(), *rng, 0);
        previous = std::move(channel);
        channel = std::move(r.channel);
        return r.msg2;
    }
    Bytes seal(const std::vector<jsonkit::Value>& messages) {
        std::vector<shell::Message> list;
        // Each message goes through the library's own reader, so one it does not accept throws
        // here instead of reaching the session as something else. The whole list travels in one
        // record.
        for (const auto& m : messages) {
            auto read = shell::readMessageJson(shell::Json::parse(jsonkit::write(m)));
            if (!read) throw std::invalid_argument("not a message: " + jsonkit::write(m));
            list.push_back(std::move(*read));
        }
        const Bytes frames = shell::encodeFrames(list);
        return shell::sealRecord(*channel, frames.data(), frames.size(), 0);
    }
    std::vector<shell::Message> open(const Bytes& record) {
        auto opened = shell::openRecord(*channel, record.data(), record.size());
        return shell::decodeFrames(opened.plaintext.data(), opened.plaintext.size());
    }
};

class ShellSessionTest : public ::testing::Test {
protected:
    std::shared_ptr<const ffi::ShellProto> proto = realProto();
    HostEnd host{proto};
    std::unique_ptr<ShellSession> session = std::make_unique<ShellSession>(
        proto->generateKeypair().secret, proto, "sess-1", host.target());

    // An open, unlocked and confirmed by the host's first record.
    void openLive() {
        const Bytes msg1 = session->begin("open", 80, 24);
        auto finished =
            session->finish(host.respond(msg1, shell::PrologueAction::Open, "sess-1"), 0);
        ASSERT_EQ(finished.first, FirstRecord::unlock);
        EXPECT_EQ(finished.hostHello["resumeTicket"], "tkt-1");
        EXPECT_EQ(session->presenceMessage().size(), 26u + 1u + 32u + 4u);
        // The 70 bytes are filler for the signature: HostEnd opens the record but verifies no
        // signature.
        host.open(session->presence(Bytes(70, 1), 0));
        receive({msg(R"({"type":"roles","typist":"dev-1","viewers":[],"reason":"open"})")});
        ASSERT_TRUE(session->ready());
    }
    std::vector<ShellEvent> receive(const std::vector<jsonkit::Value>& messages) {
        return session->receive(host.seal(messages), 0).events;
    }
    std::string outputOf(const std::vector<ShellEvent>& events) {
        std::string s;
        for (const auto& e : events)
            if (const auto* o = std::get_if<ShellOutput>(&e)) s += textOf(o->data);
        return s;
    }
};

TEST_F(ShellSessionTest, ChunksAreHandedOnInOrderWhateverOrderTheyCome) {
    openLive();
    struct Step {
        uint64_t offset;
        std::string data;
        std::string handedOn;
        uint64_t delivered;
    };
    // The last column counts the bytes handed on so far. The chunk at 10 waits because 5 to 9 are
    // missing; fghij fills the gap and both leave as one event, ending at 15. mnopq covers 12 to
    // 16, so its first three bytes are already out and only pq is new. At 20 the longer chunk
    // replaces uvw, and rst at 17 releases it, ending at 26.
    for (const Step& s : std::vector<Step>{{0, "abcde", "abcde", 5},
                                           {10, "klmno", "", 5},
                                           {5, "fghij", "fghijklmno", 15},
                                           {12, "mnopq", "pq", 17},  // overlaps: only its tail
                                           {3, "de", "", 17},        // wholly before
                                           {20, "uvw", "", 17},      // early
                                           {20, "uvwxyz", "", 17},   // the longer one is kept
                                           {17, "rst", "rstuvwxyz", 26}}) {
        auto events = receive({out(s.offset, s.data)});
        EXPECT_EQ(outputOf(events), s.handedOn) << s.offset;
        EXPECT_EQ(events.size(), s.handedOn.empty() ? 0u : 1u);
        EXPECT_EQ(session->deliveredOffset(), s.delivered);
    }
    EXPECT_EQ(session->earlyChunkCount(), 0u);
}

TEST(OutputReassembly, WhatWaitsStaysWithinTheWindowWhateverTheHostSends) {
    // A window of 16 bytes past the delivered offset.
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, std::size_t>> chunks;  // offset, length
        std::size_t waiting;
        uint64_t waitingBytes;
    };
    // Offset 0 never comes, so whatever is accepted waits. A chunk must end by offset 16, and the
    // waiting bytes may total at most 16. Three chunks of 5 make 15, so the 4 bytes at 12 are
    // refused although they end at 16. Replacing the 5 bytes at 3 by 7 would give 10 + 7 = 17, so
    // the shorter one stays. At the top of the range offset plus length wraps: 2^64 - 4 + 8 gives
    // 4 in 64 bits, which must not pass for an end inside the window.
    const Case cases[] = {
        {"within the window", {{4, 4}, {10, 6}}, 2, 10},
        {"ending at its edge", {{8, 8}}, 1, 8},
        {"ending past its edge", {{10, 7}}, 0, 0},
        {"starting past it", {{17, 1}}, 0, 0},
        {"at the top of the range", {{~uint64_t{0}, 1}, {~uint64_t{0} - 3, 8}}, 0, 0},
        {"more small chunks than it holds", {{1, 5}, {6, 5}, {11, 5}, {12, 4}}, 3, 15},
        {"a longer chunk in place of one", {{2, 3}, {2, 9}}, 1, 9},
        {"a longer chunk that would overfill it", {{1, 10}, {3, 5}, {3, 7}}, 2, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutputReassembly output(16);
        Bytes out;
        for (const auto& [offset, length] : c.chunks)
            output.place(offset, Bytes(length, 'x'), out);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(output.waiting(), c.waiting);
        EXPECT_EQ(output.waitingBytes(), c.waitingBytes);
    }
    // What waits is handed on, and frees its room, once the gap is filled.
    OutputReassembly output(16);
    Bytes out;
    output.place(8, Bytes(8, 'b'), out);
    output.place(0, Bytes(8, 'a'), out);
    Bytes both(8, 'a');
    both.insert(both.end(), 8, 'b');
    EXPECT_EQ(out, both);
    EXPECT_EQ(output.waitingBytes(), 0u);
    out.clear();
    // The window has moved with the delivered offset: 16 bytes are out, so it now ends at 32, and
    // 30 + 2 just fits.
    output.place(30, Bytes(2, 'c'), out);
    EXPECT_EQ(output.waiting(), 1u);
}

TEST_F(ShellSessionTest, ASnapshotRedrawsBeforeAnyOutputAndDropsWhatItCovers) {
    openLive();
    // Nothing is delivered yet, so both chunks wait. The snapshot at 100 covers 90 to 94 and drops
    // them; xyz at 120 stays until the 20 dots from 100 fill the gap.
    receive({out(90, "12345"), out(120, "xyz")});
    EXPECT_EQ(session->earlyChunkCount(), 2u);
    auto events = receive(
        {msg(R"({"type":"snapshot","offset":100,"cols":100,"rows":30,"data":"U0NSRUVO"})")});
    ASSERT_EQ(events.size(), 1u);
    const auto& redraw = std::get<ShellRedraw>(events[0]);
    EXPECT_EQ(redraw.cols, 100);
    EXPECT_EQ(redraw.rows, 30);
    EXPECT_EQ(textOf(redraw.data), "SCREEN");
    EXPECT_EQ(session->earlyChunkCount(), 1u);
    EXPECT_EQ(outputOf(receive({out(100, std::string(20, '.'))})), std::string(20, '.') + "xyz");

    // A snapshot reaching a waiting chunk hands it on right after the redraw.
    receive({out(200, "late")});
    events = receive({msg(R"({"type":"snapshot","offset":200,"cols":80,"rows":24,"data":""})")});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ShellRedraw>(events[0]));
    EXPECT_EQ(textOf(std::get<ShellOutput>(events[1]).data), "late");
}

TEST_F(ShellSessionTest, HostMessagesBecomeEvents) {
    openLive();
    auto events = receive({
        msg(R"({"type":"roles","typist":null,"viewers":[{"client":"c1","label":"Laptop"}],"reason":"x"})"),
        msg(R"({"type":"host_stopping","in_seconds":30})"),
        msg(R"({"type":"error","code":"shell_host_disabled","message":"off"})"),
        msg(R"({"type":"structured","body":{"kind":"note"}})"),
        msg(R"({"type":"exit","code":3,"signal":null})"),
    });
    ASSERT_EQ(events.size(), 5u);
    const auto& roles = std::get<ShellRoles>(events[0]);
    EXPECT_FALSE(roles.typist);
    EXPECT_EQ(roles.viewers, (std::vector<ShellViewer>{{"c1", "Laptop"}}));
    EXPECT_EQ(std::get<ShellHostStopping>(events[1]).inSeconds, 30);
    EXPECT_EQ(std::get<ShellError>(events[2]).code, "shell_host_disabled");
    EXPECT_EQ(std::get<ShellStructured>(events[3]).body["kind"], "note");
    EXPECT_EQ(std::get<ShellExit>(events[4]).code, 3);
    // A structured message whose body is not an object gives no event, so only the exit is left. A
    // null exit code stays empty and is not read as 0.
    events = receive({msg(R"({"type":"exit","code":null,"signal":9})"),
                      msg(R"({"type":"structured","body":[1]})")});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ShellExit>(events[0]).code, std::nullopt);
}

TEST_F(ShellSessionTest, NothingIsSealedBeforePresenceAndAResumeAcksFirst) {
    const Bytes msg1 = session->begin("open", 80, 24);
    session->finish(host.respond(msg1, shell::PrologueAction::Open, "sess-1"), 0);
    try {
        session->seal({msg(R"({"type":"take_input"})")}, 0);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "not connected");
    }
    auto presence = host.open(session->presence(Bytes(70, 1), 0));
    ASSERT_EQ(presence.size(), 2u);
    EXPECT_EQ(std::get<shell::msg::Presence>(presence[0]).action, shell::PrologueAction::Open);
    EXPECT_EQ(std::get<shell::msg::Credit>(presence[1]).bytes, 262144u);
    EXPECT_FALSE(session->ready());  // confirmed by the host's first record
    receive({out(0, "hello")});
    EXPECT_TRUE(session->ready());

    auto [ticket, resume1] = session->beginResume();
    EXPECT_EQ(ticket, "tkt-1");
    EXPECT_FALSE(session->ready());
    auto finished =
        session->finish(host.respond(resume1, shell::PrologueAction::Resume, "sess-1"), 0);
    // A resume asks for no unlock. finish() itself returns the sealed record to send, and the
    // session is ready at once, where an open waits for the host's first record. The ack leads,
    // telling the host which output arrived: the 5 bytes of hello.
    EXPECT_EQ(finished.first, FirstRecord::none);
    ASSERT_EQ(finished.records.size(), 1u);
    auto first = host.open(finished.records[0]);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(std::get<shell::msg::Ack>(first[0]).offset, 5u);
    EXPECT_EQ(std::get<shell::msg::Credit>(first[1]).bytes, 262144u);
    EXPECT_TRUE(session->ready());
    EXPECT_EQ(session->ackedOffset(), 5u);
}

TEST_F(ShellSessionTest, TheFallbackResumeWorksOncePerOrdinaryResume) {
    try {
        session->beginResume();
        FAIL();
    } catch (const ffi::ShellProtoException& e) {
        EXPECT_EQ(e.code(), 4);
        EXPECT_EQ(e.operation(), "resume");
    }
    openLive();
    auto [t1, r1] = session->beginResume();
    session->finish(host.respond(r1, shell::PrologueAction::Resume, "sess-1"), 0);
    EXPECT_TRUE(session->resumable());
    // No record on the new channel yet: the pair it came from is kept.
    host.channel = std::move(host.previous);
    // After the resume the session still keeps tkt-1 as the earlier pair. The host has been set
    // back to the matching channel, because its resume secret has to agree with the ticket used.
    auto [t2, r2] = session->fallbackResume();
    EXPECT_EQ(t2, "tkt-1");
    try {
        // A fallback uses the kept pair up; a second one needs another ordinary resume first.
        session->fallbackResume();
        FAIL();
    } catch (const ffi::ShellProtoException& e) {
        EXPECT_EQ(e.code(), 4);
        EXPECT_EQ(e.operation(), "fallback");
    }
    session->finish(host.respond(r2, shell::PrologueAction::Resume, "sess-1"), 0);
    receive({out(0, "x")});  // confirmed: the previous pair is dropped
    auto [t3, r3] = session->beginResume();
    (void)r3;
    // The host has answered three times: the open gave tkt-1, the resume tkt-2 and the fallback
    // tkt-3, which is now the one in use.
    EXPECT_EQ(t3, "tkt-3");
    session->forget();
    EXPECT_FALSE(session->resumable());
}

TEST_F(ShellSessionTest, ARekeyRequestIsAnsweredAndAnAnnouncementAlone) {
    openLive();
    // The true asks for an answer. The reply is a rekey with request false, so the exchange stops
    // there and the ends do not go on answering each other.
    const Bytes ask = shell::sealRekey(*host.channel, true, 0);
    auto asked = session->receive(ask, 0);
    ASSERT_EQ(asked.replies.size(), 1u);
    auto reply = host.open(asked.replies[0]);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_FALSE(std::get<shell::msg::Rekey>(reply[0]).request);
    // The host end has to note where the session switches keys, or it could not open records
    // sealed after that point.
    shell::notePeerRekey(*host.channel, std::get<shell::msg::Rekey>(reply[0]).switch_at);
    EXPECT_EQ(outputOf(receive({out(0, "after")})), "after");  // under the host's new key

    const Bytes announce = shell::sealRekey(*host.channel, false, 0);
    EXPECT_TRUE(session->receive(announce, 0).replies.empty());
    EXPECT_EQ(outputOf(receive({out(5, "!")})), "!");
}

TEST_F(ShellSessionTest, AnHourOnOneKeyMakesARekeyDue) {
    openLive();
    // Times are in milliseconds, counted from the 0 passed during the open: 3600000 is one hour,
    // and a millisecond less is not yet due.
    EXPECT_FALSE(session->rekeyIfDue(3599999));
    auto rekey = session->rekeyIfDue(3600000);
    ASSERT_TRUE(rekey);
    auto announced = host.open(*rekey);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_FALSE(std::get<shell::msg::Rekey>(announced[0]).request);
    EXPECT_FALSE(session->rekeyIfDue(7200000));  // a switch is pending
}

TEST_F(ShellSessionTest, StateErrorsAndArguments) {
    try {
        // A resume has its own entry, beginResume(). The refused call leaves nothing behind, as
        // the finish() below still finds no handshake in flight.
        session->begin("resume", 80, 24);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("action"), std::string::npos);
    }
    auto expectLogic = [](const std::function<void()>& f, const char* text) {
        try {
            f();
            FAIL() << text;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), text);
        }
    };
    expectLogic([&] { session->finish(Bytes(48), 0); }, "no handshake in flight");
    expectLogic([&] { session->presenceMessage(); }, "no unlock pending");
    expectLogic([&] { session->presence({}, 0); }, "no unlock pending");
    expectLogic([&] { session->receive(Bytes(40), 0); }, "no channel");
    expectLogic([&] { session->seal({}, 0); }, "not connected");
    openLive();
    try {
        // Forty zero bytes do not open as a record. The failure must leave the receiving state as
        // it was, so that the real record after it still opens.
        session->receive(Bytes(40, 0), 0);
        FAIL();
    } catch (const ffi::ShellProtoException& e) {
        EXPECT_EQ(e.code(), 5);  // the channel stays usable
    }
    EXPECT_EQ(outputOf(receive({out(0, "ok")})), "ok");
}

// The library checks every field it decodes; what reaches the session
// unchecked is tried through a decoder that answers what the test says.
class ShellSessionDecoded : public ::testing::Test {
protected:
    std::shared_ptr<ffi::ShellProto> proto = faultyProto();
    HostEnd host{proto};
    ShellSession session{proto->generateKeypair().secret, proto, "sess-1", host.target()};

    void SetUp() override {
        const Bytes msg1 = session.begin("open", 80, 24);
        session.finish(host.respond(msg1, shell::PrologueAction::Open, "sess-1"), 0);
        host.open(session.presence(Bytes(70, 1), 0));
    }
    // The record itself is genuine and has to open; only what the decoder makes of it is replaced,
    // so the sealed x never reaches the session. The answer must be set before receive() runs.
    ShellSession::Received decoded(const std::string& json) {
        faults().nextDecode = json;
        return session.receive(host.seal({out(0, "x")}), 0);
    }
};

TEST_F(ShellSessionDecoded, MissingAndNullFieldsReadAsTheirDefaults) {
    auto r = decoded(R"([{"type":"roles","viewers":null},{"type":"roles","viewers":[{}]},
        {"type":"host_stopping"},{"type":"error"},{"type":"exit"},{"type":"unknown"},{"no":"type"},
        {"type":"rekey","switch_at":0},{"type":"out","offset":2.9,"data":"QUI="}])");
    // Nine items give five events. The unknown type and the item without a type are skipped, the
    // rekey is handled inside the session, and the out item only waits.
    ASSERT_EQ(r.events.size(), 5u);
    EXPECT_TRUE(std::get<ShellRoles>(r.events[0]).viewers.empty());
    EXPECT_EQ(std::get<ShellRoles>(r.events[1]).viewers, (std::vector<ShellViewer>{{"", ""}}));
    EXPECT_EQ(std::get<ShellHostStopping>(r.events[2]).inSeconds, 0);
    EXPECT_EQ(std::get<ShellError>(r.events[3]).code, "");
    EXPECT_EQ(std::get<ShellExit>(r.events[4]).code, std::nullopt);
    EXPECT_TRUE(r.replies.empty());            // "request" missing: no answer
    EXPECT_EQ(session.earlyChunkCount(), 1u);  // offset 2.9 waits at 2
}

TEST(HostMessagesQuickReader, ReadsOnlyTheLibrarysOwnOutListsAndLeavesTheRest) {
    auto quick = readOutList(
        R"([{"type":"out","offset":7,"data":"aGk="},{"type":"out","offset":0,"data":""}])");
    ASSERT_TRUE(quick);
    ASSERT_EQ(quick->size(), 2u);
    EXPECT_EQ((*quick)[0].offset, 7u);
    EXPECT_EQ(textOf((*quick)[0].data), "hi");
    EXPECT_TRUE((*quick)[1].data.empty());
    EXPECT_TRUE(readOutList("[]"));
    // These leave the expected form by a leading zero, a fraction, 2^64 (one more than 64 bits
    // hold), an escape, a character outside base64, another key order, another type, a trailing
    // space, a trailing comma and an empty text. The match is strict, so a near miss is refused
    // instead of read wrongly.
    for (const char* other :
         {R"([{"type":"out","offset":07,"data":"aGk="}])",
          R"([{"type":"out","offset":1.5,"data":""}])",
          R"([{"type":"out","offset":18446744073709551616,"data":""}])",
          R"([{"type":"out","offset":1,"data":"a\/Gk="}])",
          R"([{"type":"out","offset":1,"data":"%"}])", R"([{"offset":1,"type":"out","data":""}])",
          R"([{"type":"roles","typist":null}])", R"([{"type":"out","offset":1,"data":""}] )",
          R"([{"type":"out","offset":1,"data":""},])", ""}) {
        EXPECT_FALSE(readOutList(other)) << other;
    }
}

// A field that is present with the wrong type is an error, unlike the missing ones above, which
// get defaults. receive() does not catch these, so its caller has to.
TEST_F(ShellSessionDecoded, IllTypedFieldsThrowOutOfReceive) {
    EXPECT_THROW(decoded(R"([{"type":"out","offset":"abc","data":"AA=="}])"), jsonkit::TypeError);
    EXPECT_THROW(decoded(R"([{"type":"out","offset":0,"data":"not base64!"}])"),
                 jsonkit::FormatError);
    EXPECT_THROW(decoded(R"([{"type":"roles","typist":7,"viewers":[]}])"), jsonkit::TypeError);
    EXPECT_THROW(decoded(R"([7])"), jsonkit::TypeError);
}

}  // namespace

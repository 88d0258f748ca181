/*
 * Runs the ShellProto binding against the real shell library, with its three free functions routed
 * through counters so that tests can check ownership. countingResolver() stores the real free
 * functions and returns a resolver that substitutes the counted ones; each fixture binds through
 * it and then zeroes the counts. The tests go from key pairs through handshake to channel, with
 * the host end played by directly called C++ functions. The loading tests instead choose a library
 * through an environment variable.
 */
#include "app/ffi/shell_proto.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "handshake.h"
#include "record.h"

using namespace velmarin;
using namespace velmarin::ffi;

namespace {

// The real library, with the free functions counted.
struct Counts {
    int bufFree = 0;
    int channelFree = 0;
    int initiatorFree = 0;
};
// Global because the counted functions are passed as plain C pointers and cannot carry a context.
Counts counts;
// Only the three free entries are filled, by countingResolver(); the counted functions call
// through them.
ShellProto::Table real;

// Forwards after counting, so the memory is really released and the tests run with normal
// ownership.
void countedBufFree(uint8_t* data, uint64_t len) {
    ++counts.bufFree;
    real.bufFree(data, len);
}
void countedChannelFree(void* channel) {
    ++counts.channelFree;
    real.channelFree(channel);
}
void countedInitiatorFree(void* initiator) {
    ++counts.initiatorFree;
    real.initiatorFree(initiator);
}

// Must run before any counted function is called, since it fills `real`. The library handle is
// static and never closed, so function pointers stay valid from one test to the next.
SymbolResolver countingResolver() {
    static void* handle = dlopen(SHELL_PROTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    real.bufFree =
        reinterpret_cast<decltype(real.bufFree)>(dlsym(handle, "velmarin_shell_buf_free"));
    real.channelFree =
        reinterpret_cast<decltype(real.channelFree)>(dlsym(handle, "velmarin_shell_channel_free"));
    real.initiatorFree = reinterpret_cast<decltype(real.initiatorFree)>(
        dlsym(handle, "velmarin_shell_initiator_free"));
    // Needs no capture because handle is static. Names are compared as std::string, by text and
    // not by address.
    return [](const char* name) -> void* {
        const std::string n = name;
        if (n == "velmarin_shell_buf_free") return reinterpret_cast<void*>(&countedBufFree);
        if (n == "velmarin_shell_channel_free") return reinterpret_cast<void*>(&countedChannelFree);
        if (n == "velmarin_shell_initiator_free")
            return reinterpret_cast<void*>(&countedInitiatorFree);
        return dlsym(handle, name);
    };
}

// Lets nested braces read like JSON. A repeated key would keep its last value.
jsonkit::Value object(std::initializer_list<std::pair<const char*, jsonkit::Value>> members) {
    jsonkit::Value v = jsonkit::Value::object();
    for (const auto& [k, m] : members)
        v[k] = m;
    return v;
}

class ShellProtoTest : public ::testing::Test {
protected:
    // Runs after the member initialisers, so anything counted while binding is discarded and each
    // test starts from zero.
    void SetUp() override { counts = {}; }

    std::shared_ptr<ShellProto> proto = ShellProto::bind(countingResolver());

    // The host's secret is dropped on return, so these handshakes can be abandoned or fed a bad
    // reply but not completed. A test that needs a channel makes its own host keys.
    std::pair<std::unique_ptr<ShellHandshake>, Bytes> start() {
        auto device = proto->generateKeypair();
        auto host = proto->generateKeypair();
        return proto->startHandshake(
            device.secret,
            object(
                {{"device", "d"}, {"cols", 80}, {"rows", 24}, {"clientVersion", "velmarin-chat"}}),
            host.publicKey,
            object({{"velmarin", "h"},
                    {"machineId", "m"},
                    {"sessionId", "s"},
                    {"profileId", "p"},
                    {"action", "open"}}));
    }
};

// Codes 2 to 6 have names of their own; 1, 7, 8 and the unknown 99 share shell_internal. Code 2
// reads "ShellProtoException(channel_open: 2, shell_handshake_failed)".
TEST_F(ShellProtoTest, ExceptionTextNamesTheOperationTheCodeAndItsName) {
    const std::map<int, std::string> table = {
        {2, "shell_handshake_failed"}, {3, "shell_presence_required"}, {4, "shell_resume_expired"},
        {5, "shell_record_rejected"},  {6, "shell_message_malformed"}, {1, "shell_internal"},
        {7, "shell_internal"},         {8, "shell_internal"},          {99, "shell_internal"}};
    for (const auto& [code, name] : table) {
        ShellProtoException e(code, "channel_open");
        EXPECT_EQ(std::string(e.what()),
                  "ShellProtoException(channel_open: " + std::to_string(code) + ", " + name + ")");
    }
}

TEST_F(ShellProtoTest, KeysFingerprintsAndEmptyInputs) {
    auto pair = proto->generateKeypair();
    EXPECT_EQ(pair.secret.size(), 32u);
    EXPECT_EQ(proto->publicKeyOf(pair.secret), pair.publicKey);
    const std::string fp = proto->fingerprint(pair.publicKey);
    EXPECT_EQ(fp.rfind("SHA256:", 0), 0u);
    // Seven characters of "SHA256:" and 43 of digest: 32 bytes are 256 bits, and at 6 bits per
    // character unpadded base64 needs 43.
    EXPECT_EQ(fp.size(), 7u + 43u);
    // An empty key still reaches the library as a pointer with length 0.
    EXPECT_EQ(proto->fingerprint({}), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
    // An empty frame list decodes to an empty result: nothing to free.
    const int before = counts.bufFree;
    EXPECT_TRUE(proto->decodeMessages({}).empty());
    EXPECT_EQ(proto->encodeMessages({}), Bytes{});
    EXPECT_EQ(counts.bufFree, before + 1);  // "[]" was handed out and freed; {NULL,0} was not
}

TEST_F(ShellProtoTest, MessagesRoundTripAndFailuresCarryTheirStatus) {
    jsonkit::Value out = object({{"type", "ack"}, {"offset", 7}});
    // Both messages go into one byte string, and decoding must split it again in the same order.
    const Bytes frames = proto->encodeMessages({out, object({{"type", "credit"}, {"bytes", 9}})});
    auto back = proto->decodeMessages(frames);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0]["type"], "ack");
    EXPECT_EQ(back[0]["offset"], 7);
    try {
        proto->decodeMessages(Bytes{0xff, 0, 0});
        // FAIL() returns from the test instead of throwing, so the catch below cannot swallow it.
        FAIL();
    } catch (const ShellProtoException& e) {
        EXPECT_EQ(e.code(), 6);
        EXPECT_EQ(e.operation(), "messages_decode");
    }
    try {
        proto->encodeMessages({object({{"type", "nonsense"}})});
        FAIL();
    } catch (const ShellProtoException& e) {
        // An unknown message type on the way out gives the general code 1, unlike the 6 for
        // malformed bytes on the way in.
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.operation(), "messages_encode");
    }
    const auto statement = proto->presenceMessage(std::array<uint8_t, 32>{}, "attach");
    // 32 is the size of the array and 6 the length of "attach"; the total is 65.
    EXPECT_EQ(statement.size(), 26u + 1u + 32u + 6u);
    // The action text is checked too: "resume" is refused with the same array.
    EXPECT_THROW(proto->presenceMessage(std::array<uint8_t, 32>{}, "resume"), ShellProtoException);
}

TEST_F(ShellProtoTest, HandshakeHandlesAreFreedOnce) {
    auto [handshake, msg1] = start();
    EXPECT_FALSE(msg1.empty());
    handshake->abandon();
    handshake->abandon();
    // The handshake object is still alive here, so the one free comes from the first abandon() and
    // the second added none.
    EXPECT_EQ(counts.initiatorFree, 1);

    // A failed finish consumes the initiator: nothing to free afterwards.
    auto [second, msg1b] = start();
    try {
        second->finish(Bytes(48, 0), 0);
        FAIL();
    } catch (const ShellProtoException& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.operation(), "initiator_finish");
    }
    try {
        // The repeat is stopped with a logic_error instead of a library status, because no
        // initiator is left to pass on.
        second->finish(Bytes(48, 0), 0);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "handshake already finished");
    }
    second->abandon();
    EXPECT_EQ(counts.initiatorFree, 1);
    { auto [third, m3] = start(); }  // dropped unfinished: freed by its owner
    // The first and third handshakes make up the two; the second was consumed by its failed
    // finish.
    EXPECT_EQ(counts.initiatorFree, 2);
}

TEST_F(ShellProtoTest, AChannelWithTheLibrarysHostEndSealsOpensAndIsFreedOnce) {
    auto device = proto->generateKeypair();
    auto host = proto->generateKeypair();
    // Must name the same five values as the prologueBytes() call below, since each end builds its
    // prologue separately.
    const auto prologue = object({{"velmarin", "h"},
                                  {"machineId", "m"},
                                  {"sessionId", "s"},
                                  {"profileId", "p"},
                                  {"action", "open"}});
    auto [handshake, msg1] = proto->startHandshake(
        device.secret,
        object({{"device", "d"}, {"cols", 80}, {"rows", 24}, {"clientVersion", "velmarin-chat"}}),
        host.publicKey, prologue);
    shell::HostHello hello;
    hello.resumeTicket = "tkt-1";
    auto rng = shell::makeHandshakeResolver().takeHandshakeSeed();
    // Plays the host by calling the C++ code directly, which yields the reply msg2 and the host's
    // own channel to test against.
    auto responded = shell::respondToInitiator(
        host.secret.data(), shell::prologueBytes({"h", "m", "s", "p", shell::PrologueAction::Open}),
        msg1, hello, nullptr, *rng, 0);
    auto [channel, hostHello] = handshake->finish(responded.msg2, 0);
    // The ticket set on the C++ hello has travelled inside msg2 and comes back as JSON.
    EXPECT_EQ(hostHello["resumeTicket"], "tkt-1");
    EXPECT_FALSE(handshake->isPending());

    // An empty plaintext is a valid record.
    const Bytes empty = channel->seal({}, 0);
    EXPECT_TRUE(
        shell::openRecord(*responded.channel, empty.data(), empty.size()).plaintext.empty());
    const Bytes hi = {'h', 'i'};
    const Bytes fromHost = shell::sealRecord(*responded.channel, hi.data(), hi.size(), 0);
    EXPECT_EQ(channel->open(fromHost), std::make_pair(uint64_t{0}, hi));
    try {
        // The very same bytes opened a line earlier, so the refusal comes from the channel's state
        // and not from the record's content.
        channel->open(fromHost);  // replayed
        FAIL();
    } catch (const ShellProtoException& e) {
        EXPECT_EQ(e.code(), 5);
    }
    // Both ends must arrive at the same hash of the exchange they shared.
    EXPECT_EQ(channel->handshakeHash(), responded.channel->handshakeHash);
    // Time is an argument, so the change from false to true needs no waiting.
    EXPECT_FALSE(channel->rekeyDue(0));
    EXPECT_TRUE(channel->rekeyDue(3600000));

    channel->close();
    channel->close();
    EXPECT_EQ(counts.channelFree, 1);
    // Each operation that needs the channel must be refused once it is closed; otherwise a freed
    // pointer would reach the library.
    for (auto op : std::vector<std::function<void()>>{
             [&] { channel->seal({}, 0); }, [&] { channel->open({}); },
             [&] { channel->sealRekey(0); }, [&] { channel->rekeyDue(0); },
             [&] { channel->handshakeHash(); }}) {
        try {
            op();
            FAIL();
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "channel closed");
        }
    }
    // Destroying the wrapper after close() must not free the channel a second time.
    channel.reset();
    EXPECT_EQ(counts.channelFree, 1);
}

TEST(ShellProtoLoading, TheLibraryComesFromTheEnvironmentOrByName) {
    setenv("VELMARIN_SHELL_PROTO_LIB", SHELL_PROTO_LIBRARY, 1);
    EXPECT_NO_THROW(ShellProto::open());
    setenv("VELMARIN_SHELL_PROTO_LIB", "/nonexistent/libvelmarin_shell_proto.so", 1);
    try {
        ShellProto::open();
        FAIL();
    } catch (const LibraryLoadError& e) {
        // The message has to contain the path that was tried, so a wrong setting can be found from
        // the error alone.
        EXPECT_NE(std::string(e.what()).find("/nonexistent/libvelmarin_shell_proto.so"),
                  std::string::npos);
    }
    unsetenv("VELMARIN_SHELL_PROTO_LIB");
}

TEST(ShellProtoLoading, EveryNameOfTheTableIsRequired) {
    // Control case: this library loads, so the failures in the loop come down to the one absent
    // name.
    setenv("VELMARIN_SHELL_PROTO_LIB", STUB_DIR "/libshell_without_none.so", 1);
    EXPECT_NO_THROW(ShellProto::open());
    for (const std::string& name : ShellProto::symbolNames()) {
        // Position 15 is just past "velmarin_shell_", so velmarin_shell_buf_free maps to
        // libshell_without_buf_free.so.
        const std::string path =
            std::string(STUB_DIR) + "/libshell_without_" + name.substr(15) + ".so";
        setenv("VELMARIN_SHELL_PROTO_LIB", path.c_str(), 1);
        try {
            ShellProto::open();
            // Unlike FAIL(), this does not return, so the loop tries the remaining names and the
            // variable is unset at the end.
            ADD_FAILURE() << name;
        } catch (const LibraryLoadError& e) {
            EXPECT_EQ(std::string(e.what()), "undefined symbol: " + name);
        }
    }
    unsetenv("VELMARIN_SHELL_PROTO_LIB");
}

}  // namespace

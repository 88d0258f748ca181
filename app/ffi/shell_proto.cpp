/*
 * Drives the native shell protocol library: key pairs, handshakes, sealed channels and message
 * framing. One shared table of function pointers serves the handshakes and channels made from it.
 * Starting or resuming a handshake yields the first message to send; finishing it with the peer's
 * reply yields a channel and the host's hello, and the channel then seals and opens records until
 * closed. Status codes become exceptions, and buffers the library allocates are copied out and
 * returned to its own free function.
 */
#include "app/ffi/shell_proto.h"

namespace velmarin::ffi {

namespace {

// The library wants a real pointer even for an empty input.
const uint8_t kNothing = 0;
const uint8_t* ptr(ByteSpan s) {
    return s.empty() ? &kNothing : s.data();
}
int64_t len(ByteSpan s) {
    return static_cast<int64_t>(s.size());
}
// The span views the string's own storage, so the string must outlive the native call. Callers
// therefore keep their JSON in named locals instead of passing a temporary.
ByteSpan textBytes(const std::string& s) {
    return crypto::asBytes(s);
}

// Built from pointer and length, so an embedded zero byte does not cut the text short.
std::string textOf(const Bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// `what` only names the result in the error text, as in "the library's host hello is not JSON".
jsonkit::Value parseResult(const Bytes& text, const char* what) {
    auto v = jsonkit::parse(textOf(text), 128);
    if (!v) throw jsonkit::FormatError(std::string("the library's ") + what + " is not JSON");
    return std::move(*v);
}

}  // namespace

// The base class is initialised first, so the text reads `operation` before the last initialiser
// moves it away. Code 1 from "keypair_public" reads "ShellProtoException(keypair_public: 1,
// shell_internal)".
ShellProtoException::ShellProtoException(int code, std::string operation)
    : std::runtime_error("ShellProtoException(" + operation + ": " + std::to_string(code) + ", " +
                         std::string(nameOf(code)) + ")"),
      code_(code),
      operation_(std::move(operation)) {}

// Codes outside 2 to 6 share the default name, including the 1 that this file raises itself for
// keys of the wrong size.
std::string_view ShellProtoException::nameOf(int code) {
    switch (code) {
        case 2:
            return "shell_handshake_failed";
        case 3:
            return "shell_presence_required";
        case 4:
            return "shell_resume_expired";
        case 5:
            return "shell_record_rejected";
        case 6:
            return "shell_message_malformed";
        default:
            return "shell_internal";
    }
}

// ---- ShellProto -----------------------------------------------------------

const std::vector<std::string>& ShellProto::symbolNames() {
    // The order is a contract with bind(), which picks names by index. A name inserted in the
    // middle shifts the later ones onto function pointers of another signature, so add new names
    // at the end or renumber bind().
    static const std::vector<std::string> names = {
        "velmarin_shell_protocol_version",
        "velmarin_shell_buf_free",
        "velmarin_shell_keypair_generate",
        "velmarin_shell_keypair_public",
        "velmarin_shell_fingerprint",
        "velmarin_shell_initiator_start",
        "velmarin_shell_initiator_start_resume",
        "velmarin_shell_initiator_finish",
        "velmarin_shell_initiator_free",
        "velmarin_shell_channel_seal",
        "velmarin_shell_channel_open",
        "velmarin_shell_channel_seal_rekey",
        "velmarin_shell_channel_note_peer_rekey",
        "velmarin_shell_channel_rekey_due",
        "velmarin_shell_channel_handshake_hash",
        "velmarin_shell_channel_free",
        "velmarin_shell_presence_message",
        "velmarin_shell_messages_encode",
        "velmarin_shell_messages_decode",
        "velmarin_shell_vectors_verify",
    };
    return names;
}

std::shared_ptr<ShellProto> ShellProto::open() {
    return bind(openLibrary("VELMARIN_SHELL_PROTO_LIB", "libvelmarin_shell_proto.so"));
}

// Takes the resolver as a parameter, so the table can be filled from any source of symbols, not
// just the library that open() loads.
std::shared_ptr<ShellProto> ShellProto::bind(const SymbolResolver& resolve) {
    // The object has to live in a shared_ptr because starting a handshake calls
    // shared_from_this().
    auto p = std::make_shared<ShellProto>(Private{});
    Table& t = p->fn_;
    const auto& n = symbolNames();
    bindSymbol(resolve, n[0].c_str(), t.protocolVersion);
    bindSymbol(resolve, n[1].c_str(), t.bufFree);
    bindSymbol(resolve, n[2].c_str(), t.keypairGenerate);
    bindSymbol(resolve, n[3].c_str(), t.keypairPublic);
    bindSymbol(resolve, n[4].c_str(), t.fingerprint);
    bindSymbol(resolve, n[5].c_str(), t.initiatorStart);
    bindSymbol(resolve, n[6].c_str(), t.initiatorStartResume);
    bindSymbol(resolve, n[7].c_str(), t.initiatorFinish);
    bindSymbol(resolve, n[8].c_str(), t.initiatorFree);
    bindSymbol(resolve, n[9].c_str(), t.channelSeal);
    bindSymbol(resolve, n[10].c_str(), t.channelOpen);
    bindSymbol(resolve, n[11].c_str(), t.channelSealRekey);
    bindSymbol(resolve, n[12].c_str(), t.channelNotePeerRekey);
    bindSymbol(resolve, n[13].c_str(), t.channelRekeyDue);
    bindSymbol(resolve, n[14].c_str(), t.channelHandshakeHash);
    bindSymbol(resolve, n[15].c_str(), t.channelFree);
    bindSymbol(resolve, n[16].c_str(), t.presenceMessage);
    bindSymbol(resolve, n[17].c_str(), t.messagesEncode);
    bindSymbol(resolve, n[18].c_str(), t.messagesDecode);
    bindSymbol(resolve, n[19].c_str(), t.vectorsVerify);
    return p;
}

// Zero is success; any other status is thrown with the name of the operation. Output parameters
// are read only after this has passed.
void ShellProto::check(int32_t status, const char* operation) {
    if (status != 0) throw ShellProtoException(status, operation);
}

// Copies a library buffer into a vector and frees the original. The memory belongs to the
// library's allocator, so it must go back through bufFree with the same length and never through
// delete or free.
Bytes ShellProto::take(ShellBuf& buf) const {
    if (buf.len == 0 || buf.data == nullptr) return {};
    Bytes out(buf.data, buf.data + buf.len);
    fn_.bufFree(buf.data, buf.len);
    // Cleared so that a second take of the same buffer returns empty instead of freeing it twice.
    buf = {nullptr, 0};
    return out;
}

ShellProto::Keypair ShellProto::generateKeypair() const {
    // Both halves get their 32 bytes before the call, because the library receives bare pointers
    // and writes straight into them.
    Keypair k{crypto::SecureBytes(32), Bytes(32)};
    check(fn_.keypairGenerate(k.secret.data(), k.publicKey.data()), "keypair_generate");
    return k;
}

Bytes ShellProto::publicKeyOf(ByteSpan secret) const {
    // No length goes to the library with this pointer, so the check is what keeps a shorter key
    // from being read past its end. The failure is reported in the same form as one from the
    // library.
    if (secret.size() != 32) throw ShellProtoException(1, "keypair_public");
    Bytes out(32);
    check(fn_.keypairPublic(secret.data(), out.data()), "keypair_public");
    return out;
}

std::string ShellProto::fingerprint(ByteSpan key) const {
    ShellBuf out{nullptr, 0};
    // The key's length is passed along, so no size is checked here and even an empty key reaches
    // the library.
    check(fn_.fingerprint(ptr(key), len(key), &out), "fingerprint");
    return textOf(take(out));
}

// Returns the pending handshake together with the first message, which the caller must deliver
// before finish() can be given a reply.
std::pair<std::unique_ptr<ShellHandshake>, Bytes> ShellProto::startHandshake(
    ByteSpan deviceSecret, const jsonkit::Value& hello, ByteSpan hostPublic,
    const jsonkit::Value& prologue) const {
    // Both keys cross as bare pointers without a length, so their sizes are settled before
    // anything is serialised.
    if (deviceSecret.size() != 32 || hostPublic.size() != 32)
        throw ShellProtoException(1, "initiator_start");
    const std::string p = jsonkit::write(prologue);
    const std::string h = jsonkit::write(hello);
    void* initiator = nullptr;
    ShellBuf msg1{nullptr, 0};
    // The prologue goes before the hello, the reverse of this method's own parameter order. All
    // four are plain pointers and lengths, so swapping them would still compile.
    check(fn_.initiatorStart(deviceSecret.data(), hostPublic.data(), ptr(textBytes(p)),
                             len(textBytes(p)), ptr(textBytes(h)), len(textBytes(h)), &initiator,
                             &msg1),
          "initiator_start");
    auto handshake = std::make_unique<ShellHandshake>(shared_from_this(), initiator);
    return {std::move(handshake), take(msg1)};
}

std::pair<std::unique_ptr<ShellHandshake>, Bytes> ShellProto::startResume(
    ByteSpan deviceSecret, const jsonkit::Value& hello, ByteSpan hostPublic, ShellChannel& previous,
    const jsonkit::Value& prologue) const {
    if (deviceSecret.size() != 32 || hostPublic.size() != 32)
        throw ShellProtoException(1, "initiator_start_resume");
    // Throws std::logic_error if the earlier channel is already closed, before any native call.
    // The handle is only lent: `previous` still holds it afterwards and still has to be closed.
    void* channel = previous.native();
    const std::string p = jsonkit::write(prologue);
    const std::string h = jsonkit::write(hello);
    void* initiator = nullptr;
    ShellBuf msg1{nullptr, 0};
    check(fn_.initiatorStartResume(deviceSecret.data(), hostPublic.data(), ptr(textBytes(p)),
                                   len(textBytes(p)), channel, ptr(textBytes(h)), len(textBytes(h)),
                                   &initiator, &msg1),
          "initiator_start_resume");
    auto handshake = std::make_unique<ShellHandshake>(shared_from_this(), initiator);
    return {std::move(handshake), take(msg1)};
}

// Joins the messages into one JSON array for the library to frame. Two messages {"a":1} and
// {"b":2} become [{"a":1},{"b":2}], and an empty list becomes [].
Bytes ShellProto::encodeMessages(const std::vector<jsonkit::Value>& messages) const {
    std::string text = "[";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) text += ',';
        json::writeAppend(messages[i], text);
    }
    text += ']';
    ShellBuf out{nullptr, 0};
    check(fn_.messagesEncode(ptr(textBytes(text)), len(textBytes(text)), &out), "messages_encode");
    return take(out);
}

std::string ShellProto::decodeMessagesText(ByteSpan frames) const {
    ShellBuf out{nullptr, 0};
    check(fn_.messagesDecode(ptr(frames), len(frames), &out), "messages_decode");
    return textOf(take(out));
}

// Text that is not JSON gives a FormatError, while JSON of the wrong shape gives a TypeError. A
// single element that is not an object rejects the whole list, so callers never see part of it.
std::vector<jsonkit::Value> ShellProto::parseMessageList(std::string_view text) {
    auto list = jsonkit::parse(text, 128);
    if (!list) throw jsonkit::FormatError("the library's message list is not JSON");
    if (!list->is_array()) throw jsonkit::TypeError("the decoded messages are not a list");
    std::vector<jsonkit::Value> messages;
    messages.reserve(list->size());
    for (auto& m : *list) {
        if (!m.is_object()) throw jsonkit::TypeError("a decoded message is not an object");
        // The parsed list is a local that is dropped on return, so its elements can be moved out
        // instead of copied.
        messages.push_back(std::move(m));
    }
    return messages;
}

std::vector<jsonkit::Value> ShellProto::decodeMessages(ByteSpan frames) const {
    return parseMessageList(decodeMessagesText(frames));
}

// The hash has the type that ShellChannel::handshakeHash() returns, so its 32 bytes are fixed by
// the compiler and need no check at run time.
Bytes ShellProto::presenceMessage(const std::array<uint8_t, 32>& handshakeHash,
                                  std::string_view action) const {
    ShellBuf out{nullptr, 0};
    check(fn_.presenceMessage(handshakeHash.data(), ptr(crypto::asBytes(action)),
                              len(crypto::asBytes(action)), &out),
          "presence_message");
    return take(out);
}

// ---- ShellHandshake -------------------------------------------------------

std::pair<std::shared_ptr<ShellChannel>, jsonkit::Value> ShellHandshake::finish(ByteSpan msg2,
                                                                                uint64_t nowMs) {
    if (native_ == nullptr) throw std::logic_error("handshake already finished");
    // The library consumes the initiator either way.
    void* initiator = native_;
    // Cleared before the call, so even a failed finish leaves this object spent: a second finish()
    // throws std::logic_error and abandon() does nothing. Clearing it later would let a throw from
    // check leave a dangling handle behind.
    native_ = nullptr;
    void* channel = nullptr;
    ShellBuf hello{nullptr, 0};
    const auto& fn = proto_->fn();
    ShellProto::check(fn.initiatorFinish(initiator, ptr(msg2), len(msg2), nowMs, &channel, &hello),
                      "initiator_finish");
    // The channel gets its owner before the hello is parsed, since parsing can throw.
    auto owned = std::make_shared<ShellChannel>(proto_, channel);
    jsonkit::Value parsed = parseResult(proto_->take(hello), "host hello");
    return {std::move(owned), std::move(parsed)};
}

// Gives up a handshake that was never finished. It does nothing after finish() or an earlier
// abandon(), so the initiator is not freed twice.
void ShellHandshake::abandon() {
    if (native_ == nullptr) return;
    void* initiator = native_;
    native_ = nullptr;
    proto_->fn().initiatorFree(initiator);
}

// ---- ShellChannel ---------------------------------------------------------

void* ShellChannel::native() const {
    if (native_ == nullptr) throw std::logic_error("channel closed");
    return native_;
}

// The caller supplies the clock as nowMs; no time is read here.
Bytes ShellChannel::seal(ByteSpan plaintext, uint64_t nowMs) {
    void* c = native();
    ShellBuf out{nullptr, 0};
    ShellProto::check(proto_->fn().channelSeal(c, ptr(plaintext), len(plaintext), nowMs, &out),
                      "channel_seal");
    return proto_->take(out);
}

// Returns the sequence number the library reports along with the plaintext. A rejected record
// throws in check, so neither value gets out.
std::pair<uint64_t, Bytes> ShellChannel::open(ByteSpan record) {
    void* c = native();
    uint64_t seq = 0;
    ShellBuf out{nullptr, 0};
    ShellProto::check(proto_->fn().channelOpen(c, ptr(record), len(record), &seq, &out),
                      "channel_open");
    return {seq, proto_->take(out)};
}

Bytes ShellChannel::sealRekey(uint64_t nowMs) {
    void* c = native();
    ShellBuf out{nullptr, 0};
    ShellProto::check(proto_->fn().channelSealRekey(c, 0, nowMs, &out), "channel_seal_rekey");
    return proto_->take(out);
}

bool ShellChannel::rekeyDue(uint64_t nowMs) {
    // The result is compared with 1 directly and does not pass through check, so any other value
    // reads as false. A closed channel still throws, from native().
    return proto_->fn().channelRekeyDue(native(), nowMs) == 1;
}

std::array<uint8_t, 32> ShellChannel::handshakeHash() {
    void* c = native();
    std::array<uint8_t, 32> out{};
    ShellProto::check(proto_->fn().channelHandshakeHash(c, out.data()), "handshake_hash");
    return out;
}

// May be called repeatedly. The handle is cleared before it is freed, and later operations on the
// channel throw std::logic_error.
void ShellChannel::close() {
    if (native_ == nullptr) return;
    void* c = native_;
    native_ = nullptr;
    proto_->fn().channelFree(c);
}

}  // namespace velmarin::ffi

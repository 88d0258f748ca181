// The application's one door into the shell protocol library. The library is
// opened at run time and every function is looked up when the binding is
// built; the application never links it. Each non-zero status becomes a
// ShellProtoException, every result buffer is copied out and handed back to
// the library, and the two native handles are owned by ShellHandshake and
// ShellChannel, which free each exactly once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ffi/library_loader.h"
#include "crypto_core/secure_bytes.h"
#include "toolkit/json/value.h"
#include "velmarin_shell_proto.h"

namespace velmarin::ffi {

using Bytes = std::vector<uint8_t>;
using crypto::ByteSpan;

// A status the library returned (or 4, raised by the session itself), with
// the short name of the failed operation.
class ShellProtoException : public std::runtime_error {
public:
    ShellProtoException(int code, std::string operation);
    int code() const { return code_; }
    const std::string& operation() const { return operation_; }
    // 2 "shell_handshake_failed", 3 "shell_presence_required", 4
    // "shell_resume_expired", 5 "shell_record_rejected", 6
    // "shell_message_malformed", anything else "shell_internal".
    static std::string_view nameOf(int code);

private:
    int code_;
    std::string operation_;
};

class ShellProto;

// An established record channel; closed (keys wiped, handle freed) once.
class ShellChannel {
public:
    ShellChannel(std::shared_ptr<const ShellProto> proto, void* native)
        : proto_(std::move(proto)), native_(native) {}
    ~ShellChannel() { close(); }
    ShellChannel(const ShellChannel&) = delete;
    ShellChannel& operator=(const ShellChannel&) = delete;

    // Each throws std::logic_error "channel closed" after close().
    Bytes seal(ByteSpan plaintext, uint64_t nowMs);
    // (sequence number, plaintext).
    std::pair<uint64_t, Bytes> open(ByteSpan record);
    // Announces the switch of this side's send key (never asks the peer).
    Bytes sealRekey(uint64_t nowMs);
    bool rekeyDue(uint64_t nowMs);
    std::array<uint8_t, 32> handshakeHash();
    // Idempotent.
    void close();

    bool isOpen() const { return native_ != nullptr; }
    // The live native pointer (for the resume and the peer's rekey).
    void* native() const;

private:
    std::shared_ptr<const ShellProto> proto_;
    void* native_;
};

// An unfinished Noise initiator.
class ShellHandshake {
public:
    ShellHandshake(std::shared_ptr<const ShellProto> proto, void* native)
        : proto_(std::move(proto)), native_(native) {}
    ~ShellHandshake() { abandon(); }
    ShellHandshake(const ShellHandshake&) = delete;
    ShellHandshake& operator=(const ShellHandshake&) = delete;

    // (channel, host hello). The library consumes the initiator whether this
    // succeeds or not; a second call throws std::logic_error "handshake
    // already finished".
    std::pair<std::shared_ptr<ShellChannel>, jsonkit::Value> finish(ByteSpan msg2, uint64_t nowMs);
    // Frees an initiator that was never finished. Idempotent.
    void abandon();
    bool isPending() const { return native_ != nullptr; }

private:
    std::shared_ptr<const ShellProto> proto_;
    void* native_;
};

class ShellProto : public std::enable_shared_from_this<ShellProto> {
public:
    // $VELMARIN_SHELL_PROTO_LIB, else "libvelmarin_shell_proto.so". Throws
    // LibraryLoadError when the library or any name of the table is missing.
    static std::shared_ptr<ShellProto> open();
    // Every name looked up through `resolve`, in table order.
    static std::shared_ptr<ShellProto> bind(const SymbolResolver& resolve);

    struct Keypair {
        crypto::SecureBytes secret;
        Bytes publicKey;
    };
    Keypair generateKeypair() const;
    Bytes publicKeyOf(ByteSpan secret) const;
    // "SHA256:" and unpadded base64 of the key's SHA-256.
    std::string fingerprint(ByteSpan key) const;

    // Hello and prologue are JSON objects, passed as compact UTF-8 text.
    std::pair<std::unique_ptr<ShellHandshake>, Bytes> startHandshake(
        ByteSpan deviceSecret, const jsonkit::Value& hello, ByteSpan hostPublic,
        const jsonkit::Value& prologue) const;
    // The previous channel stays open and owned by the caller.
    std::pair<std::unique_ptr<ShellHandshake>, Bytes> startResume(
        ByteSpan deviceSecret, const jsonkit::Value& hello, ByteSpan hostPublic,
        ShellChannel& previous, const jsonkit::Value& prologue) const;

    // Inner messages (objects with a "type") to concatenated frames.
    Bytes encodeMessages(const std::vector<jsonkit::Value>& messages) const;
    // Frames to messages; an element that is not an object is a
    // jsonkit::TypeError, not a ShellProtoException.
    std::vector<jsonkit::Value> decodeMessages(ByteSpan frames) const;
    // The library's JSON text of the messages, unparsed.
    std::string decodeMessagesText(ByteSpan frames) const;
    // The messages of such a text (the same errors as decodeMessages).
    static std::vector<jsonkit::Value> parseMessageList(std::string_view text);
    Bytes presenceMessage(const std::array<uint8_t, 32>& handshakeHash,
                          std::string_view action) const;

    // The bound functions, for the handles and the session.
    struct Table {
        decltype(&velmarin_shell_protocol_version) protocolVersion = nullptr;
        decltype(&velmarin_shell_buf_free) bufFree = nullptr;
        decltype(&velmarin_shell_keypair_generate) keypairGenerate = nullptr;
        decltype(&velmarin_shell_keypair_public) keypairPublic = nullptr;
        decltype(&velmarin_shell_fingerprint) fingerprint = nullptr;
        decltype(&velmarin_shell_initiator_start) initiatorStart = nullptr;
        decltype(&velmarin_shell_initiator_start_resume) initiatorStartResume = nullptr;
        decltype(&velmarin_shell_initiator_finish) initiatorFinish = nullptr;
        decltype(&velmarin_shell_initiator_free) initiatorFree = nullptr;
        decltype(&velmarin_shell_channel_seal) channelSeal = nullptr;
        decltype(&velmarin_shell_channel_open) channelOpen = nullptr;
        decltype(&velmarin_shell_channel_seal_rekey) channelSealRekey = nullptr;
        decltype(&velmarin_shell_channel_note_peer_rekey) channelNotePeerRekey = nullptr;
        decltype(&velmarin_shell_channel_rekey_due) channelRekeyDue = nullptr;
        decltype(&velmarin_shell_channel_handshake_hash) channelHandshakeHash = nullptr;
        decltype(&velmarin_shell_channel_free) channelFree = nullptr;
        decltype(&velmarin_shell_presence_message) presenceMessage = nullptr;
        decltype(&velmarin_shell_messages_encode) messagesEncode = nullptr;
        decltype(&velmarin_shell_messages_decode) messagesDecode = nullptr;
        decltype(&velmarin_shell_vectors_verify) vectorsVerify = nullptr;
    };
    const Table& fn() const { return fn_; }

    // The exported names in the order they are looked up.
    static const std::vector<std::string>& symbolNames();

    // Throws ShellProtoException for a non-zero status.
    static void check(int32_t status, const char* operation);
    // Copies a result out and hands the buffer back; {NULL, 0} frees nothing.
    Bytes take(ShellBuf& buf) const;

private:
    struct Private {};

public:
    explicit ShellProto(Private) {}

private:
    Table fn_;
};

}  // namespace velmarin::ffi

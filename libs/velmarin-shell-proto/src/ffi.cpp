// The C interface of the shell protocol. Every export checks its arguments in
// a fixed order, runs the operation and maps errors to statuses; nothing
// unwinds into the caller.
#include <cstdlib>
#include <cstring>
#include <new>

#include "crypto.h"
#include "error.h"
#include "handshake.h"
#include "json_text.h"
#include "messages.h"
#include "presence.h"
#include "record.h"
#include "recording.h"
#include "utf8.h"
#include "vectors.h"
#include "velmarin_shell_proto.h"

using namespace velmarin::shell;

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kInvalid = 1;
// Covers whatever guarded catches that is not a ShellError, such as bad_alloc or InternalFault. It
// lies outside the values 1 to 8 that statusOf can return.
constexpr int32_t kInternal = 99;

// A null pointer is accepted with length 0, so (NULL, 0) is valid empty input, while (NULL, 5) and
// any negative length are refused. Callers must run this before text() or bytes(), which cast the
// length without checking it.
bool badInput(const uint8_t* p, int64_t len) {
    return len < 0 || (p == nullptr && len != 0);
}

// Out-parameters must be non-null and 8-byte aligned, because pointers, uint64_t values and
// ShellBuf structs are stored through them. An address ending in 0x8 passes and one ending in 0xC
// does not.
bool badOut(const void* p) {
    return p == nullptr || reinterpret_cast<uintptr_t>(p) % 8 != 0;
}

// For length 0 the pointer is dropped, so a null p never ends up inside the view. The view borrows
// the caller's memory and is valid only during the call.
std::string_view text(const uint8_t* p, int64_t len) {
    return len == 0 ? std::string_view()
                    : std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
}

// Swaps the pointer of an empty input for the address of a static byte, so that the routines
// behind the exports get a non-null pointer even for (NULL, 0).
const uint8_t* bytes(const uint8_t* p, int64_t len) {
    static const uint8_t empty = 0;
    return len == 0 ? &empty : p;
}

// Hands a result out in a buffer of exactly its length; {NULL, 0} when empty.
void giveOut(ShellBuf* out, const uint8_t* p, size_t n) {
    if (n == 0) {
        out->data = nullptr;
        out->len = 0;
        return;
    }
    // This has to be malloc, since velmarin_shell_buf_free releases the memory with free. The out
    // struct is written only once the allocation has succeeded.
    auto* b = static_cast<uint8_t*>(std::malloc(n));
    if (b == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(b, p, n);
    out->data = b;
    out->len = n;
}
void giveOut(ShellBuf* out, const Bytes& b) {
    giveOut(out, b.data(), b.size());
}
void giveOut(ShellBuf* out, const std::string& s) {
    giveOut(out, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// A malloc'd result buffer, released unless handed out.
class Owned {
public:
    // A size of 0 allocates nothing and leaves p_ null, which the other members treat as an empty
    // result. A failed allocation throws and reaches the caller as status 99.
    explicit Owned(size_t n) : n_(n) {
        if (n > 0) {
            p_ = static_cast<uint8_t*>(std::malloc(n));
            if (p_ == nullptr) {
                throw std::bad_alloc();
            }
        }
    }
    ~Owned() {
        if (p_ != nullptr) {
            // Reached with a live pointer only when the operation threw before give(), so
            // half-written output is wiped before the memory returns to the heap.
            wipe(p_, n_);
            std::free(p_);
        }
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    uint8_t* data() {
        static uint8_t none;
        // An empty buffer still yields a real address, for callees that expect a non-null output
        // pointer. Nothing may be written through it, because the buffer's size is 0.
        return p_ != nullptr ? p_ : &none;
    }
    void give(ShellBuf* out) {
        out->data = p_;
        out->len = p_ != nullptr ? n_ : 0;
        // Clearing p_ passes ownership to the caller. Without it the destructor would wipe and
        // free the buffer that was just handed out.
        p_ = nullptr;
    }

private:
    uint8_t* p_ = nullptr;
    size_t n_;
};

// Runs the body of an export and turns exceptions into statuses. A ShellError goes through
// statusOf, for example Kind::Message (9) becomes 6, and its text is dropped here. Being noexcept,
// it is the barrier that keeps exceptions from crossing the C boundary.
template <typename F>
int32_t guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const ShellError& e) {
        return statusOf(e.kind);
    } catch (...) {
        return kInternal;
    }
}

// Matches the whole string exactly, including case, so "Open" or "open " gives no action and the
// exports answer with kInvalid.
std::optional<PrologueAction> actionOf(std::string_view s) {
    if (s == "open") return PrologueAction::Open;
    if (s == "attach") return PrologueAction::Attach;
    if (s == "resume") return PrologueAction::Resume;
    return std::nullopt;
}

// Shared body of the two initiator exports, with previous and resume telling them apart. The order
// of the checks decides which error a caller sees when several arguments are bad, so moving one
// changes visible behaviour. The previous channel is only read, and stays owned by the caller.
int32_t start(const uint8_t* deviceSecret, const uint8_t* hostPublic, const uint8_t* prologueJson,
              int64_t prologueLen, const Channel* previous, bool resume, const uint8_t* helloJson,
              int64_t helloLen, void** outInitiator, ShellBuf* outMsg1) {
    if (badOut(outInitiator)) {
        return kInvalid;
    }
    if (resume && previous == nullptr) {
        return kInvalid;
    }
    Key32 psk;
    if (resume) {
        psk = previous->resumeSecret;
    }
    if (deviceSecret == nullptr || hostPublic == nullptr || badInput(prologueJson, prologueLen)) {
        return kInvalid;
    }
    Prologue prologue = readPrologueJson(text(prologueJson, prologueLen));
    if (badInput(helloJson, helloLen)) {
        return kInvalid;
    }
    DeviceHello hello = readDeviceHelloJson(text(helloJson, helloLen));
    // The action and the export must agree. "resume" through the plain start is refused, and so is
    // "open" or "attach" through the resume start, so a handshake with a pre-shared key always
    // carries the resume action in its prologue.
    if ((prologue.action == PrologueAction::Resume) != resume) {
        return kInvalid;
    }
    // The result is thrown away because startInitiator builds the same bytes again. Calling it
    // here makes a bad field fail before makeHandshakeResolver, an argument of the next call,
    // draws random bytes.
    prologueBytes(prologue);  // refuses empty or separator-holding fields first
    Started s = startInitiator(deviceSecret, hostPublic, prologue, hello, resume ? &psk : nullptr,
                               makeHandshakeResolver());
    if (badOut(outMsg1)) {
        return kInvalid;
    }
    // The allocation inside giveOut is the last step that can throw, so it comes before release().
    // If it fails, the unique_ptr still frees the initiator and *outInitiator stays unwritten.
    giveOut(outMsg1, s.msg1);
    *outInitiator = s.initiator.release();
    return kOk;
}

// The object behind the handle from velmarin_shell_recording_open. It holds just the content key,
// so opening chunks needs neither the header nor the device secret again.
struct RecordingKey {
    Key32 key;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t velmarin_shell_protocol_version(void) {
    return 1;
}

// Takes the data and len of a ShellBuf as they were handed out. The length serves only to
// recognise the empty result {NULL, 0}, for which there is nothing to free.
__attribute__((visibility("default"))) void velmarin_shell_buf_free(uint8_t* data, uint64_t len) {
    if (data == nullptr || len == 0) {
        return;
    }
    std::free(data);
}

__attribute__((visibility("default"))) int32_t velmarin_shell_keypair_generate(
    uint8_t* secret_out, uint8_t* public_out) {
    return guarded([&] {
        Key32 secret;
        std::array<uint8_t, 32> pub{};
        crypto::osRandom(secret.data(), 32);
        crypto::x25519Public(secret.data(), pub.data());
        // Both pointers are checked before anything is written, so a failed
        // call never leaves a secret behind in the caller's memory.
        if (secret_out == nullptr || public_out == nullptr) {
            return kInvalid;
        }
        std::memcpy(secret_out, secret.data(), 32);
        std::memcpy(public_out, pub.data(), 32);
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_shell_keypair_public(const uint8_t* secret,
                                                                             uint8_t* public_out) {
    return guarded([&] {
        if (secret == nullptr) {
            return kInvalid;
        }
        Key32 s(secret);
        std::array<uint8_t, 32> pub{};
        crypto::x25519Public(s.data(), pub.data());
        // As in several exports here, the out-pointer is tested after the operation, so an error
        // from the operation itself is reported ahead of a bad pointer.
        if (public_out == nullptr) {
            return kInvalid;
        }
        std::memcpy(public_out, pub.data(), 32);
        return kOk;
    });
}

// Hashes the raw key bytes with SHA-256 and returns the digest as base64 text behind a "SHA256:"
// prefix. Empty input is accepted and yields the fingerprint of zero bytes.
__attribute__((visibility("default"))) int32_t velmarin_shell_fingerprint(const uint8_t* key,
                                                                          int64_t len,
                                                                          ShellBuf* out) {
    return guarded([&] {
        if (badInput(key, len)) {
            return kInvalid;
        }
        uint8_t digest[32];
        crypto::sha256(bytes(key, len), static_cast<size_t>(len), digest);
        std::string t = "SHA256:" + crypto::base64Encode(digest, 32, false);
        if (badOut(out)) {
            return kInvalid;
        }
        giveOut(out, t);
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_shell_initiator_start(
    const uint8_t* device_secret, const uint8_t* host_public, const uint8_t* prologue_json,
    int64_t prologue_len, const uint8_t* hello_json, int64_t hello_len, void** out_initiator,
    ShellBuf* out_msg1) {
    return guarded([&] {
        return start(device_secret, host_public, prologue_json, prologue_len, nullptr, false,
                     hello_json, hello_len, out_initiator, out_msg1);
    });
}

__attribute__((visibility("default"))) int32_t velmarin_shell_initiator_start_resume(
    const uint8_t* device_secret, const uint8_t* host_public, const uint8_t* prologue_json,
    int64_t prologue_len, void* previous_channel, const uint8_t* hello_json, int64_t hello_len,
    void** out_initiator, ShellBuf* out_msg1) {
    return guarded([&] {
        return start(device_secret, host_public, prologue_json, prologue_len,
                     static_cast<const Channel*>(previous_channel), true, hello_json, hello_len,
                     out_initiator, out_msg1);
    });
}

__attribute__((visibility("default"))) int32_t velmarin_shell_initiator_finish(
    void* initiator, const uint8_t* msg2, int64_t len, uint64_t now_ms, void** out_channel,
    ShellBuf* out_host_hello) {
    // A null handle is refused before ownership is taken.
    if (initiator == nullptr) {
        return kInvalid;
    }
    // The initiator is consumed on every path from here on.
    std::unique_ptr<Initiator> init(static_cast<Initiator*>(initiator));
    return guarded([&] {
        // A refusal here has already cost the caller the initiator: init deletes it on return. The
        // caller must neither retry with the same handle nor pass it to
        // velmarin_shell_initiator_free.
        if (badOut(out_channel) || badInput(msg2, len)) {
            return kInvalid;
        }
        Finished f = finishHandshake(*init, bytes(msg2, len), static_cast<size_t>(len), now_ms);
        std::string hello = writeHostHelloJson(f.hello);
        if (badOut(out_host_hello)) {
            return kInvalid;  // the channel is wiped as it goes
        }
        // Copied out before the channel is released, so a failed allocation leaves the channel
        // owned by f and *out_channel unwritten.
        giveOut(out_host_hello, hello);
        *out_channel = f.channel.release();
        return kOk;
    });
}

// For an initiator that was never passed to velmarin_shell_initiator_finish. After that call the
// handle is already deleted, and freeing it here would be a double free. Null is harmless.
__attribute__((visibility("default"))) void velmarin_shell_initiator_free(void* initiator) {
    delete static_cast<Initiator*>(initiator);
}

__attribute__((visibility("default"))) int32_t velmarin_shell_channel_seal(
    void* channel, const uint8_t* plaintext, int64_t len, uint64_t now_ms, ShellBuf* out_record) {
    return guarded([&] {
        // The out-pointer is checked up front here, not after the operation, so a call refused for
        // its arguments never touches the channel.
        if (channel == nullptr || badOut(out_record) || badInput(plaintext, len)) {
            return kInvalid;
        }
        const auto n = static_cast<size_t>(len);
        // Tested before the allocation, so an oversized length is refused without reserving memory
        // for it.
        if (n > kMaxRecordPlaintext) {
            return kInvalid;
        }
        // Sealed straight into the buffer handed out: no copy.
        Owned rec(n + 24);
        // The buffer already exists at this point, so running out of memory is reported while the
        // channel is still untouched. A record is 24 bytes longer than its plaintext: 100 bytes
        // seal into 124.
        sealRecordInto(*static_cast<Channel*>(channel), bytes(plaintext, len), n, now_ms,
                       rec.data());
        rec.give(out_record);
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_shell_channel_open(
    void* channel, const uint8_t* record, int64_t len, uint64_t* out_seq, ShellBuf* out_plaintext) {
    return guarded([&] {
        if (badOut(out_seq) || channel == nullptr || badOut(out_plaintext) ||
            badInput(record, len)) {
            return kInvalid;
        }
        const auto n = static_cast<size_t>(len);
        // Must run before the next step, where n - 24 is computed unsigned. A 10-byte record would
        // otherwise wrap to a huge size. A record of exactly 24 bytes would give an empty
        // plaintext buffer.
        checkRecordBounds(bytes(record, len), n);
        Owned pt(n - 24);
        *out_seq =
            openRecordInto(*static_cast<Channel*>(channel), bytes(record, len), n, pt.data());
        // Reached only if openRecordInto returned. When it throws, neither out-parameter has been
        // written and the destructor of pt wipes whatever was decrypted so far.
        pt.give(out_plaintext);
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_shell_channel_seal_rekey(
    void* channel, uint8_t request, uint64_t now_ms, ShellBuf* out_record) {
    return guarded([&] {
        if (channel == nullptr || badOut(out_record)) {
            return kInvalid;
        }
        // Any non-zero request counts as true, so 1 and 7 mean the same.
        Bytes rec = sealRekey(*static_cast<Channel*>(channel), request != 0, now_ms);
        giveOut(out_record, rec);
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_shell_channel_note_peer_rekey(
    void* channel, uint64_t switch_at) {
    return guarded([&] {
        if (channel == nullptr) {
            return kInvalid;
        }
        notePeerRekey(*static_cast<Channel*>(channel), switch_at);
        return kOk;
    });
}

// Returns the answer of rekeyDue, not a status, so callers must not compare it with the error
// codes. A missing channel is reported as -1.
__attribute__((visibility("default"))) int32_t velmarin_shell_channel_rekey_due(void* channel,
                                                                                uint64_t now_ms) {
    if (channel == nullptr) {
        return -1;
    }
    return rekeyDue(*static_cast<Channel*>(channel), now_ms);
}

// Copies the 32-byte handshake hash, so out must have room for all of it. This is the value the
// presence exports take as handshake_hash to tie a statement to one session.
__attribute__((visibility("default"))) int32_t velmarin_shell_channel_handshake_hash(void* channel,
                                                                                     uint8_t* out) {
    if (channel == nullptr || out == nullptr) {
        return kInvalid;
    }
    std::memcpy(out, static_cast<Channel*>(channel)->handshakeHash.data(), 32);
    return kOk;
}

// A channel that is to be resumed must stay alive until velmarin_shell_initiator_start_resume has
// returned, because that call reads the resume secret out of it.
__attribute__((visibility("default"))) void velmarin_shell_channel_free(void* channel) {
    delete static_cast<Channel*>(channel);  // the destructor wipes the secrets
}

__attribute__((visibility("default"))) int32_t velmarin_shell_messages_encode(
    const uint8_t* json_array, int64_t len, ShellBuf* out_frames) {
    return guarded([&] {
        if (badInput(json_array, len)) {
            return kInvalid;
        }
        auto list = readMessageListJson(text(json_array, len));
        // An empty optional means the text did not read as a message list and gives kInvalid.
        // Errors thrown while reading or encoding carry their own status instead.
        if (!list) {
            return kInvalid;
        }
        Bytes frames = encodeFrames(*list);
        if (badOut(out_frames)) {
            return kInvalid;
        }
        giveOut(out_frames, frames);
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_shell_messages_decode(const uint8_t* frames,
                                                                              int64_t len,
                                                                              ShellBuf* out_json) {
    return guarded([&] {
        if (badInput(frames, len)) {
            return kInvalid;
        }
        auto list = decodeFrames(bytes(frames, len), static_cast<size_t>(len));
        // The array is assembled by hand with a comma before each message but the first. No
        // messages gives "[]", so a successful call never returns an empty buffer.
        std::string out = "[";
        for (size_t i = 0; i < list.size(); ++i) {
            if (i > 0) {
                out.push_back(',');
            }
            writeMessageJson(list[i], out);
        }
        out.push_back(']');
        if (badOut(out_json)) {
            return kInvalid;
        }
        giveOut(out_json, out);
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_shell_presence_message(
    const uint8_t* handshake_hash, const uint8_t* action, int64_t action_len, ShellBuf* out) {
    return guarded([&] {
        if (handshake_hash == nullptr || badInput(action, action_len)) {
            return kInvalid;
        }
        auto a = text(action, action_len);
        if (!validUtf8(a)) {
            return kInvalid;
        }
        auto act = actionOf(a);
        // There is no presence statement to hand out for a resume, so that action is refused like
        // an unknown word.
        if (!act || *act == PrologueAction::Resume) {
            return kInvalid;
        }
        Bytes st = presenceStatement(handshake_hash, *act);
        if (badOut(out)) {
            return kInvalid;
        }
        giveOut(out, st);
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_shell_presence_verify(
    const uint8_t* presence_public, int64_t key_len, const uint8_t* handshake_hash,
    const uint8_t* action, int64_t action_len, const uint8_t* sig, int64_t sig_len) {
    return guarded([&] {
        if (handshake_hash == nullptr || badInput(action, action_len)) {
            return kInvalid;
        }
        auto a = text(action, action_len);
        if (!validUtf8(a) || badInput(presence_public, key_len) || badInput(sig, sig_len)) {
            return kInvalid;
        }
        auto act = actionOf(a);
        // Unlike velmarin_shell_presence_message, this check lets "resume" through, and
        // verifyPresence decides what becomes of it.
        if (!act) {
            return kInvalid;
        }
        // For length 0 both calls to bytes() return the same static address, so the two iterators
        // are equal and the vector is empty. Building the range straight from the arguments could
        // involve a null pointer.
        Bytes key(bytes(presence_public, key_len), bytes(presence_public, key_len) + key_len);
        Bytes s(bytes(sig, sig_len), bytes(sig, sig_len) + sig_len);
        // Refusal arrives as an exception, which guarded maps to a status, so getting past this
        // call is the success case.
        verifyPresence(key, handshake_hash, *act, s);
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_shell_device_keys_signed_bytes(
    const uint8_t* json, int64_t len, ShellBuf* out) {
    return guarded([&] {
        if (badInput(json, len)) {
            return kInvalid;
        }
        DeviceKeys k = readDeviceKeysJson(text(json, len));
        // Returns the statement itself, built from the parsed fields and not from the caller's
        // JSON text, so the layout of that JSON does not reach the signature.
        Bytes st = buildDeviceKeysStatement(k);
        if (badOut(out)) {
            return kInvalid;
        }
        giveOut(out, st);
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_shell_recording_open(
    const uint8_t* segment, int64_t segment_len, const uint8_t* device, int64_t device_len,
    const uint8_t* secret, void** out_key) {
    return guarded([&] {
        if (badOut(out_key) || badInput(segment, segment_len) || badInput(device, device_len)) {
            return kInvalid;
        }
        auto dev = text(device, device_len);
        if (!validUtf8(dev) || secret == nullptr) {
            return kInvalid;
        }
        HeaderRead h =
            readSegmentHeader(bytes(segment, segment_len), static_cast<size_t>(segment_len));
        Key32 s(secret);
        // Held by a unique_ptr until the content key has been unwrapped. If openContentKey throws,
        // the handle object is destroyed and *out_key is not written.
        auto key = std::make_unique<RecordingKey>();
        key->key = openContentKey(h.header, dev, s.data());
        *out_key = key.release();
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_shell_recording_open_chunk(
    void* key, uint64_t index, const uint8_t* chunk, int64_t len, uint8_t* out_final,
    ShellBuf* out) {
    return guarded([&] {
        if (key == nullptr || out_final == nullptr || badInput(chunk, len)) {
            return kInvalid;
        }
        OpenedChunk c = openRecordingChunk(static_cast<RecordingKey*>(key)->key, index,
                                           bytes(chunk, len), static_cast<size_t>(len));
        // Only the plaintext is moved out of c, so c.final can still be read below. The flag is
        // stored after giveOut, and a failed call therefore leaves both out-parameters as they
        // were.
        SecretBytes pt(std::move(c.plaintext));
        if (badOut(out)) {
            return kInvalid;
        }
        giveOut(out, pt.v);
        *out_final = c.final ? 1 : 0;
        return kOk;
    });
}

// Gives a second device access to a segment without touching its chunks. The content key is
// unwrapped with the old device's secret and wrapped again for new_public. The result is just the
// new recipient entry as text; the segment passed in is not modified, so adding the entry to it is
// up to the caller.
__attribute__((visibility("default"))) int32_t velmarin_shell_recording_rewrap(
    const uint8_t* segment, int64_t segment_len, const uint8_t* device, int64_t device_len,
    const uint8_t* secret, const uint8_t* new_device, int64_t new_device_len,
    const uint8_t* new_public, ShellBuf* out_entry) {
    return guarded([&] {
        if (badInput(segment, segment_len) || badInput(device, device_len)) {
            return kInvalid;
        }
        auto dev = text(device, device_len);
        if (!validUtf8(dev) || secret == nullptr || badInput(new_device, new_device_len)) {
            return kInvalid;
        }
        auto newDev = text(new_device, new_device_len);
        if (!validUtf8(newDev) || new_public == nullptr) {
            return kInvalid;
        }
        HeaderRead h =
            readSegmentHeader(bytes(segment, segment_len), static_cast<size_t>(segment_len));
        Key32 s(secret);
        Key32 content = openContentKey(h.header, dev, s.data());
        // Each wrap gets 32 fresh random bytes, so wrapping the same key for the same device twice
        // does not reuse this input.
        Key32 ikm;
        crypto::osRandom(ikm.data(), 32);
        RecipientEntry e = wrapContentKey(content, h.header.session, h.header.segment, newDev,
                                          new_public, ikm.data());
        std::string out;
        writeRecipientEntry(e, out);
        if (badOut(out_entry)) {
            return kInvalid;
        }
        giveOut(out_entry, out);
        return kOk;
    });
}

__attribute__((visibility("default"))) void velmarin_shell_recording_free(void* key) {
    delete static_cast<RecordingKey*>(key);  // Key32 wipes itself
}

__attribute__((visibility("default"))) int32_t velmarin_shell_vectors_verify(
    const uint8_t* vector_json, size_t len, uint64_t* out_count) {
    return guarded([&] {
        if (vector_json == nullptr && len != 0) {
            return kInvalid;
        }
        // The length is a size_t here, so badInput does not fit. This bound keeps it within the
        // signed range that the other exports accept.
        if (len > static_cast<size_t>(INT64_MAX)) {
            return kInvalid;
        }
        auto result = vectors::runVectorFile(vector_json, len);
        // A vector failure comes back as a value in the variant, not as an exception, so guarded
        // never sees it and the mapping is done here.
        if (const auto* e = std::get_if<ShellError>(&result)) {
            return statusOf(e->kind);
        }
        // The file has run; a bad out-pointer still refuses the call.
        if (badOut(out_count)) {
            return kInvalid;
        }
        *out_count = std::get<uint64_t>(result);
        return kOk;
    });
}

}  // extern "C"

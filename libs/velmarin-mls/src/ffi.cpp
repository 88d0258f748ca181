// The C interface of the MLS engine: argument checks, result records, error
// strings with their codes, the engine registry and fault containment.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "crypto_core/secure_bytes.h"
#include "delegation.h"
#include "engine.h"
#include "json_core/json.h"
#include "velmarin_mls.h"

namespace {

using velmarin::mls::Bytes;
using velmarin::mls::CommitOutcome;
using velmarin::mls::EngineError;
using velmarin::mls::MlsEngine;
namespace svc = velmarin::mls::service;

// The check against this is `count > 256`, so 256 packages are accepted and 257 are refused. The
// limit applies before the engine is looked up.
constexpr size_t kMaxKeyPackagesPerCall = 256;
// Shared by the three entry points that carry no sender: velmarin_mls_encrypt,
// velmarin_mls_decrypt and velmarin_mls_start_group. Each throws it with code 6 once the engine
// reports the cutover.
constexpr const char* kUnboundRefused =
    "application messages must carry their sender binding after the v2 credential cutover";

// An error at the boundary: its text and its code.
struct FfiError {
    // Must be free of NUL bytes to reach the caller, since into_raw_error sends an empty string in
    // place of a text that contains one.
    std::string message;
    // Codes given out here: 1 for a failure known only by its text, 2 for a bad argument, 3 for an
    // unknown handle, 4 for a caught exception, 6 for an unbound message after the cutover. Errors
    // raised through engine_error bring the engine's own code.
    int32_t code = 1;
};

// Turns an exception that is not an FfiError into code 4. A null or empty `what` becomes "no
// message", which covers thrown objects that have no text at all.
FfiError panic_error(const char* what) {
    return {std::string("internal error in velmarin-mls (a panic was caught): ") +
                (what && *what ? what : "no message"),
            4};
}

// ---- Registry ---------------------------------------------------------------

// Created on first use and never torn down: engines still registered at exit
// are left alone.
struct Engines {
    // Guards the map and, through EngineRef, the engines in it: a call keeps this mutex until it
    // is done, so calls on different handles also run one after another.
    std::mutex mu;
    std::unordered_map<uint64_t, std::unique_ptr<MlsEngine>> map;
};
Engines& engines() {
    static Engines* e = new Engines();
    return *e;
}
// Handles start at 1, which leaves 0 free to mean "no engine" in a failed FfiHandleResult. The
// counter is atomic because a new id is drawn before the registry lock is taken.
std::atomic<uint64_t>& next_id() {
    static std::atomic<uint64_t> id{1};
    return id;
}
// Codes of the error strings now held by callers. The key is the address of the string and not its
// text, so two errors with equal text keep separate codes, and a caller's own copy of the text is
// not found.
struct ErrorCodes {
    std::mutex mu;
    std::unordered_map<const char*, int32_t> map;
};
ErrorCodes& error_codes() {
    // Left alive at exit like the engine registry, so an error string released late in shutdown
    // still finds its table.
    static ErrorCodes* e = new ErrorCodes();
    return *e;
}

// Makes the C string a caller receives and records its code under the new address. The string must
// come back through velmarin_mls_free_error, which drops the record along with the memory; a plain
// free would leave a stale code at an address malloc may hand out again.
char* into_raw_error(const FfiError& e) {
    // A C string ends at its first NUL, so a message with one inside would arrive cut short. It is
    // replaced by an empty string, and the code still tells the caller what kind of failure it
    // was.
    const std::string& text = e.message.find('\0') == std::string::npos ? e.message : std::string();
    char* s = static_cast<char*>(std::malloc(text.size() + 1));
    // There is no way to report an error without memory for its text, so the process ends here
    // instead of returning a record that looks like success.
    if (!s) std::abort();
    std::memcpy(s, text.data(), text.size());
    s[text.size()] = '\0';
    auto& codes = error_codes();
    std::lock_guard lock(codes.mu);
    codes.map[s] = e.code;
    return s;
}

// Holds the registry lock for the whole engine call, and ends the call on
// the engine before the lock goes.
struct EngineRef {
    // Released after the destructor body has run, because members are destroyed only then. That is
    // what keeps end_call under the lock.
    std::unique_lock<std::mutex> lock;
    MlsEngine* engine = nullptr;
    EngineRef(std::unique_lock<std::mutex> l, MlsEngine* e) : lock(std::move(l)), engine(e) {}
    // Taking the pointer out of the source leaves it null, so end_call runs once per call and not
    // again when the moved-from object is destroyed.
    EngineRef(EngineRef&& o) noexcept
        : lock(std::move(o.lock)), engine(std::exchange(o.engine, nullptr)) {}
    EngineRef& operator=(EngineRef&&) = delete;
    ~EngineRef() {
        // Runs for every engine that was found, also when the call was opened with write_held
        // false and begin_call was skipped. A failed lookup has a null engine and only releases
        // the lock.
        if (engine) engine->end_call();
    }
    explicit operator bool() const { return engine != nullptr; }
    MlsEngine* operator->() const { return engine; }
};
// Every call first makes the records earlier decrypts kept durable (the
// caller has stored their messages by now); abort_commit may forget one
// instead. Decrypts leave them held: a caller that receives a run of
// messages stores them all, then any other call writes the state once.
EngineRef find_engine(uint64_t handle, bool write_held = true) {
    auto& e = engines();
    // The lock is taken before the lookup and travels out inside the result, so
    // velmarin_mls_destroy_engine cannot remove the engine between finding it and using it.
    EngineRef ref{std::unique_lock<std::mutex>(e.mu), nullptr};
    auto it = e.map.find(handle);
    if (it != e.map.end()) ref.engine = it->second.get();
    if (ref.engine && write_held) (void)ref.engine->begin_call();
    return ref;
}
// Entry points call this after checking their arguments. A bad argument is therefore reported with
// code 2 even if the handle is wrong too, and copying large buffers does not hold up other
// engines.
EngineRef require_engine(uint64_t handle, bool write_held = true) {
    EngineRef ref = find_engine(handle, write_held);
    // guarded_value and guarded_status recognise code 3 and turn it into -1, so this number must
    // stay in step with them.
    if (!ref) throw FfiError{"invalid handle", 3};
    return ref;
}

// ---- Argument checks --------------------------------------------------------

// The first bad sequence of a text, described as a UTF-8 decoder does.
std::optional<std::string> utf8_problem(const unsigned char* s, size_t n) {
    size_t i = 0;
    auto cont = [&](size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // Width from the lead byte. 0 marks bytes that cannot start a sequence: stray continuation
        // bytes 80 to BF, C0 and C1, which could only encode ASCII in overlong form, and F5
        // upwards, which lie past U+10FFFF.
        size_t width = (b >= 0xC2 && b <= 0xDF)   ? 2
                       : (b >= 0xE0 && b <= 0xEF) ? 3
                       : (b >= 0xF0 && b <= 0xF4) ? 4
                                                  : 0;
        auto bad = [&](size_t len) {
            return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " +
                   std::to_string(i);
        };
        auto incomplete = [&] {
            return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        };
        if (width == 0) return bad(1);
        if (i + 1 >= n) return incomplete();
        unsigned char c = s[i + 1];
        // The second byte has a narrower range after four lead bytes: E0 and F0 exclude overlong
        // forms, ED excludes the surrogates U+D800 to U+DFFF, and F4 excludes values above
        // U+10FFFF. ED A0 80, for example, fails here as a bad sequence of 1 byte, although each
        // later byte looks like a continuation.
        bool second_ok = false;
        if (width == 2) second_ok = (c & 0xC0) == 0x80;
        if (width == 3)
            second_ok = b == 0xE0   ? (c >= 0xA0 && c <= 0xBF)
                        : b == 0xED ? (c >= 0x80 && c <= 0x9F)
                                    : (c >= 0x80 && c <= 0xBF);
        if (width == 4)
            second_ok = b == 0xF0   ? (c >= 0x90 && c <= 0xBF)
                        : b == 0xF4 ? (c >= 0x80 && c <= 0x8F)
                                    : (c >= 0x80 && c <= 0xBF);
        if (!second_ok) return bad(1);
        for (size_t k = 2; k < width; ++k) {
            // Running out of text is tested before the byte itself, since cont() also answers
            // false past the end and the two cases have different messages.
            if (i + k >= n) return incomplete();
            if (!cont(k)) return bad(k);
        }
        i += width;
    }
    return std::nullopt;
}

// The view points into the caller's string and is not a copy, so it is good only while that string
// stays unchanged during the call. The text must end in NUL. An empty string passes.
std::string_view required_str(const char* text, const char* name) {
    if (!text) throw FfiError{std::string(name) + " is null", 2};
    size_t n = std::strlen(text);
    if (auto p = utf8_problem(reinterpret_cast<const unsigned char*>(text), n))
        throw FfiError{std::string(name) + " is not valid UTF-8: " + *p, 2};
    return {text, n};
}

// A key copy that is wiped when it goes out of scope.
struct Key32 {
    std::array<uint8_t, 32> bytes{};
    Key32() = default;
    // With copying deleted, and no move generated either, the key bytes stay in one place and the
    // destructor wipes all that this type ever held. It also runs when a later argument check
    // throws.
    Key32(const Key32&) = delete;
    Key32& operator=(const Key32&) = delete;
    ~Key32() { velmarin::crypto::secureZero(bytes); }
};

// Fills a Key32 owned by the caller, which cannot be copied or moved. Exactly 32 bytes are
// required; a shorter or longer buffer is refused with code 2 and `out` keeps its zeros.
void key32(const uint8_t* p, size_t len, const char* name, Key32& out) {
    if (!p) throw FfiError{std::string(name) + " is null", 2};
    if (len != 32)
        throw FfiError{std::string(name) + " must be 32 bytes, got " + std::to_string(len), 2};
    std::memcpy(out.bytes.data(), p, 32);
}

// The library's copy of a caller's buffer (plaintexts among them), wiped
// before the call returns. It is made at its final size and never grows.
struct InputCopy {
    Bytes bytes;
    explicit InputCopy(Bytes b) : bytes(std::move(b)) {}
    // Not copyable, so there is one buffer to wipe. bytes_arg can still return one by value
    // because the result is built directly in the caller's variable.
    InputCopy(const InputCopy&) = delete;
    InputCopy& operator=(const InputCopy&) = delete;
    ~InputCopy() { velmarin::crypto::secureZero(bytes); }
    // Lets the engine methods take an InputCopy where they expect `const Bytes&`, without a
    // second, unwiped copy at the call.
    operator const Bytes&() const { return bytes; }
};

// Null with length 0 is a valid empty buffer; null with any other length is an error of code 2.
InputCopy bytes_arg(const uint8_t* p, size_t len, const char* name) {
    if (!p) {
        if (len == 0) return InputCopy(Bytes{});
        throw FfiError{std::string(name) + " is null with a length of " + std::to_string(len), 2};
    }
    // Catches a negative length that was converted to size_t on the way in: -1 arrives as 2^64-1,
    // which is above the limit of 2^63. Without the test, `p + len` would form a meaningless
    // range.
    if (len >= (size_t{1} << 63))
        throw FfiError{std::string(name) + " has an impossible length " + std::to_string(len), 2};
    return InputCopy(Bytes(p, p + len));
}

// Parses group extensions sent as JSON text. A parse failure counts as a bad argument, code 2, and
// its callers run it before they look up the engine.
svc::GroupExtensions group_json(const Bytes& text) {
    auto r = svc::GroupExtensions::from_json(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    if (!r) throw FfiError{"extensions is not valid JSON: " + r.error(), 2};
    return std::move(*r);
}

// ---- Records ----------------------------------------------------------------

uint8_t* copy_out(const uint8_t* p, size_t n) {
    if (n == 0) return nullptr;
    auto* out = static_cast<uint8_t*>(std::malloc(n));
    if (!out) std::abort();
    std::memcpy(out, p, n);
    return out;
}

FfiBytes bytes_ok(const Bytes& b) {
    return FfiBytes{copy_out(b.data(), b.size()), b.size(), nullptr};
}
FfiBytes bytes_ok(std::string_view s) {
    return FfiBytes{copy_out(reinterpret_cast<const uint8_t*>(s.data()), s.size()), s.size(),
                    nullptr};
}
FfiBytes bytes_err(const FfiError& e) {
    return FfiBytes{nullptr, 0, into_raw_error(e)};
}

// Each item is a separate block, and the item array is another. An empty list has a null array and
// count 0. An item of zero length still takes its place, with null data, so positions in the list
// match the input.
FfiBytesList list_of(const std::vector<Bytes>& items) {
    FfiBytesList l{nullptr, items.size(), nullptr};
    if (items.empty()) return l;
    l.items = static_cast<FfiBytes*>(std::malloc(sizeof(FfiBytes) * items.size()));
    if (!l.items) std::abort();
    for (size_t i = 0; i < items.size(); ++i)
        l.items[i] = bytes_ok(items[i]);
    return l;
}
FfiBytesList list_err(const FfiError& e) {
    return FfiBytesList{nullptr, 0, into_raw_error(e)};
}

// Keeps large unsigned values from turning negative, where callers would read them as the failure
// codes -1 and -2. 2^63, for instance, is returned as 2^63-1.
int64_t clamp64(uint64_t v) {
    return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
}

FfiCommitResult ffi_commit_ok(const CommitOutcome& o) {
    // Zeroed first, so a commit without a welcome leaves welcome_data null and welcome_len 0.
    FfiCommitResult r{};
    r.commit_data = copy_out(o.commit.data(), o.commit.size());
    r.commit_len = o.commit.size();
    if (o.welcome) {
        r.welcome_data = copy_out(o.welcome->data(), o.welcome->size());
        r.welcome_len = o.welcome->size();
    }
    r.epoch = clamp64(o.epoch);
    r.self_removed = o.self_removed ? 1 : 0;
    r.added = list_of(o.added);
    r.removed = list_of(o.removed);
    r.members = list_of(o.members);
    return r;
}
FfiCommitResult ffi_commit_err(const FfiError& e) {
    FfiCommitResult r{};
    // Epoch 0 is a possible value, so a failed record carries -1 there. The other fields stay
    // zero, which lets velmarin_mls_free_commit_result take failed records as well.
    r.epoch = -1;
    r.error = into_raw_error(e);
    return r;
}

// The three buffers are separate malloc blocks, each with its own length field.
FfiStartGroupResult start_ok(const velmarin::mls::StartedGroup& g) {
    FfiStartGroupResult r{};
    r.group_id_data = copy_out(g.group_id.data(), g.group_id.size());
    r.group_id_len = g.group_id.size();
    r.welcome_data = copy_out(g.welcome.data(), g.welcome.size());
    r.welcome_len = g.welcome.size();
    r.ciphertext_data = copy_out(g.ciphertext.data(), g.ciphertext.size());
    r.ciphertext_len = g.ciphertext.size();
    return r;
}
FfiStartGroupResult start_err(const FfiError& e) {
    FfiStartGroupResult r{};
    r.error = into_raw_error(e);
    return r;
}

// For results whose error is only text: all of them become code 1, and the caller can tell them
// apart by the message alone.
FfiError text_error(const std::string& t) {
    return {t, 1};
}
// Keeps the engine's own code, so callers of the functions built on ok_or_engine can branch on the
// cause of a failure.
FfiError engine_error(const EngineError& e) {
    return {e.display(), e.code()};
}

// Runs `body` inside the fault boundary; `fail` shapes the failure record.
template <class Body, class Fail>
auto guarded(Body body, Fail fail) -> decltype(body()) {
    // No C++ exception may cross into C callers, so every outcome of `body` becomes a record. By
    // the time a handler runs, the locals of `body` are gone: input copies are wiped and the
    // registry lock is released before `fail` takes the lock of the error table. `fail` must
    // return the same type as `body`.
    try {
        return body();
    } catch (const FfiError& e) {
        return fail(e);
    } catch (const std::exception& e) {
        return fail(panic_error(e.what()));
    } catch (...) {
        return fail(panic_error(nullptr));
    }
}

template <class Body>
FfiBytes guarded_bytes(Body body) {
    return guarded(body, bytes_err);
}
template <class Body>
FfiBytesList guarded_list(Body body) {
    return guarded(body, list_err);
}
template <class Body>
FfiCommitResult guarded_commit(Body body) {
    return guarded(body, ffi_commit_err);
}
template <class Body>
FfiStartGroupResult guarded_start(Body body) {
    return guarded(body, start_err);
}
// 64-bit values: -1 unknown engine, -2 every other failure.
template <class Body>
int64_t guarded_value(Body body) {
    // A plain number has no room for an error string, so the text and any code other than 3 are
    // dropped here.
    try {
        return body();
    } catch (const FfiError& e) {
        return e.code == 3 ? -1 : -2;
    } catch (...) {
        return -2;
    }
}
// 32-bit status: -1 unknown engine, -3 caught fault.
template <class Body>
int32_t guarded_status(Body body) {
    // Every failure but an unknown handle ends as -3, FfiErrors with other codes included.
    try {
        return body();
    } catch (const FfiError& e) {
        return e.code == 3 ? -1 : -3;
    } catch (...) {
        return -3;
    }
}

// Values are moved out, so no reference outlives the result it came from.
template <class T>
T ok_or_text(velmarin::mls::Text<T> r) {
    // The error is thrown as an FfiError, so entry points read as a straight line: the enclosing
    // guard shapes the failure record, and locals are cleaned up on the way.
    if (!r) throw text_error(r.error());
    return std::move(r).value();
}
template <class T>
T ok_or_engine(velmarin::mls::Engine<T> r) {
    // Same as ok_or_text, but for results that carry a typed EngineError, whose code reaches the
    // caller unchanged.
    if (!r) throw engine_error(r.error());
    return std::move(r).value();
}

// ---- Lookups answered by the application ------------------------------------

class CallbackRootKeyLookup final : public svc::RootKeyLookup {
public:
    // Only the function pointer is stored, so the function must stay callable for as long as the
    // engine may hold this object. A lookup made during an engine call runs with the registry
    // mutex held; calling a function that takes an engine handle from inside it would lock that
    // mutex twice on one thread.
    explicit CallbackRootKeyLookup(RootKeyLookupFn fn) : fn_(fn) {}
    std::optional<std::array<uint8_t, 32>> root_public_key(std::string_view subject) override {
        // The callback takes a C string and would see such a subject cut at the NUL, answering for
        // a different, shorter name. It is treated as having no key.
        if (subject.find('\0') != std::string_view::npos) return std::nullopt;
        // A string_view need not end in NUL, so the callback is given a terminated copy.
        std::string copy(subject);
        std::array<uint8_t, 32> out{};
        // Only an answer of exactly 1 means the 32 bytes were filled in; any other value counts as
        // no key, whatever the callback wrote.
        if (fn_(copy.c_str(), out.data()) != 1) return std::nullopt;
        return out;
    }

private:
    RootKeyLookupFn fn_;
};

class CallbackRevocationLookup final : public svc::RevocationLookup {
public:
    explicit CallbackRevocationLookup(RevocationLookupFn fn) : fn_(fn) {}
    svc::DeviceStatus device_status(std::string_view subject, std::string_view device_id) override {
        // Same rule as for the root key lookup: an id that a C string would cut short is not asked
        // about, and its status is Unknown.
        if (subject.find('\0') != std::string_view::npos ||
            device_id.find('\0') != std::string_view::npos)
            return svc::DeviceStatus::Unknown;
        std::string s(subject), d(device_id);
        int32_t r = fn_(s.c_str(), d.c_str());
        // 1 is active and 0 is revoked. Any other answer, such as a negative error value, becomes
        // Unknown, so a failing lookup is not mistaken for either.
        return r == 1   ? svc::DeviceStatus::Active
               : r == 0 ? svc::DeviceStatus::Revoked
                        : svc::DeviceStatus::Unknown;
    }

private:
    RevocationLookupFn fn_;
};

// ---- JSON written at the boundary -------------------------------------------

std::string roster_json(const std::vector<velmarin::mls::RosterEntry>& roster) {
    std::string out = "[";
    for (size_t i = 0; i < roster.size(); ++i) {
        const auto& e = roster[i];
        if (i) out += ',';
        out += "{\"device_id\":";
        // A member without a device id gets a JSON null, which a reader can tell from an empty
        // string.
        if (e.device_id)
            velmarin::json::writeString(*e.device_id, out);
        else
            out += "null";
        out += ",\"index\":" + std::to_string(e.index);
        out += e.own ? ",\"own\":true" : ",\"own\":false";
        out += ",\"pin_subject\":";
        velmarin::json::writeString(e.pin_subject, out);
        out += ",\"velmarin\":";
        velmarin::json::writeString(e.velmarin, out);
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace

extern "C" {

// ---- Engines, errors and release --------------------------------------------

FfiHandleResult velmarin_mls_create_engine_from_seed(
    const char* velmarin, const uint8_t* session_seed, size_t session_seed_len,
    const uint8_t* root_pubkey, size_t root_pubkey_len, const char* delegation_json,
    const char* state_dir, const uint8_t* state_key, size_t state_key_len) {
    // Failure records have handle 0, which is not the id of an engine, since ids start at 1.
    auto fail = [](const FfiError& e) { return FfiHandleResult{0, nullptr, 0, into_raw_error(e)}; };
    return guarded(
        [&]() -> FfiHandleResult {
            auto name = required_str(velmarin, "velmarin");
            // Declared before the checks that fill them, so a check that fails part way still
            // wipes the keys already copied.
            Key32 root, seed, key;
            key32(root_pubkey, root_pubkey_len, "root_pubkey", root);
            auto delegation = required_str(delegation_json, "delegation_json");
            auto dir = required_str(state_dir, "state_dir");
            key32(session_seed, session_seed_len, "session_seed", seed);
            key32(state_key, state_key_len, "state_key", key);
            auto built =
                MlsEngine::from_seed(name, seed.bytes, root.bytes, delegation, dir, key.bytes);
            // Wiped as soon as the engine is built, before the result is examined, so both
            // outcomes pass through here. The destructors would do it only at the end of the call.
            velmarin::crypto::secureZero(seed.bytes);
            velmarin::crypto::secureZero(key.bytes);
            if (!built) return fail(text_error(built.error()));
            std::unique_ptr<MlsEngine> engine = std::move(built.value());
            const Bytes& pub = engine->signature_public_key();
            // The public key is copied while this function still owns the engine. Once the engine
            // is in the registry and the lock is released, another thread could destroy it and
            // leave `pub` dangling.
            FfiHandleResult r{0, copy_out(pub.data(), pub.size()), pub.size(), nullptr};
            r.engine = next_id().fetch_add(1);
            // Declared outside the locked block so that an engine displaced from the slot is
            // destroyed after the lock is released.
            std::unique_ptr<MlsEngine> replaced;
            {
                auto& e = engines();
                std::lock_guard lock(e.mu);
                auto& slot = e.map[r.engine];
                replaced = std::move(slot);
                slot = std::move(engine);
            }
            return r;
        },
        fail);
}

// Takes the same mutex that calls hold, so it waits for a running call to finish. Afterwards the
// handle is unknown and calls with it fail with code 3. An unknown or already destroyed handle is
// ignored.
void velmarin_mls_destroy_engine(uint64_t engine) {
    try {
        // Moved out of the map under the lock and destroyed after it, so the engine's destructor
        // does not block calls on other engines.
        std::unique_ptr<MlsEngine> gone;
        {
            auto& e = engines();
            std::lock_guard lock(e.mu);
            auto it = e.map.find(engine);
            if (it == e.map.end()) return;
            gone = std::move(it->second);
            e.map.erase(it);
        }
    } catch (...) {
    }
}

// Must be given the very pointer a record carried, before it is freed. Null means no error and
// gives 0; an address that is not in the table gives -1.
int32_t velmarin_mls_error_code(const char* error) {
    if (!error) return 0;
    try {
        auto& codes = error_codes();
        std::lock_guard lock(codes.mu);
        auto it = codes.map.find(error);
        return it == codes.map.end() ? -1 : it->second;
    } catch (...) {
        return -1;
    }
}

void velmarin_mls_free_error(char* error) {
    if (!error) return;
    try {
        {
            auto& codes = error_codes();
            std::lock_guard lock(codes.mu);
            // The entry goes before the memory. In the other order, another thread could receive
            // the same address for a new error, and its fresh code would be erased here.
            codes.map.erase(error);
        }
        std::free(error);
    } catch (...) {
    }
}

void velmarin_mls_free_bytes(uint8_t* data, size_t len) {
    // copy_out returns null for empty data, so a block from it has a length above 0. Pass back the
    // length that came with the pointer: it is tested against 0 and otherwise unused.
    if (data && len != 0) std::free(data);
}

// Frees the items and the array but not the list's own error, which the callers release
// themselves.
static void release_items(FfiBytesList& list) {
    if (list.items && list.count != 0) {
        for (size_t i = 0; i < list.count; ++i) {
            velmarin_mls_free_bytes(list.items[i].data, list.items[i].len);
            velmarin_mls_free_error(list.items[i].error);
        }
        std::free(list.items);
    }
}

// The record is passed by value, so the caller's copy still holds the old pointers afterwards and
// must not be released a second time.
void velmarin_mls_free_bytes_list(FfiBytesList list) {
    release_items(list);
    velmarin_mls_free_error(list.error);
}

void velmarin_mls_free_commit_result(FfiCommitResult result) {
    velmarin_mls_free_bytes(result.commit_data, result.commit_len);
    velmarin_mls_free_bytes(result.welcome_data, result.welcome_len);
    // Pointers to the members of the local copy; the lists inside one commit record are released
    // the same way as a stand-alone list.
    for (FfiBytesList* l : {&result.added, &result.removed, &result.members}) {
        release_items(*l);
        velmarin_mls_free_error(l->error);
    }
    velmarin_mls_free_error(result.error);
}

// ---- Engine settings --------------------------------------------------------

int32_t velmarin_mls_set_v2_cutover(uint64_t engine) {
    return guarded_status([&] {
        auto e = require_engine(engine);
        e->set_v2_cutover();
        return 0;
    });
}

// Returns 1 or 0, or a negative status on failure, so the result must not be used as a plain truth
// value: -1 for an unknown handle is nonzero too.
int32_t velmarin_mls_is_v2_cutover(uint64_t engine) {
    return guarded_status([&] {
        auto e = require_engine(engine);
        return e->is_v2_cutover() ? 1 : 0;
    });
}

int32_t velmarin_mls_set_root_key_lookup(uint64_t engine, RootKeyLookupFn lookup) {
    // A null function is refused before the handle is looked at, with the same -1 that an unknown
    // handle gives. The lookup set earlier stays in place.
    if (!lookup) return -1;
    return guarded_status([&] {
        auto e = require_engine(engine);
        e->set_root_key_lookup(std::make_shared<CallbackRootKeyLookup>(lookup));
        return 0;
    });
}

int32_t velmarin_mls_set_revocation_lookup(uint64_t engine, RevocationLookupFn lookup) {
    if (!lookup) return -1;
    return guarded_status([&] {
        auto e = require_engine(engine);
        e->set_revocation_lookup(std::make_shared<CallbackRevocationLookup>(lookup));
        return 0;
    });
}

// ---- Key packages -----------------------------------------------------------

FfiBytes velmarin_mls_generate_key_package(uint64_t engine) {
    return guarded_bytes([&] {
        auto e = require_engine(engine);
        return bytes_ok(ok_or_text(e->generate_key_package()));
    });
}

FfiBytesList velmarin_mls_generate_key_packages(uint64_t engine, size_t count) {
    return guarded_list([&] {
        // Tested first, so an oversized request neither takes the registry lock nor starts any key
        // generation.
        if (count > kMaxKeyPackagesPerCall)
            throw FfiError{"count " + std::to_string(count) + " exceeds the limit of " +
                               std::to_string(kMaxKeyPackagesPerCall) + " key packages per call",
                           2};
        auto e = require_engine(engine);
        return list_of(ok_or_text(e->generate_key_packages(count)));
    });
}

FfiBytesList velmarin_mls_stored_key_packages(uint64_t engine) {
    return guarded_list([&] {
        auto e = require_engine(engine);
        return list_of(ok_or_text(e->stored_key_packages()));
    });
}

int64_t velmarin_mls_key_package_pool_count(uint64_t engine) {
    return guarded_value([&] {
        auto e = require_engine(engine);
        // The engine's failure arrives as a thrown FfiError of code 1 and leaves as -2; an unknown
        // handle gives -1.
        return clamp64(ok_or_text(e->key_package_pool_count()));
    });
}

// ---- Application messages ---------------------------------------------------

FfiBytes velmarin_mls_encrypt(uint64_t engine, const uint8_t* group_id, size_t group_id_len,
                              const uint8_t* plaintext, size_t plaintext_len) {
    return guarded_bytes([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        InputCopy text = bytes_arg(plaintext, plaintext_len, "plaintext");
        auto e = require_engine(engine);
        // Asked under the same lock as the encryption that follows, so another thread cannot
        // switch the cutover on in between.
        if (e->is_v2_cutover()) throw FfiError{kUnboundRefused, 6};
        return bytes_ok(ok_or_text(e->encrypt(gid, text, "")));
    });
}

FfiBytes velmarin_mls_encrypt_bound(uint64_t engine, const uint8_t* group_id, size_t group_id_len,
                                    const uint8_t* plaintext, size_t plaintext_len,
                                    const char* from_velmarin) {
    return guarded_bytes([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        InputCopy text = bytes_arg(plaintext, plaintext_len, "plaintext");
        auto from = required_str(from_velmarin, "from_velmarin");
        auto e = require_engine(engine);
        // Takes the sender with the message and has no cutover check, so it works before and after
        // the cutover.
        return bytes_ok(ok_or_text(e->encrypt(gid, text, from)));
    });
}

FfiBytes velmarin_mls_decrypt(uint64_t engine, const uint8_t* group_id, size_t group_id_len,
                              const uint8_t* message, size_t message_len) {
    return guarded_bytes([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        InputCopy msg = bytes_arg(message, message_len, "message");
        auto e = require_engine(engine, /*write_held=*/false);
        // Refused before decrypt is called, so the message has not been handed to the engine and
        // can still be given to velmarin_mls_decrypt_bound.
        if (e->is_v2_cutover()) throw FfiError{kUnboundRefused, 6};
        return bytes_ok(ok_or_engine(e->decrypt(gid, msg, "")));
    });
}

FfiBytes velmarin_mls_decrypt_bound(uint64_t engine, const uint8_t* group_id, size_t group_id_len,
                                    const uint8_t* message, size_t message_len,
                                    const char* from_velmarin) {
    return guarded_bytes([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        InputCopy msg = bytes_arg(message, message_len, "message");
        auto from = required_str(from_velmarin, "from_velmarin");
        auto e = require_engine(engine, /*write_held=*/false);
        return bytes_ok(ok_or_engine(e->decrypt(gid, msg, from)));
    });
}

FfiBytesList velmarin_mls_decrypt_bound_with_sender(uint64_t engine, const uint8_t* group_id,
                                                    size_t group_id_len, const uint8_t* message,
                                                    size_t message_len, const char* from_velmarin) {
    return guarded_list([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        InputCopy msg = bytes_arg(message, message_len, "message");
        auto from = required_str(from_velmarin, "from_velmarin");
        auto e = require_engine(engine, /*write_held=*/false);
        auto opened = ok_or_engine(e->decrypt_with_sender(gid, msg, from));
        uint32_t leaf = opened.leaf_index;
        // The leaf index as four bytes, lowest first, whatever the byte order of the machine: 258
        // is 0x0102 and becomes 02 01 00 00.
        Bytes index{static_cast<uint8_t>(leaf), static_cast<uint8_t>(leaf >> 8),
                    static_cast<uint8_t>(leaf >> 16), static_cast<uint8_t>(leaf >> 24)};
        // The order is fixed for callers: plaintext, sender identity, leaf index. The count is 3
        // even when the plaintext is empty; that item then has null data and length 0.
        return list_of({opened.plaintext, opened.identity, index});
    });
}

// ---- Framing queries and delegation minting ---------------------------------

FfiBytes velmarin_mls_message_group_id(const uint8_t* message, size_t message_len) {
    return guarded_bytes([&] {
        InputCopy msg = bytes_arg(message, message_len, "message");
        return bytes_ok(ok_or_text(velmarin::mls::message_group_id(msg)));
    });
}

int64_t velmarin_mls_message_epoch(const uint8_t* message, size_t message_len) {
    // With no engine involved, -1 has no meaning here: a bad argument, an unreadable message and
    // an exception all give -2.
    try {
        InputCopy msg = bytes_arg(message, message_len, "message");
        auto r = velmarin::mls::message_epoch(msg);
        return r ? clamp64(*r) : -2;
    } catch (...) {
        return -2;
    }
}

FfiBytes velmarin_mls_mint_agent_delegation(const uint8_t* root_seed, size_t root_seed_len,
                                            const char* velmarin, const char* device_id,
                                            const uint8_t* device_public_key,
                                            size_t device_public_key_len, const char* harness,
                                            const char* device_label, uint64_t issued_at) {
    return guarded_bytes([&] {
        Key32 seed, device_key;
        key32(root_seed, root_seed_len, "root_seed", seed);
        svc::AgentDelegationParams p;
        p.velmarin = required_str(velmarin, "velmarin");
        p.device_id = required_str(device_id, "device_id");
        key32(device_public_key, device_public_key_len, "device_public_key", device_key);
        p.harness = required_str(harness, "harness");
        p.device_label = required_str(device_label, "device_label");
        p.device_public_key = device_key.bytes;
        p.issued_at = issued_at;
        auto record = svc::mint_agent_delegation(seed.bytes, p);
        // The seed is wiped before the result is checked, so it is gone whether or not minting
        // succeeded, and before the JSON text is built.
        velmarin::crypto::secureZero(seed.bytes);
        if (!record) throw text_error(record.error().display());
        std::string text;
        // An exception while writing the JSON is reported as an ordinary failure with code 1.
        // Without this inner handler it would reach the outer guard and be labelled an internal
        // error with code 4.
        try {
            text = velmarin::json::writeSorted(*record);
        } catch (const std::exception& e) {
            throw text_error(e.what());
        }
        return bytes_ok(std::string_view(text));
    });
}

// ---- Founding and joining ---------------------------------------------------

FfiBytes velmarin_mls_group_create_with_extensions(uint64_t engine, const uint8_t* extensions,
                                                   size_t extensions_len) {
    return guarded_bytes([&] {
        // The input copy is a temporary, wiped at the end of this statement; only the parsed
        // extensions live on.
        auto exts = group_json(bytes_arg(extensions, extensions_len, "extensions"));
        auto e = require_engine(engine);
        return bytes_ok(ok_or_text(e->create_group_with_extensions(std::move(exts))));
    });
}

static FfiStartGroupResult start_group_into_ffi(uint64_t engine, const Bytes& kp,
                                                const Bytes& first, std::string_view sender,
                                                bool bound) {
    // One lookup covers both the cutover check and the founding, so the answer cannot change
    // between them. `bound` tells whether the entry point takes a sender; only the form without
    // one is refused after the cutover.
    auto e = require_engine(engine);
    if (!bound && e->is_v2_cutover()) throw FfiError{kUnboundRefused, 6};
    return start_ok(ok_or_text(e->start_group(kp, first, sender)));
}

FfiStartGroupResult velmarin_mls_start_group(uint64_t engine, const uint8_t* peer_kp,
                                             size_t peer_kp_len, const uint8_t* first_msg,
                                             size_t first_msg_len) {
    return guarded_start([&] {
        InputCopy kp = bytes_arg(peer_kp, peer_kp_len, "peer_kp");
        InputCopy first = bytes_arg(first_msg, first_msg_len, "first_msg");
        return start_group_into_ffi(engine, kp, first, "", false);
    });
}

FfiStartGroupResult velmarin_mls_start_group_bound(uint64_t engine, const uint8_t* peer_kp,
                                                   size_t peer_kp_len, const uint8_t* first_msg,
                                                   size_t first_msg_len,
                                                   const char* from_velmarin) {
    return guarded_start([&] {
        InputCopy kp = bytes_arg(peer_kp, peer_kp_len, "peer_kp");
        InputCopy first = bytes_arg(first_msg, first_msg_len, "first_msg");
        auto from = required_str(from_velmarin, "from_velmarin");
        return start_group_into_ffi(engine, kp, first, from, true);
    });
}

FfiStartGroupResult velmarin_mls_start_group_solo(uint64_t engine, const uint8_t* first_msg,
                                                  size_t first_msg_len, const char* from_velmarin) {
    return guarded_start([&] {
        InputCopy first = bytes_arg(first_msg, first_msg_len, "first_msg");
        auto from = required_str(from_velmarin, "from_velmarin");
        // No cutover check: this form requires a sender in its arguments, like
        // velmarin_mls_start_group_bound.
        auto e = require_engine(engine);
        return start_ok(ok_or_text(e->start_group_solo(first, from)));
    });
}

FfiBytes velmarin_mls_process_welcome(uint64_t engine, const uint8_t* welcome, size_t welcome_len) {
    return guarded_bytes([&] {
        InputCopy w = bytes_arg(welcome, welcome_len, "welcome");
        auto e = require_engine(engine);
        return bytes_ok(ok_or_engine(e->process_welcome(w)));
    });
}

// ---- Proposals --------------------------------------------------------------

FfiBytes velmarin_mls_propose_add(uint64_t engine, const uint8_t* group_id, size_t group_id_len,
                                  const uint8_t* key_package, size_t key_package_len) {
    return guarded_bytes([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        InputCopy kp = bytes_arg(key_package, key_package_len, "key_package");
        auto e = require_engine(engine);
        ok_or_text(e->propose_add(gid, kp));
        // Success without data: null pointer, length 0 and no error. Callers must test the error
        // field, since null data is the normal answer here; the other proposal calls that return
        // no bytes work the same way.
        return bytes_ok(Bytes{});
    });
}

FfiBytes velmarin_mls_propose_remove(uint64_t engine, const uint8_t* group_id, size_t group_id_len,
                                     uint32_t leaf_index) {
    return guarded_bytes([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        auto e = require_engine(engine);
        ok_or_text(e->propose_remove(gid, leaf_index));
        return bytes_ok(Bytes{});
    });
}

FfiBytes velmarin_mls_propose_extensions(uint64_t engine, const uint8_t* group_id,
                                         size_t group_id_len, const uint8_t* extensions,
                                         size_t extensions_len) {
    return guarded_bytes([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        // Parsed before the lookup, so malformed JSON gives code 2 and does not touch the engine.
        auto exts = group_json(bytes_arg(extensions, extensions_len, "extensions"));
        auto e = require_engine(engine);
        ok_or_text(e->propose_extensions(gid, std::move(exts)));
        return bytes_ok(Bytes{});
    });
}

FfiBytes velmarin_mls_propose_self_remove(uint64_t engine, const uint8_t* group_id,
                                          size_t group_id_len) {
    return guarded_bytes([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        auto e = require_engine(engine);
        // Unlike propose_add and propose_remove, this one returns bytes from the engine, as
        // propose_update does.
        return bytes_ok(ok_or_text(e->propose_self_remove(gid)));
    });
}

FfiBytes velmarin_mls_propose_update(uint64_t engine, const uint8_t* group_id,
                                     size_t group_id_len) {
    return guarded_bytes([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        auto e = require_engine(engine);
        return bytes_ok(ok_or_text(e->propose_update(gid)));
    });
}

FfiBytes velmarin_mls_process_proposal(uint64_t engine, const uint8_t* group_id,
                                       size_t group_id_len, const uint8_t* message,
                                       size_t message_len) {
    return guarded_bytes([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        InputCopy msg = bytes_arg(message, message_len, "message");
        auto e = require_engine(engine);
        ok_or_text(e->process_proposal(gid, msg));
        return bytes_ok(Bytes{});
    });
}

// ---- Commits ----------------------------------------------------------------

FfiCommitResult velmarin_mls_commit_pending(uint64_t engine, const uint8_t* group_id,
                                            size_t group_id_len) {
    return guarded_commit([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        auto e = require_engine(engine);
        return ffi_commit_ok(ok_or_text(e->commit_pending(gid)));
    });
}

int64_t velmarin_mls_confirm_commit(uint64_t engine, const uint8_t* group_id, size_t group_id_len) {
    return guarded_value([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        auto e = require_engine(engine);
        auto r = e->confirm_commit(gid);
        // The engine's refusal becomes -2 without its text. On success the epoch is clamped, so
        // every negative answer is a failure.
        return r ? clamp64(*r) : int64_t{-2};
    });
}

int64_t velmarin_mls_abort_commit(uint64_t engine, const uint8_t* group_id, size_t group_id_len) {
    return guarded_value([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        // With write_held true, begin_call would make the held records durable first, and
        // abort_commit would come too late to forget one.
        auto e = require_engine(engine, /*write_held=*/false);
        auto r = e->abort_commit(gid);
        return r ? clamp64(*r) : int64_t{-2};
    });
}

FfiCommitResult velmarin_mls_process_commit(uint64_t engine, const uint8_t* group_id,
                                            size_t group_id_len, const uint8_t* message,
                                            size_t message_len) {
    return guarded_commit([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        InputCopy msg = bytes_arg(message, message_len, "message");
        auto e = require_engine(engine);
        // Uses ok_or_engine where commit_pending uses ok_or_text, so a commit that fails to
        // process reports the engine's own code instead of 1.
        return ffi_commit_ok(ok_or_engine(e->process_commit(gid, msg)));
    });
}

// ---- Queries ----------------------------------------------------------------

int64_t velmarin_mls_group_epoch(uint64_t engine, const uint8_t* group_id, size_t group_id_len) {
    return guarded_value([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        auto e = require_engine(engine);
        auto epoch = e->group_epoch(gid);
        return epoch ? clamp64(*epoch) : int64_t{-2};
    });
}

FfiBytesList velmarin_mls_group_members(uint64_t engine, const uint8_t* group_id,
                                        size_t group_id_len) {
    return guarded_list([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        auto e = require_engine(engine);
        std::vector<Bytes> ids;
        // ok_or_text returns the vector by value, and the loop keeps that value alive until it
        // ends.
        for (const auto& m : ok_or_text(e->group_members(gid)))
            ids.push_back(m.identity);
        return list_of(ids);
    });
}

FfiBytes velmarin_mls_group_roster(uint64_t engine, const uint8_t* group_id, size_t group_id_len) {
    return guarded_bytes([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        auto e = require_engine(engine);
        // The view refers to a temporary string that lives until the end of this statement;
        // bytes_ok has copied it by then.
        return bytes_ok(std::string_view(roster_json(ok_or_text(e->group_roster(gid)))));
    });
}

FfiBytes velmarin_mls_group_extensions(uint64_t engine, const uint8_t* group_id,
                                       size_t group_id_len) {
    return guarded_bytes([&] {
        InputCopy gid = bytes_arg(group_id, group_id_len, "group_id");
        auto e = require_engine(engine);
        auto exts = ok_or_text(e->group_extensions(gid));
        // A group without extensions is answered with the JSON text null, four bytes of data, and
        // not with an empty record.
        return bytes_ok(std::string_view(exts ? exts->to_json() : std::string("null")));
    });
}

}  // extern "C"

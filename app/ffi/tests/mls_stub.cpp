/*
 * Answers the velmarin_mls C calls from one global script, with no cryptography behind them. Calls
 * that take an engine handle and return a record pass through call(), which checks the handle and
 * runs the registered look-ups, and then through a builder that returns either the scripted error
 * or freshly allocated data. Each buffer, item array and error string handed out raises
 * script.live, and the matching free function lowers it, so a test can compare the count before
 * and after. Script, engines and error codes are plain globals without a lock, so calls must not
 * overlap.
 */
#include "mls_stub.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// Handed to the test by pointer, so a field it writes takes effect on the very next call.
MlsStubScript script;

struct Engine {
    RootKeyLookupFn root = nullptr;
    RevocationLookupFn revocation = nullptr;
    bool cutover = false;
};
// An absent key means the handle was destroyed, cleared by a reset or never issued.
std::map<uint64_t, Engine> engines;
// Starts at 1, so 0 is never a live handle. A reset does not rewind it, so handles from before the
// reset stay invalid.
uint64_t nextHandle = 1;
// Error strings handed out, with their codes.
std::map<const char*, int32_t> errors;

// Zeroing first switches off the scripted error, status, null data and look-up questions. It also
// sets live back to 0, so free everything before a reset or later frees take the count below zero.
void defaults() {
    std::memset(&script, 0, sizeof script);
    script.list_items = 3;
    script.third_len = 4;
    script.int64_answer = 7;
    // Both answers keep -9 until call() stores what a look-up returned.
    script.root_answer = -9;
    script.revocation_answer = -9;
}

// Runs while the library is being loaded, so the defaults hold even if nobody calls
// mls_stub_reset().
struct Init {
    Init() { defaults(); }
} init;

// Returns a heap copy the caller must give back to velmarin_mls_free_error(). The code travels
// beside it in the errors map, because a bare char* has no room for it.
char* error(const char* text, int32_t code) {
    char* e = strdup(text);
    // The key is the address, not the text: two errors with equal wording have separate entries.
    errors[e] = code;
    ++script.live;
    return e;
}

// The text alone decides: an error_code set beside an empty text has no effect.
bool failing() {
    return script.error_text[0] != 0;
}

// Copies the text without its terminating zero, so readers must go by len: "kp" becomes two bytes
// with len 2.
uint8_t* buffer(const char* text, size_t* len) {
    *len = std::strlen(text);
    // malloc(0) may return null. Asking for one byte keeps an empty text distinct from null data:
    // a real pointer with len 0.
    auto* p = static_cast<uint8_t*>(std::malloc(*len ? *len : 1));
    std::memcpy(p, text, *len);
    ++script.live;
    return p;
}

// The scripted error wins over null_data. With null_data set, nothing is allocated and live stays
// as it was.
FfiBytes bytes(const char* text) {
    FfiBytes r{nullptr, 0, nullptr};
    if (failing()) {
        r.error = error(script.error_text, script.error_code);
        return r;
    }
    if (script.null_data) return r;
    r.data = buffer(text, &r.len);
    return r;
}

// Item texts are the prefix plus the index, so list(3, "member") gives member0, member1 and
// member2 and raises live by four: three items and the array. A thirdLen of 4 turns the third text
// into "xxxx", 0 makes it empty, and a negative value leaves it alone.
FfiBytesList list(int n, const char* prefix, int thirdLen = -1) {
    FfiBytesList l{nullptr, 0, nullptr};
    if (failing()) {
        l.error = error(script.error_text, script.error_code);
        return l;
    }
    l.count = static_cast<size_t>(n);
    // At least one element is allocated, so an empty list still owns an array that has to be
    // freed. The zero fill gives skipped items null data and length 0.
    l.items = static_cast<FfiBytes*>(std::calloc(n ? n : 1, sizeof(FfiBytes)));
    ++script.live;
    for (int i = 0; i < n; ++i) {
        std::string text = std::string(prefix) + std::to_string(i);
        if (i == 2 && thirdLen >= 0) text = std::string(static_cast<size_t>(thirdLen), 'x');
        // Leaves a hole at index 1 while count stays n. This applies to each list of two or more
        // built here, not only to commit members.
        if (i == 1 && script.null_member_item) continue;
        l.items[i].data = buffer(text.c_str(), &l.items[i].len);
    }
    return l;
}

// Notes only the length and whether the pointer was null; the bytes are not read.
void see(const uint8_t* p, size_t len) {
    script.last_len = static_cast<int64_t>(len);
    script.last_null = p == nullptr;
}

// Asks the engine's look-ups, as the real engine does while it checks a
// credential.
bool call(uint64_t e) {
    // The look-ups run synchronously inside the caller's call, even when a scripted error follows.
    // The iterator is used again after the root look-up returns, so that callback must not destroy
    // this engine.
    auto it = engines.find(e);
    if (it == engines.end()) return false;
    if (script.ask_subject[0] != 0) {
        if (it->second.root)
            script.root_answer = it->second.root(script.ask_subject, script.root_key);
        if (it->second.revocation)
            script.revocation_answer = it->second.revocation(script.ask_subject, script.ask_device);
    }
    return true;
}

FfiBytes invalid() {
    return FfiBytes{nullptr, 0, error("invalid handle", 3)};
}

// The handle is checked before the script, so a destroyed engine reports "invalid handle" even
// when error_text is set. On either failure the zeroed result holds nothing but the error.
FfiStartGroupResult started(uint64_t e) {
    FfiStartGroupResult r{};
    if (!call(e)) {
        r.error = error("invalid handle", 3);
        return r;
    }
    if (failing()) {
        r.error = error(script.error_text, script.error_code);
        return r;
    }
    r.group_id_data = buffer("group", &r.group_id_len);
    r.welcome_data = buffer("welcome", &r.welcome_len);
    r.ciphertext_data = buffer("cipher", &r.ciphertext_len);
    return r;
}

// Both failure paths keep epoch at -1. With the default script a success raises live by eight: one
// for the commit, two for added, one for the empty removed array and four for members.
FfiCommitResult commit(uint64_t e) {
    FfiCommitResult r{};
    r.epoch = -1;
    if (!call(e)) {
        r.error = error("invalid handle", 3);
        return r;
    }
    if (failing()) {
        r.error = error(script.error_text, script.error_code);
        return r;
    }
    r.commit_data = buffer("commit", &r.commit_len);
    // With welcome_len 0 the welcome pointer stays null, as in a commit without a welcome; 5 gives
    // "wwwww".
    if (script.welcome_len > 0) {
        std::string w(static_cast<size_t>(script.welcome_len), 'w');
        r.welcome_data = buffer(w.c_str(), &r.welcome_len);
    }
    r.epoch = script.int64_answer;
    r.self_removed = script.self_removed;
    r.added = list(1, "added");
    r.removed = list(0, "removed");
    r.members = list(3, "member");
    return r;
}

// Decides by pointer, not by length, so empty items are released too. A failed list has count 0
// and null items, which leaves only its error to free.
void freeList(FfiBytesList l) {
    for (size_t i = 0; i < l.count; ++i) {
        if (l.items[i].data) {
            std::free(l.items[i].data);
            --script.live;
        }
    }
    if (l.items) {
        std::free(l.items);
        --script.live;
    }
    velmarin_mls_free_error(l.error);
}

}  // namespace

extern "C" {

MlsStubScript* mls_stub_script(void) {
    return &script;
}

// The errors map is kept, so an error string from before the reset still yields its code and can
// still be freed.
void mls_stub_reset(void) {
    defaults();
    engines.clear();
}

FfiHandleResult velmarin_mls_create_engine_from_seed(const char* velmarin, const uint8_t*,
                                                     size_t seed_len, const uint8_t*, size_t,
                                                     const char*, const char*, const uint8_t*,
                                                     size_t) {
    FfiHandleResult r{};
    if (failing()) {
        r.error = error(script.error_text, script.error_code);
        return r;
    }
    // Mixes two arguments: last_null describes the first string, last_len the seed.
    see(reinterpret_cast<const uint8_t*>(velmarin), seed_len);
    r.engine = nextHandle++;
    engines[r.engine] = Engine{};
    r.signature_key_data = buffer("identity", &r.signature_key_len);
    return r;
}

// Counts the call even for an unknown handle, which makes a double destroy visible; the erase then
// does nothing.
void velmarin_mls_destroy_engine(uint64_t engine) {
    ++script.destroy_calls;
    engines.erase(engine);
}

// Null gives 0. A pointer that was not handed out here, or was already freed, gives -1; the string
// itself is never read.
int32_t velmarin_mls_error_code(const char* e) {
    if (e == nullptr) return 0;
    auto it = errors.find(e);
    return it == errors.end() ? -1 : it->second;
}

void velmarin_mls_free_error(char* e) {
    if (e == nullptr) return;
    // The entry must go with the string, or error_code would keep answering for a freed address.
    errors.erase(e);
    std::free(e);
    --script.live;
}

// A non-null pointer with length 0 is still released, because buffer() allocates a byte for empty
// text. Null leaves live untouched.
void velmarin_mls_free_bytes(uint8_t* data, size_t len) {
    if (data == nullptr || len == 0) {
        if (data) {
            std::free(data);
            --script.live;
        }
        return;
    }
    std::free(data);
    --script.live;
}

void velmarin_mls_free_bytes_list(FfiBytesList l) {
    freeList(l);
}

// Works for failed commits too: their data pointers and lists are null, so just the error is
// released.
void velmarin_mls_free_commit_result(FfiCommitResult r) {
    velmarin_mls_free_bytes(r.commit_data, r.commit_len);
    velmarin_mls_free_bytes(r.welcome_data, r.welcome_len);
    freeList(r.added);
    freeList(r.removed);
    freeList(r.members);
    velmarin_mls_free_error(r.error);
}

// A non-zero script.status is returned before the handle is looked at and leaves the engine
// unchanged. The cutover and look-up setters skip call(), so they ask no look-ups.
int32_t velmarin_mls_set_v2_cutover(uint64_t engine) {
    if (script.status != 0) return script.status;
    auto it = engines.find(engine);
    if (it == engines.end()) return -1;
    it->second.cutover = true;
    return 0;
}

int32_t velmarin_mls_is_v2_cutover(uint64_t engine) {
    if (script.status != 0) return script.status;
    auto it = engines.find(engine);
    if (it == engines.end()) return -1;
    return it->second.cutover ? 1 : 0;
}

// Null is refused, so a registered look-up can be replaced but not removed while the engine lives.
int32_t velmarin_mls_set_root_key_lookup(uint64_t engine, RootKeyLookupFn lookup) {
    if (script.status != 0) return script.status;
    auto it = engines.find(engine);
    if (it == engines.end() || lookup == nullptr) return -1;
    it->second.root = lookup;
    return 0;
}

int32_t velmarin_mls_set_revocation_lookup(uint64_t engine, RevocationLookupFn lookup) {
    if (script.status != 0) return script.status;
    auto it = engines.find(engine);
    if (it == engines.end() || lookup == nullptr) return -1;
    it->second.revocation = lookup;
    return 0;
}

FfiBytes velmarin_mls_generate_key_package(uint64_t engine) {
    return call(engine) ? bytes("kp") : invalid();
}

FfiBytesList velmarin_mls_generate_key_packages(uint64_t engine, size_t count) {
    if (!call(engine)) return FfiBytesList{nullptr, 0, error("invalid handle", 3)};
    return list(static_cast<int>(count), "kp");
}

// Returns the single item "kp0" however many packages were generated before, since none are
// stored.
FfiBytesList velmarin_mls_stored_key_packages(uint64_t engine) {
    return velmarin_mls_generate_key_packages(engine, 1);
}

// The int64 functions ignore error_text; their one failure of their own is -1 for an unknown
// handle.
int64_t velmarin_mls_key_package_pool_count(uint64_t engine) {
    if (!call(engine)) return -1;
    return script.int64_answer;
}

FfiBytes velmarin_mls_encrypt(uint64_t engine, const uint8_t* g, size_t gl, const uint8_t* p,
                              size_t pl) {
    // Noted before the handle check, so last_len is updated even when the call fails. decrypt
    // notes its first buffer instead of its second.
    see(p, pl);
    (void)g;
    (void)gl;
    return call(engine) ? bytes("cipher") : invalid();
}

FfiBytes velmarin_mls_encrypt_bound(uint64_t engine, const uint8_t* g, size_t gl, const uint8_t* p,
                                    size_t pl, const char*) {
    return velmarin_mls_encrypt(engine, g, gl, p, pl);
}

FfiBytes velmarin_mls_decrypt(uint64_t engine, const uint8_t* g, size_t gl, const uint8_t*,
                              size_t) {
    see(g, gl);
    return call(engine) ? bytes("plain") : invalid();
}

FfiBytes velmarin_mls_decrypt_bound(uint64_t engine, const uint8_t* g, size_t gl, const uint8_t* m,
                                    size_t ml, const char*) {
    return velmarin_mls_decrypt(engine, g, gl, m, ml);
}

FfiBytesList velmarin_mls_decrypt_bound_with_sender(uint64_t engine, const uint8_t*, size_t,
                                                    const uint8_t*, size_t, const char*) {
    if (!call(engine)) return FfiBytesList{nullptr, 0, error("invalid handle", 3)};
    // With the default script the list is "item0", the sender, "xxxx".
    FfiBytesList l = list(script.list_items, "item", script.third_len);
    // An error list has null items and a one-item list has no index 1, so both must be ruled out
    // before the sender is put in.
    if (l.error == nullptr && script.list_items >= 2) {
        // The sender: "alice.test", 0x1F, "d1".
        std::free(l.items[1].data);
        --script.live;
        // The literal is split after \x1F because a hex escape swallows all hex digits that
        // follow, and "d1" would be taken as part of it. The item is 13 bytes: 10, 1 and 2.
        l.items[1].data = buffer(
            "alice.test\x1F"
            "d1",
            &l.items[1].len);
    }
    return l;
}

// Takes no engine, so no look-up is asked, but the scripted error and null_data still apply.
FfiBytes velmarin_mls_message_group_id(const uint8_t* m, size_t ml) {
    see(m, ml);
    return bytes("group");
}

int64_t velmarin_mls_message_epoch(const uint8_t* m, size_t ml) {
    see(m, ml);
    return script.int64_answer;
}

FfiBytes velmarin_mls_mint_agent_delegation(const uint8_t*, size_t seed_len, const char*,
                                            const char*, const uint8_t*, size_t, const char*,
                                            const char*, uint64_t issued_at) {
    // Set directly instead of through see(), so last_null keeps its value from an earlier call.
    script.last_len = static_cast<int64_t>(seed_len);
    script.last_issued_at = issued_at;
    return bytes("{\"kind\":\"agent\"}");
}

FfiBytes velmarin_mls_group_create_with_extensions(uint64_t engine, const uint8_t* e, size_t el) {
    see(e, el);
    return call(engine) ? bytes("group") : invalid();
}

FfiStartGroupResult velmarin_mls_start_group(uint64_t engine, const uint8_t*, size_t,
                                             const uint8_t*, size_t) {
    return started(engine);
}

FfiStartGroupResult velmarin_mls_start_group_bound(uint64_t engine, const uint8_t*, size_t,
                                                   const uint8_t*, size_t, const char*) {
    return started(engine);
}

FfiStartGroupResult velmarin_mls_start_group_solo(uint64_t engine, const uint8_t*, size_t,
                                                  const char*) {
    return started(engine);
}

FfiBytes velmarin_mls_process_welcome(uint64_t engine, const uint8_t*, size_t) {
    return call(engine) ? bytes("group") : invalid();
}

FfiBytes velmarin_mls_propose_add(uint64_t engine, const uint8_t*, size_t, const uint8_t*, size_t) {
    return call(engine) ? bytes("proposal") : invalid();
}

FfiBytes velmarin_mls_propose_remove(uint64_t engine, const uint8_t*, size_t, uint32_t) {
    return call(engine) ? bytes("proposal") : invalid();
}

FfiBytes velmarin_mls_propose_extensions(uint64_t engine, const uint8_t*, size_t, const uint8_t* e,
                                         size_t el) {
    see(e, el);
    return call(engine) ? bytes("proposal") : invalid();
}

FfiBytes velmarin_mls_propose_self_remove(uint64_t engine, const uint8_t*, size_t) {
    return call(engine) ? bytes("proposal") : invalid();
}

#ifndef MLS_STUB_WITHOUT_PROPOSE_UPDATE
// Built with the macro defined, the library does not export this symbol, and a dlsym for it
// returns null.
FfiBytes velmarin_mls_propose_update(uint64_t engine, const uint8_t*, size_t) {
    return call(engine) ? bytes("proposal") : invalid();
}
#endif

FfiBytes velmarin_mls_process_proposal(uint64_t engine, const uint8_t*, size_t, const uint8_t*,
                                       size_t) {
    return call(engine) ? bytes("ignored") : invalid();
}

FfiCommitResult velmarin_mls_commit_pending(uint64_t engine, const uint8_t*, size_t) {
    return commit(engine);
}

// No pending commit is tracked: confirm and abort give the same scripted number, whether or not
// commit_pending ran.
int64_t velmarin_mls_confirm_commit(uint64_t engine, const uint8_t*, size_t) {
    if (!call(engine)) return -1;
    return script.int64_answer;
}

int64_t velmarin_mls_abort_commit(uint64_t engine, const uint8_t*, size_t) {
    if (!call(engine)) return -1;
    return script.int64_answer;
}

FfiCommitResult velmarin_mls_process_commit(uint64_t engine, const uint8_t*, size_t, const uint8_t*,
                                            size_t) {
    return commit(engine);
}

int64_t velmarin_mls_group_epoch(uint64_t engine, const uint8_t*, size_t) {
    if (!call(engine)) return -1;
    return script.int64_answer;
}

// Fixed at two members, independent of the three that commit() reports.
FfiBytesList velmarin_mls_group_members(uint64_t engine, const uint8_t*, size_t) {
    if (!call(engine)) return FfiBytesList{nullptr, 0, error("invalid handle", 3)};
    return list(2, "member");
}

FfiBytes velmarin_mls_group_roster(uint64_t engine, const uint8_t*, size_t) {
    return call(engine) ? bytes("[]") : invalid();
}

FfiBytes velmarin_mls_group_extensions(uint64_t engine, const uint8_t*, size_t) {
    return call(engine) ? bytes("{}") : invalid();
}

}  // extern "C"

/*
 * Loads a native library with dlopen and wraps its C functions as C++ methods that take spans and
 * strings and return owned values or throw. The constructor binds the whole function table first,
 * and the other methods go through it. A typical call copies its inputs to native blocks, marks
 * the engine as in call on this thread, calls the library, then passes the result to an extract
 * helper that copies it out, frees the native memory and turns an error into MlsFfiException.
 * While such a call runs, the library may call back through two trampolines, which use the mark to
 * find the engine's look-ups.
 */
#include "app/ffi/mls_bindings.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "json_core/json.h"
#include "toolkit/json/value.h"
#include "velmarin_mls.h"

namespace velmarin::ffi {

// The C function types come from the library's header; the functions
// themselves only from dlsym.
struct MlsBindings::Functions {
    // decltype only reads the type, so naming a function here creates no link-time reference to
    // it. Each slot follows the header: when a signature changes there, calls through the slot
    // that no longer fit stop compiling.
    decltype(&velmarin_mls_create_engine_from_seed) createEngineFromSeed = nullptr;
    decltype(&velmarin_mls_set_root_key_lookup) setRootKeyLookup = nullptr;
    decltype(&velmarin_mls_destroy_engine) destroyEngine = nullptr;
    decltype(&velmarin_mls_generate_key_packages) genKps = nullptr;
    decltype(&velmarin_mls_stored_key_packages) storedKps = nullptr;
    decltype(&velmarin_mls_key_package_pool_count) poolCount = nullptr;
    decltype(&velmarin_mls_start_group) startGroup = nullptr;
    decltype(&velmarin_mls_start_group_bound) startGroupBound = nullptr;
    decltype(&velmarin_mls_start_group_solo) startGroupSolo = nullptr;
    decltype(&velmarin_mls_process_welcome) processWelcome = nullptr;
    decltype(&velmarin_mls_encrypt) encrypt = nullptr;
    decltype(&velmarin_mls_decrypt) decrypt = nullptr;
    decltype(&velmarin_mls_set_revocation_lookup) setRevocationLookup = nullptr;
    decltype(&velmarin_mls_set_v2_cutover) setV2Cutover = nullptr;
    decltype(&velmarin_mls_is_v2_cutover) isV2Cutover = nullptr;
    decltype(&velmarin_mls_encrypt_bound) encryptBound = nullptr;
    decltype(&velmarin_mls_decrypt_bound) decryptBound = nullptr;
    decltype(&velmarin_mls_decrypt_bound_with_sender) decryptBoundWithSender = nullptr;
    decltype(&velmarin_mls_mint_agent_delegation) mintAgentDelegation = nullptr;
    decltype(&velmarin_mls_message_group_id) messageGroupId = nullptr;
    decltype(&velmarin_mls_propose_add) proposeAdd = nullptr;
    decltype(&velmarin_mls_propose_remove) proposeRemove = nullptr;
    decltype(&velmarin_mls_propose_update) proposeUpdate = nullptr;
    decltype(&velmarin_mls_process_proposal) processProposal = nullptr;
    decltype(&velmarin_mls_commit_pending) commitPending = nullptr;
    decltype(&velmarin_mls_confirm_commit) confirmCommit = nullptr;
    decltype(&velmarin_mls_abort_commit) abortCommit = nullptr;
    decltype(&velmarin_mls_process_commit) processCommit = nullptr;
    decltype(&velmarin_mls_group_epoch) groupEpoch = nullptr;
    decltype(&velmarin_mls_group_members) groupMembers = nullptr;
    decltype(&velmarin_mls_free_commit_result) freeCommitResult = nullptr;
    decltype(&velmarin_mls_free_bytes) freeBytes = nullptr;
    decltype(&velmarin_mls_free_bytes_list) freeBytesList = nullptr;
    decltype(&velmarin_mls_error_code) errorCode = nullptr;
    decltype(&velmarin_mls_free_error) freeError = nullptr;
    decltype(&velmarin_mls_group_create_with_extensions) groupCreateWithExtensions = nullptr;
    decltype(&velmarin_mls_group_extensions) groupExtensions = nullptr;
    decltype(&velmarin_mls_propose_extensions) proposeExtensions = nullptr;
    decltype(&velmarin_mls_propose_self_remove) proposeSelfRemove = nullptr;
    decltype(&velmarin_mls_group_roster) groupRoster = nullptr;
    decltype(&velmarin_mls_message_epoch) messageEpoch = nullptr;
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a kind is added.
std::string_view kindName(MlsUnavailableKind kind) {
    switch (kind) {
        case MlsUnavailableKind::libraryMissing:
            return "libraryMissing";
        case MlsUnavailableKind::stateBusy:
            return "stateBusy";
        case MlsUnavailableKind::engineInit:
            return "engineInit";
        case MlsUnavailableKind::cutover:
            return "cutover";
        case MlsUnavailableKind::other:
            return "other";
    }
    // Reached only by a value that matches no enumerator, such as an integer cast to the enum.
    return "other";
}

// ---- The engine in call ------------------------------------------------------
//
// The C callback types carry no context, so each engine call marks which
// engine of which binding it is; the two trampolines find that engine's
// look-ups. Calls are synchronous (the library holds one mutex for each), so
// the mark is exact; it is restored afterwards for calls made from inside a
// look-up.

namespace {

// One frame of a stack of marks, linked through `previous`. The frames live inside InCall objects,
// so nothing is allocated for them.
struct EngineCall {
    const MlsBindings* bindings;
    uint64_t engine;
    const EngineCall* previous;
};

// One mark for each thread, so calls for different engines on two threads don't overwrite each
// other. It is null when no marked call is running on the thread.
thread_local const EngineCall* tInCall = nullptr;

// Scope guard that sets the mark for one library call. It has to be a local variable, so that
// nested guards end in reverse order and each puts back the mark it found.
class InCall {
public:
    // The initialiser reads tInCall before the body replaces it, which is how the outer mark ends
    // up in `previous`.
    InCall(const MlsBindings* bindings, uint64_t engine) : call_{bindings, engine, tInCall} {
        tInCall = &call_;
    }
    // Example: a call for engine 1 runs a look-up that calls engine 2. The mark goes from 1 to 2,
    // and this line returns it to 1 before the look-up's answer reaches the library.
    ~InCall() { tInCall = call_.previous; }
    // tInCall points into this object, so a copy would restore the mark a second time when it was
    // destroyed.
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;

private:
    EngineCall call_;
};

// A plain function, because the C callback type can't hold a capturing lambda or a member
// function. With no mark on this thread there is no engine to ask, and the answer is 0, the same
// as for a key that wasn't found.
int32_t rootKeyTrampoline(const char* subject, uint8_t* out) {
    const EngineCall* call = tInCall;
    if (call == nullptr) return 0;
    return call->bindings->answerRootKey(call->engine, subject, out);
}

// Without a mark the answer is -1, not 0, because 0 is a definite answer here: answerRevocation
// returns it when the look-up says false.
int32_t revocationTrampoline(const char* subject, const char* deviceId) {
    const EngineCall* call = tInCall;
    if (call == nullptr) return -1;
    return call->bindings->answerRevocation(call->engine, subject, deviceId);
}

// ---- Native inputs -----------------------------------------------------------

// A block from the C allocator holding a copy of one input, freed (and wiped
// first for secrets) when the call is over, whether it returned or threw.
class NativeBytes {
public:
    // An empty input still gets a one-byte block while size() stays 0, so the library receives a
    // non-null pointer with length 0. It also keeps a null from calloc unambiguous: it can only
    // mean that memory ran out.
    explicit NativeBytes(ByteSpan bytes, bool secret = false)
        : size_(bytes.size()), secret_(secret) {
        data_ = static_cast<uint8_t*>(std::calloc(size_ == 0 ? 1 : size_, 1));
        if (data_ == nullptr) throw std::bad_alloc();
        // An empty span may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (size_ > 0) std::memcpy(data_, bytes.data(), size_);
    }
    // The text travels as a pointer and a length with no terminator added, so this suits only C
    // parameters that come with a size.
    explicit NativeBytes(std::string_view text) : NativeBytes(crypto::asBytes(text)) {}
    ~NativeBytes() {
        // The wipe has to come before free, since the block can't be touched afterwards. It covers
        // this copy only; the caller's own buffer remains the caller's to clear.
        if (secret_) crypto::secureZero({data_, size_});
        std::free(data_);
    }
    // The destructor frees data_, so a copied object would free the same block twice.
    NativeBytes(const NativeBytes&) = delete;
    NativeBytes& operator=(const NativeBytes&) = delete;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_;
    bool secret_;
};

// A NUL-terminated UTF-8 copy of a text argument.
class NativeText {
public:
    // C code reads up to the first NUL, so a text of "ab", NUL, "cd" would arrive as "ab". Such a
    // text is refused instead, and `name` tells the caller which argument it was.
    NativeText(const std::string& text, std::string_view name) {
        if (text.find('\0') != std::string::npos)
            throw MlsFfiException(std::string(name) + " holds a NUL character");
        data_ = static_cast<char*>(std::malloc(text.size() + 1));
        if (data_ == nullptr) throw std::bad_alloc();
        // The extra byte copies the terminator that c_str() guarantees, so an empty text becomes a
        // valid one-byte block.
        std::memcpy(data_, text.c_str(), text.size() + 1);
    }
    ~NativeText() { std::free(data_); }
    NativeText(const NativeText&) = delete;
    NativeText& operator=(const NativeText&) = delete;

    const char* c_str() const { return data_; }

private:
    char* data_ = nullptr;
};

// Copies without freeing; the caller still has to release the native block. Null and zero length
// both give an empty result, so callers can't tell an absent value from an empty one.
Bytes copyOut(const uint8_t* data, size_t len) {
    if (data == nullptr || len == 0) return {};
    return Bytes(data, data + len);
}

}  // namespace

// ---- Loading -----------------------------------------------------------------

MlsBindings::MlsBindings() {
    load(kLibraryName);
}

MlsBindings::MlsBindings(const std::string& library) {
    load(library);
}

// All or nothing: the first name that can't be found throws, and fns_ is assigned only after every
// bind has succeeded.
void MlsBindings::load(const std::string& library) {
    // Kept open for the life of the process: nothing of the library may be
    // unmapped while an engine or a copy of its code pointers is around.
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        // dlerror hands out its text once and then clears it, so it is read a single time and kept
        // in `why`.
        const char* why = dlerror();
        throw MlsLoadError(why != nullptr ? why : "cannot open " + library);
    }
    auto fns = std::make_shared<Functions>();
    // The generic parameter lets one lambda serve every slot, each with its own function type.
    auto bind = [lib](auto& slot, const char* name) {
        // Clears any older error, so that the text read after a failed dlsym belongs to this name.
        dlerror();
        void* sym = dlsym(lib, name);
        if (sym == nullptr) {
            const char* why = dlerror();
            throw MlsLoadError(why != nullptr ? why : std::string("missing symbol ") + name);
        }
        // decltype(slot) is a reference type because the parameter is one; the cast needs the bare
        // function pointer type.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(sym);
    };
    // The compiler can't check that a name belongs to its slot: a wrong pairing would call a
    // function through another one's signature. A new library function needs both a field in
    // Functions and a line here, because a slot left out stays null and fails only when it is
    // called.
    bind(fns->createEngineFromSeed, "velmarin_mls_create_engine_from_seed");
    bind(fns->setRootKeyLookup, "velmarin_mls_set_root_key_lookup");
    bind(fns->destroyEngine, "velmarin_mls_destroy_engine");
    bind(fns->genKps, "velmarin_mls_generate_key_packages");
    bind(fns->storedKps, "velmarin_mls_stored_key_packages");
    bind(fns->poolCount, "velmarin_mls_key_package_pool_count");
    bind(fns->startGroup, "velmarin_mls_start_group");
    bind(fns->startGroupBound, "velmarin_mls_start_group_bound");
    bind(fns->startGroupSolo, "velmarin_mls_start_group_solo");
    bind(fns->processWelcome, "velmarin_mls_process_welcome");
    bind(fns->encrypt, "velmarin_mls_encrypt");
    bind(fns->decrypt, "velmarin_mls_decrypt");
    bind(fns->setRevocationLookup, "velmarin_mls_set_revocation_lookup");
    bind(fns->setV2Cutover, "velmarin_mls_set_v2_cutover");
    bind(fns->isV2Cutover, "velmarin_mls_is_v2_cutover");
    bind(fns->encryptBound, "velmarin_mls_encrypt_bound");
    bind(fns->decryptBound, "velmarin_mls_decrypt_bound");
    bind(fns->decryptBoundWithSender, "velmarin_mls_decrypt_bound_with_sender");
    bind(fns->mintAgentDelegation, "velmarin_mls_mint_agent_delegation");
    bind(fns->messageGroupId, "velmarin_mls_message_group_id");
    bind(fns->proposeAdd, "velmarin_mls_propose_add");
    bind(fns->proposeRemove, "velmarin_mls_propose_remove");
    bind(fns->proposeUpdate, "velmarin_mls_propose_update");
    bind(fns->processProposal, "velmarin_mls_process_proposal");
    bind(fns->commitPending, "velmarin_mls_commit_pending");
    bind(fns->confirmCommit, "velmarin_mls_confirm_commit");
    bind(fns->abortCommit, "velmarin_mls_abort_commit");
    bind(fns->processCommit, "velmarin_mls_process_commit");
    bind(fns->groupEpoch, "velmarin_mls_group_epoch");
    bind(fns->groupMembers, "velmarin_mls_group_members");
    bind(fns->freeCommitResult, "velmarin_mls_free_commit_result");
    bind(fns->freeBytes, "velmarin_mls_free_bytes");
    bind(fns->freeBytesList, "velmarin_mls_free_bytes_list");
    bind(fns->errorCode, "velmarin_mls_error_code");
    bind(fns->freeError, "velmarin_mls_free_error");
    bind(fns->groupCreateWithExtensions, "velmarin_mls_group_create_with_extensions");
    bind(fns->groupExtensions, "velmarin_mls_group_extensions");
    bind(fns->proposeExtensions, "velmarin_mls_propose_extensions");
    bind(fns->proposeSelfRemove, "velmarin_mls_propose_self_remove");
    bind(fns->groupRoster, "velmarin_mls_group_roster");
    bind(fns->messageEpoch, "velmarin_mls_message_epoch");
    // Only a complete table is published, so the methods below call through their slots without
    // checking them for null.
    fns_ = std::move(fns);
}

// ---- Reading results ---------------------------------------------------------

namespace {

using Fns = MlsBindings::Functions;

// The message of an error string and its code; the string is not freed here.
std::pair<std::string, int> readError(const Fns& f, const char* error) {
    // Both parts are taken while the C string is still alive. The text is copied into a
    // std::string, so it outlives the free that the caller does next.
    return {std::string(error), static_cast<int>(f.errorCode(error))};
}

// Takes over the error string. The order matters: copy, free, then throw, since nothing after the
// throw would run to release it.
[[noreturn]] void throwError(const Fns& f, char* error) {
    auto [message, code] = readError(f, error);
    f.freeError(error);
    throw MlsFfiException(std::move(message), code);
}

// Consumes the result. When an error is set, only the error string is released and the data fields
// are not looked at; otherwise the data is copied and its block handed back to the library's own
// free function, not to std::free.
Bytes extractBytes(const Fns& f, FfiBytes r) {
    if (r.error != nullptr) throwError(f, r.error);
    Bytes out = copyOut(r.data, r.len);
    f.freeBytes(r.data, r.len);
    return out;
}

// The bytes become text as they are, with no UTF-8 check and no stop at a NUL.
std::string extractText(const Fns& f, FfiBytes r) {
    Bytes b = extractBytes(f, r);
    return std::string(b.begin(), b.end());
}

// Leaves the list with its owner, because extractCommit reads three lists out of a result that is
// freed as a whole. An empty item is kept as an empty entry, so positions still match the
// library's.
std::vector<Bytes> copyListNoFree(const FfiBytesList& list) {
    std::vector<Bytes> out;
    if (list.items == nullptr) return out;
    out.reserve(list.count);
    for (size_t i = 0; i < list.count; ++i)
        out.push_back(copyOut(list.items[i].data, list.items[i].len));
    return out;
}

// throwError doesn't fit here: it would free the error string on its own, and freeBytesList would
// then free it again. The message is therefore read first and the whole list released once.
std::vector<Bytes> extractBytesList(const Fns& f, FfiBytesList list) {
    if (list.error != nullptr) {
        auto [message, code] = readError(f, list.error);
        f.freeBytesList(list);  // frees the error string as well
        throw MlsFfiException(std::move(message), code);
    }
    std::vector<Bytes> out = copyListNoFree(list);
    f.freeBytesList(list);
    return out;
}

// Everything inside the result, the error included, is released by a single freeCommitResult on
// either path. All copies must be made before that call.
MlsCommitOutcome extractCommit(const Fns& f, FfiCommitResult r) {
    if (r.error != nullptr) {
        auto [message, code] = readError(f, r.error);
        f.freeCommitResult(r);
        throw MlsFfiException(std::move(message), code);
    }
    MlsCommitOutcome out;
    out.commit = copyOut(r.commit_data, r.commit_len);
    // A zero length leaves `welcome` at its default, which keeps a commit without a welcome apart
    // from one that carries bytes.
    if (r.welcome_len >= 1) out.welcome = copyOut(r.welcome_data, r.welcome_len);
    out.epoch = r.epoch;
    // Only exactly 1 counts as true; any other value reads as false.
    out.selfRemoved = r.self_removed == 1;
    out.added = copyListNoFree(r.added);
    out.removed = copyListNoFree(r.removed);
    out.members = copyListNoFree(r.members);
    f.freeCommitResult(r);
    return out;
}

// For results made of several separate blocks: each pointer must be passed here once and not used
// afterwards.
Bytes copyAndFree(const Fns& f, uint8_t* data, size_t len) {
    Bytes out = copyOut(data, len);
    f.freeBytes(data, len);
    return out;
}

// The three blocks are released one at a time as they are copied, unlike a commit result, which
// has one function to free it all.
MlsStartedGroup extractStartGroup(const Fns& f, FfiStartGroupResult r) {
    if (r.error != nullptr) throwError(f, r.error);
    MlsStartedGroup out;
    out.groupId = copyAndFree(f, r.group_id_data, r.group_id_len);
    out.welcome = copyAndFree(f, r.welcome_data, r.welcome_len);
    out.ciphertext = copyAndFree(f, r.ciphertext_data, r.ciphertext_len);
    return out;
}

// The library packs an epoch and a failure code into one signed number. For example, 7 is returned
// as epoch 7, while -2 from groupEpoch throws "groupEpoch failed: no such group". An unlisted
// negative is put into the message as a number.
int64_t epochOp(const char* name, int64_t value) {
    if (value >= 0) return value;
    if (value == -1) throw MlsFfiException(std::string(name) + " failed: invalid handle");
    if (value == -2) throw MlsFfiException(std::string(name) + " failed: no such group");
    throw MlsFfiException(std::string(name) + " failed: " + std::to_string(value));
}

// For calls where 0 is the only success. Any status other than 0 and -3 is reported as an invalid
// handle, so a new code in the library would need its own branch here.
void checkStatus(const char* name, int32_t status) {
    if (status == 0) return;
    if (status == -3)
        throw MlsFfiException(std::string(name) + " failed: the library caught a panic");
    throw MlsFfiException(std::string(name) + " failed: invalid handle");
}

}  // namespace

// ---- Engines -------------------------------------------------------------------

uint64_t MlsBindings::createEngineFromSeed(const std::string& velmarin,
                                           const std::string& delegationJson,
                                           ByteSpan rootPublicKey, ByteSpan sessionSeed,
                                           const std::string& stateDir, ByteSpan stateKey) {
    // The copies are locals, so they are freed in reverse order however the method ends. Only the
    // session seed and the state key are flagged as secret and wiped. No InCall is set, since the
    // engine has no id until the library returns one.
    NativeText v(velmarin, "velmarin");
    NativeBytes seed(sessionSeed, true);
    NativeBytes root(rootPublicKey);
    NativeText delegation(delegationJson, "delegation_json");
    NativeText dir(stateDir, "state_dir");
    NativeBytes key(stateKey, true);
    FfiHandleResult r =
        fns_->createEngineFromSeed(v.c_str(), seed.data(), seed.size(), root.data(), root.size(),
                                   delegation.c_str(), dir.c_str(), key.data(), key.size());
    if (r.error != nullptr) throwError(*fns_, r.error);
    // Called for its free alone: the signature key is not passed on, but its block still has to go
    // back to the library.
    copyAndFree(*fns_, r.signature_key_data, r.signature_key_len);
    return r.engine;
}

// The library lets go of the engine before its look-ups are erased, so they are still there if it
// asks during the teardown. Erasing an id that never had a look-up does nothing.
void MlsBindings::destroyEngine(uint64_t engine) {
    fns_->destroyEngine(engine);
    rootKeyCallbacks_.erase(engine);
    revocationCallbacks_.erase(engine);
}

void MlsBindings::setRootKeyLookup(uint64_t engine, RootKeyLookup lookup) {
    // If the library consults the look-up while registering, the mark leads to the one stored
    // before, or to "no key" when there was none, because the new one is stored further down. A
    // failed status throws first and leaves the old one in place.
    InCall in(this, engine);
    checkStatus("setRootKeyLookup", fns_->setRootKeyLookup(engine, &rootKeyTrampoline));
    // Replaced only once the library took the registration.
    rootKeyCallbacks_[engine] = std::move(lookup);
}

void MlsBindings::setRevocationLookup(uint64_t engine, RevocationLookup lookup) {
    InCall in(this, engine);
    checkStatus("setRevocationLookup", fns_->setRevocationLookup(engine, &revocationTrampoline));
    // Reached only after checkStatus has passed, so a refused registration keeps the earlier
    // look-up.
    revocationCallbacks_[engine] = std::move(lookup);
}

// Runs beneath library frames, so no exception may leave it: catch (...) turns each one into 0.
// `out` is written only on the path that returns 1.
int32_t MlsBindings::answerRootKey(uint64_t engine, const char* subject, uint8_t* out) const {
    try {
        auto it = rootKeyCallbacks_.find(engine);
        // The null checks must come before the std::string below, which can't be built from a null
        // pointer. An empty look-up counts as none.
        if (it == rootKeyCallbacks_.end() || !it->second || subject == nullptr || out == nullptr)
            return 0;
        std::string text(subject);
        if (!json::isValidUtf8(text)) return 0;
        auto key = it->second(text);
        // The copy below is of exactly 32 bytes, so a key of 31 or 33 bytes is answered as not
        // found and leaves `out` untouched.
        if (!key || key->size() != 32) return 0;
        std::memcpy(out, key->data(), 32);
        return 1;
    } catch (...) {
        return 0;
    }
}

// Three answers: 1 when the look-up says true, 0 when it says false, and -1 when there is no
// usable answer, which covers a missing look-up, a null or badly encoded argument, an empty result
// and an exception.
int32_t MlsBindings::answerRevocation(uint64_t engine, const char* subject,
                                      const char* deviceId) const {
    try {
        auto it = revocationCallbacks_.find(engine);
        if (it == revocationCallbacks_.end() || !it->second || subject == nullptr ||
            deviceId == nullptr)
            return -1;
        std::string s(subject), d(deviceId);
        if (!json::isValidUtf8(s) || !json::isValidUtf8(d)) return -1;
        auto active = it->second(s, d);
        // Must be tested before the dereference, and keeps "not known" from turning into a
        // definite 0.
        if (!active) return -1;
        return *active ? 1 : 0;
    } catch (...) {
        return -1;
    }
}

void MlsBindings::setV2Cutover(uint64_t engine) {
    checkStatus("setV2Cutover", fns_->setV2Cutover(engine));
}

bool MlsBindings::isV2Cutover(uint64_t engine) {
    const int32_t status = fns_->isV2Cutover(engine);
    // A negative status is never 0, so checkStatus always throws here and the return below sees
    // only non-negative values.
    if (status < 0) checkStatus("isV2Cutover", status);
    return status == 1;
}

// ---- Key packages -------------------------------------------------------------

std::vector<Bytes> MlsBindings::generateKeyPackages(uint64_t engine, intptr_t count) {
    InCall in(this, engine);
    return extractBytesList(*fns_, fns_->genKps(engine, static_cast<size_t>(count)));
}

// Doesn't use epochOp because the codes differ: -2 means a storage error here, not a missing
// group.
int64_t MlsBindings::keyPackagePoolCount(uint64_t engine) {
    InCall in(this, engine);
    const int64_t n = fns_->poolCount(engine);
    if (n >= 0) return n;
    if (n == -1) throw MlsFfiException("invalid handle");
    if (n == -2) throw MlsFfiException("key package storage error");
    throw MlsFfiException("keyPackagePoolCount failed: " + std::to_string(n));
}

// ---- Founding and joining -------------------------------------------------------

MlsStartedGroup MlsBindings::startGroup(uint64_t engine, ByteSpan peerKeyPackage,
                                        ByteSpan firstMessage) {
    // The inputs are copied before the mark is set, so they are destroyed after it is lifted and
    // stay valid for the whole call, look-ups included. The methods below keep the same order.
    NativeBytes kp(peerKeyPackage);
    NativeBytes first(firstMessage);
    InCall in(this, engine);
    return extractStartGroup(
        *fns_, fns_->startGroup(engine, kp.data(), kp.size(), first.data(), first.size()));
}

MlsStartedGroup MlsBindings::startGroupBound(uint64_t engine, ByteSpan peerKeyPackage,
                                             ByteSpan firstMessage,
                                             const std::string& senderVelmarin) {
    NativeBytes kp(peerKeyPackage);
    NativeBytes first(firstMessage);
    // A sender text holding a NUL throws here, before the library is called, so the engine is not
    // touched.
    NativeText from(senderVelmarin, "from_velmarin");
    InCall in(this, engine);
    return extractStartGroup(
        *fns_, fns_->startGroupBound(engine, kp.data(), kp.size(), first.data(), first.size(),
                                     from.c_str()));
}

MlsStartedGroup MlsBindings::startGroupSolo(uint64_t engine, ByteSpan firstMessage,
                                            const std::string& senderVelmarin) {
    NativeBytes first(firstMessage);
    NativeText from(senderVelmarin, "from_velmarin");
    InCall in(this, engine);
    MlsStartedGroup started = extractStartGroup(
        *fns_, fns_->startGroupSolo(engine, first.data(), first.size(), from.c_str()));
    // The caller gets an empty welcome whatever the library put in that field.
    started.welcome.clear();
    return started;
}

Bytes MlsBindings::processWelcome(uint64_t engine, ByteSpan welcome) {
    NativeBytes w(welcome);
    InCall in(this, engine);
    return extractBytes(*fns_, fns_->processWelcome(engine, w.data(), w.size()));
}

// ---- Application messages -------------------------------------------------------

Bytes MlsBindings::encrypt(uint64_t engine, ByteSpan groupId, ByteSpan plaintext) {
    NativeBytes g(groupId);
    NativeBytes p(plaintext);
    InCall in(this, engine);
    return extractBytes(*fns_, fns_->encrypt(engine, g.data(), g.size(), p.data(), p.size()));
}

Bytes MlsBindings::encryptBound(uint64_t engine, ByteSpan groupId, ByteSpan plaintext,
                                const std::string& senderVelmarin) {
    NativeBytes g(groupId);
    NativeBytes p(plaintext);
    NativeText from(senderVelmarin, "from_velmarin");
    InCall in(this, engine);
    return extractBytes(
        *fns_, fns_->encryptBound(engine, g.data(), g.size(), p.data(), p.size(), from.c_str()));
}

Bytes MlsBindings::decrypt(uint64_t engine, ByteSpan groupId, ByteSpan message) {
    NativeBytes g(groupId);
    NativeBytes m(message);
    InCall in(this, engine);
    return extractBytes(*fns_, fns_->decrypt(engine, g.data(), g.size(), m.data(), m.size()));
}

Bytes MlsBindings::decryptBound(uint64_t engine, ByteSpan groupId, ByteSpan message,
                                const std::string& senderVelmarin) {
    NativeBytes g(groupId);
    NativeBytes m(message);
    NativeText from(senderVelmarin, "from_velmarin");
    InCall in(this, engine);
    return extractBytes(
        *fns_, fns_->decryptBound(engine, g.data(), g.size(), m.data(), m.size(), from.c_str()));
}

MlsDecrypted MlsBindings::decryptBoundWithSender(uint64_t engine, ByteSpan groupId,
                                                 ByteSpan message,
                                                 const std::string& senderVelmarin) {
    NativeBytes g(groupId);
    NativeBytes m(message);
    NativeText from(senderVelmarin, "from_velmarin");
    // Declared outside the block so that the items outlive the mark, which is needed only for the
    // library call and not for the parsing below.
    std::vector<Bytes> items;
    {
        InCall in(this, engine);
        items =
            extractBytesList(*fns_, fns_->decryptBoundWithSender(engine, g.data(), g.size(),
                                                                 m.data(), m.size(), from.c_str()));
    }
    // The count is tested first, so items[2] is read only when it exists. The third item must be 4
    // bytes long, but its value is not passed on.
    if (items.size() != 3 || items[2].size() != 4)
        throw MlsFfiException("decrypt_bound_with_sender returned an unexpected shape");
    return MlsDecrypted{std::move(items[0]), MlsMemberIdentity::parse(items[1])};
}

// ---- Proposals and commits -------------------------------------------------------

void MlsBindings::processProposal(uint64_t engine, ByteSpan groupId, ByteSpan message) {
    NativeBytes g(groupId);
    NativeBytes m(message);
    InCall in(this, engine);
    // The returned bytes are dropped, yet extractBytes is still needed: it throws the library's
    // error and frees the block. The other propose methods that return nothing rely on it in the
    // same way.
    extractBytes(*fns_, fns_->processProposal(engine, g.data(), g.size(), m.data(), m.size()));
}

MlsCommitOutcome MlsBindings::processCommit(uint64_t engine, ByteSpan groupId, ByteSpan message) {
    NativeBytes g(groupId);
    NativeBytes m(message);
    InCall in(this, engine);
    return extractCommit(*fns_,
                         fns_->processCommit(engine, g.data(), g.size(), m.data(), m.size()));
}

void MlsBindings::proposeAdd(uint64_t engine, ByteSpan groupId, ByteSpan keyPackage) {
    NativeBytes g(groupId);
    NativeBytes kp(keyPackage);
    InCall in(this, engine);
    extractBytes(*fns_, fns_->proposeAdd(engine, g.data(), g.size(), kp.data(), kp.size()));
}

void MlsBindings::proposeRemove(uint64_t engine, ByteSpan groupId, uint32_t leafIndex) {
    NativeBytes g(groupId);
    InCall in(this, engine);
    extractBytes(*fns_, fns_->proposeRemove(engine, g.data(), g.size(), leafIndex));
}

// Unlike the other propose methods here, this one hands the library's bytes to the caller.
Bytes MlsBindings::proposeSelfRemove(uint64_t engine, ByteSpan groupId) {
    NativeBytes g(groupId);
    InCall in(this, engine);
    return extractBytes(*fns_, fns_->proposeSelfRemove(engine, g.data(), g.size()));
}

void MlsBindings::proposeExtensions(uint64_t engine, ByteSpan groupId,
                                    const std::string& extensionsJson) {
    NativeBytes g(groupId);
    // JSON goes over with its length, so it skips the NUL check that NativeText makes on
    // terminated arguments.
    NativeBytes e(extensionsJson);
    InCall in(this, engine);
    extractBytes(*fns_, fns_->proposeExtensions(engine, g.data(), g.size(), e.data(), e.size()));
}

MlsCommitOutcome MlsBindings::commitPending(uint64_t engine, ByteSpan groupId) {
    NativeBytes g(groupId);
    InCall in(this, engine);
    return extractCommit(*fns_, fns_->commitPending(engine, g.data(), g.size()));
}

int64_t MlsBindings::confirmCommit(uint64_t engine, ByteSpan groupId) {
    NativeBytes g(groupId);
    InCall in(this, engine);
    // epochOp puts the given name at the front of its messages, so a failed confirm can be told
    // from a failed abort.
    return epochOp("confirmCommit", fns_->confirmCommit(engine, g.data(), g.size()));
}

int64_t MlsBindings::abortCommit(uint64_t engine, ByteSpan groupId) {
    NativeBytes g(groupId);
    InCall in(this, engine);
    return epochOp("abortCommit", fns_->abortCommit(engine, g.data(), g.size()));
}

// ---- Queries ---------------------------------------------------------------------

int64_t MlsBindings::groupEpoch(uint64_t engine, ByteSpan groupId) {
    NativeBytes g(groupId);
    InCall in(this, engine);
    return epochOp("groupEpoch", fns_->groupEpoch(engine, g.data(), g.size()));
}

std::vector<Bytes> MlsBindings::groupMembers(uint64_t engine, ByteSpan groupId) {
    NativeBytes g(groupId);
    InCall in(this, engine);
    return extractBytesList(*fns_, fns_->groupMembers(engine, g.data(), g.size()));
}

std::string MlsBindings::groupRoster(uint64_t engine, ByteSpan groupId) {
    NativeBytes g(groupId);
    InCall in(this, engine);
    return extractText(*fns_, fns_->groupRoster(engine, g.data(), g.size()));
}

std::string MlsBindings::groupExtensions(uint64_t engine, ByteSpan groupId) {
    NativeBytes g(groupId);
    InCall in(this, engine);
    return extractText(*fns_, fns_->groupExtensions(engine, g.data(), g.size()));
}

Bytes MlsBindings::groupCreateWithExtensions(uint64_t engine, const std::string& extensionsJson) {
    NativeBytes e(extensionsJson);
    InCall in(this, engine);
    return extractBytes(*fns_, fns_->groupCreateWithExtensions(engine, e.data(), e.size()));
}

Bytes MlsBindings::messageGroupId(ByteSpan message) {
    NativeBytes m(message);
    // Works from the message bytes alone: there is no engine argument, and so no mark to set.
    return extractBytes(*fns_, fns_->messageGroupId(m.data(), m.size()));
}

int64_t MlsBindings::messageEpoch(ByteSpan message) {
    NativeBytes m(message);
    const int64_t epoch = fns_->messageEpoch(m.data(), m.size());
    // Every negative value gives the same message, since the group and handle codes of epochOp
    // don't apply without an engine.
    if (epoch < 0) throw MlsFfiException("messageEpoch failed: no epoch in the framing");
    return epoch;
}

std::string MlsBindings::mintAgentDelegation(const std::string& velmarin,
                                             const std::string& deviceId,
                                             const std::string& deviceLabel,
                                             ByteSpan devicePublicKey, const std::string& harness,
                                             std::chrono::system_clock::time_point issuedAt,
                                             ByteSpan rootSeed) {
    // The root seed is the one input here that is wiped before its block is freed.
    NativeBytes seed(rootSeed, true);
    NativeText v(velmarin, "velmarin");
    NativeText device(deviceId, "device_id");
    NativeBytes publicKey(devicePublicKey);
    NativeText h(harness, "harness");
    NativeText label(deviceLabel, "device_label");
    // The cast cuts off fractions, so 1.9 seconds after the epoch becomes 1.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(issuedAt.time_since_epoch()).count();
    // The C call takes the label last, after the harness, although this method takes it third. A
    // time before 1970 is sent as 0: -5 cast straight to uint64_t would wrap round to a huge time
    // far in the future.
    return extractText(*fns_, fns_->mintAgentDelegation(
                                  seed.data(), seed.size(), v.c_str(), device.c_str(),
                                  publicKey.data(), publicKey.size(), h.c_str(), label.c_str(),
                                  static_cast<uint64_t>(seconds < 0 ? 0 : seconds)));
}

}  // namespace velmarin::ffi

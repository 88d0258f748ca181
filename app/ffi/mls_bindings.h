// The application's one door into the MLS engine library. The library is
// opened at run time with dlopen and every function is looked up when the
// binding is built; the application never links it. Inputs are copied into
// native blocks around each call, every result is copied out and handed back
// to the library's free function, and every failure becomes MlsFfiException.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crypto_core/secure_bytes.h"

namespace velmarin::ffi {

using Bytes = std::vector<uint8_t>;
using crypto::ByteSpan;

// A failure the library reported, or a result the binding cannot read.
// `code` is the library's error code (1 failed, 2 bad argument, 3 invalid
// handle, 4 caught panic, 5 older than the kept keys, 6 binding required after
// the cutover, 7 refused by the group rules, 8 storage; -1 unknown string);
// none for failures the binding words itself.
class MlsFfiException : public std::runtime_error {
public:
    explicit MlsFfiException(std::string message, std::optional<int> code = std::nullopt)
        : std::runtime_error("MlsFfiException: " + message),
          message_(std::move(message)),
          code_(code) {}
    const std::string& message() const { return message_; }
    std::optional<int> code() const { return code_; }

private:
    std::string message_;
    std::optional<int> code_;
};

enum class MlsUnavailableKind { libraryMissing, stateBusy, engineInit, cutover, other };
// "libraryMissing", "stateBusy", ...
std::string_view kindName(MlsUnavailableKind kind);

// Why no MLS engine is there to use.
class MlsUnavailable : public std::runtime_error {
public:
    MlsUnavailable(std::string message, MlsUnavailableKind kind)
        : std::runtime_error("MlsUnavailable: " + message),
          message_(std::move(message)),
          kind_(kind) {}
    const std::string& message() const { return message_; }
    MlsUnavailableKind kind() const { return kind_; }

private:
    std::string message_;
    MlsUnavailableKind kind_;
};

// The library or one of its functions could not be loaded (the loader's text).
class MlsLoadError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Who a member is, from the engine's member identity bytes: the velmarin,
// then after the first 0x1F everything else (a device id, or a person id,
// 0x1F and a device id).
struct MlsMemberIdentity {
    std::string velmarin;
    std::optional<std::string> deviceId;

    // Throws jsonkit::FormatError on malformed UTF-8.
    static MlsMemberIdentity parse(ByteSpan bytes);
    // "<velmarin>/<device id>", or the velmarin alone.
    std::string toString() const;
    friend bool operator==(const MlsMemberIdentity&, const MlsMemberIdentity&) = default;
};

struct MlsDecrypted {
    Bytes plaintext;
    MlsMemberIdentity sender;
};

struct MlsCommitOutcome {
    Bytes commit;
    std::optional<Bytes> welcome;
    int64_t epoch = 0;
    bool selfRemoved = false;
    std::vector<Bytes> added;
    std::vector<Bytes> removed;
    std::vector<Bytes> members;
};

struct MlsStartedGroup {
    Bytes groupId;
    Bytes welcome;  // empty for a group of this device alone
    Bytes ciphertext;
};

// The application's answers to the engine's questions, asked synchronously
// in the middle of an engine call.
using RootKeyLookup = std::function<std::optional<Bytes>(const std::string& subject)>;
using RevocationLookup =
    std::function<std::optional<bool>(const std::string& subject, const std::string& deviceId)>;

class MlsBindings {
public:
    static constexpr const char* kLibraryName = "libvelmarin_mls_ffi.so";

    // Opens "libvelmarin_mls_ffi.so" through the loader's normal search and
    // looks up every function; throws MlsLoadError when the library or a
    // function is missing.
    MlsBindings();
    // The same over another file (tests name a stub).
    explicit MlsBindings(const std::string& library);
    ~MlsBindings() = default;
    MlsBindings(const MlsBindings&) = delete;
    MlsBindings& operator=(const MlsBindings&) = delete;

    uint64_t createEngineFromSeed(const std::string& velmarin, const std::string& delegationJson,
                                  ByteSpan rootPublicKey, ByteSpan sessionSeed,
                                  const std::string& stateDir, ByteSpan stateKey);
    // Also drops the engine's two look-ups.
    void destroyEngine(uint64_t engine);
    void setRootKeyLookup(uint64_t engine, RootKeyLookup lookup);
    void setRevocationLookup(uint64_t engine, RevocationLookup lookup);
    void setV2Cutover(uint64_t engine);
    bool isV2Cutover(uint64_t engine);

    std::vector<Bytes> generateKeyPackages(uint64_t engine, intptr_t count);
    int64_t keyPackagePoolCount(uint64_t engine);

    MlsStartedGroup startGroup(uint64_t engine, ByteSpan peerKeyPackage, ByteSpan firstMessage);
    MlsStartedGroup startGroupBound(uint64_t engine, ByteSpan peerKeyPackage, ByteSpan firstMessage,
                                    const std::string& senderVelmarin);
    // The welcome is read, freed and dropped.
    MlsStartedGroup startGroupSolo(uint64_t engine, ByteSpan firstMessage,
                                   const std::string& senderVelmarin);
    Bytes processWelcome(uint64_t engine, ByteSpan welcome);

    Bytes encrypt(uint64_t engine, ByteSpan groupId, ByteSpan plaintext);
    Bytes encryptBound(uint64_t engine, ByteSpan groupId, ByteSpan plaintext,
                       const std::string& senderVelmarin);
    Bytes decrypt(uint64_t engine, ByteSpan groupId, ByteSpan message);
    Bytes decryptBound(uint64_t engine, ByteSpan groupId, ByteSpan message,
                       const std::string& senderVelmarin);
    MlsDecrypted decryptBoundWithSender(uint64_t engine, ByteSpan groupId, ByteSpan message,
                                        const std::string& senderVelmarin);

    void processProposal(uint64_t engine, ByteSpan groupId, ByteSpan message);
    MlsCommitOutcome processCommit(uint64_t engine, ByteSpan groupId, ByteSpan message);
    void proposeAdd(uint64_t engine, ByteSpan groupId, ByteSpan keyPackage);
    void proposeRemove(uint64_t engine, ByteSpan groupId, uint32_t leafIndex);
    Bytes proposeSelfRemove(uint64_t engine, ByteSpan groupId);
    void proposeExtensions(uint64_t engine, ByteSpan groupId, const std::string& extensionsJson);
    MlsCommitOutcome commitPending(uint64_t engine, ByteSpan groupId);
    int64_t confirmCommit(uint64_t engine, ByteSpan groupId);
    int64_t abortCommit(uint64_t engine, ByteSpan groupId);

    int64_t groupEpoch(uint64_t engine, ByteSpan groupId);
    std::vector<Bytes> groupMembers(uint64_t engine, ByteSpan groupId);
    std::string groupRoster(uint64_t engine, ByteSpan groupId);
    std::string groupExtensions(uint64_t engine, ByteSpan groupId);
    Bytes groupCreateWithExtensions(uint64_t engine, const std::string& extensionsJson);

    Bytes messageGroupId(ByteSpan message);
    int64_t messageEpoch(ByteSpan message);

    // The signed agent delegation JSON text; `issuedAt` goes as whole UTC
    // seconds, and the native copy of the seed is wiped.
    std::string mintAgentDelegation(const std::string& velmarin, const std::string& deviceId,
                                    const std::string& deviceLabel, ByteSpan devicePublicKey,
                                    const std::string& harness,
                                    std::chrono::system_clock::time_point issuedAt,
                                    ByteSpan rootSeed);

    // For the trampolines: the answers of the engine in call.
    int32_t answerRootKey(uint64_t engine, const char* subject, uint8_t* out) const;
    int32_t answerRevocation(uint64_t engine, const char* subject, const char* deviceId) const;

    struct Functions;

private:
    void load(const std::string& library);

    std::shared_ptr<Functions> fns_;
    std::map<uint64_t, RootKeyLookup> rootKeyCallbacks_;
    std::map<uint64_t, RevocationLookup> revocationCallbacks_;
};

}  // namespace velmarin::ffi

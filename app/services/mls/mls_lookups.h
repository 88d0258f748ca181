#pragma once

// The in-memory answers to the engine's two questions (what is the published
// root of a subject, is a device of a subject still active). The engine asks
// synchronously inside an operation; a question that cannot be answered from
// memory is answered unknown and fetched in the background, and the caller
// runs the operation again once the answers are in (MlsSession::verifying).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/storage/identity_bytes.h"
#include "app/storage/peer_root_store.h"
#include "toolkit/async/chains.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"

namespace velmarin::crypto {

// One GET of a look-up; the bearer token goes only to this account's
// operator.
struct LookupRequest {
    std::string url;
    std::optional<std::string> bearer;
};
struct LookupResponse {
    int status = 0;
    std::string body;
};

// The HTTP client of one cache, closed by the cache's dispose.
class LookupClient {
public:
    virtual ~LookupClient() = default;
    // Any status is an answer; transport failures fail the future.
    virtual async::Future<LookupResponse> get(LookupRequest request) = 0;
    virtual void close() = 0;
};

// The client of the application: GET with "Accept: application/json" (and
// the bearer when given) on an HTTP session of its own, on `clock`.
std::shared_ptr<LookupClient> httpLookupClient(std::shared_ptr<async::Clock> clock = nullptr);

using LookupFetch = std::function<async::Future<LookupResponse>(LookupRequest)>;
// A client over a fetch function (after close, every get fails).
std::shared_ptr<LookupClient> lookupClientOf(LookupFetch fetch);

// Subject to the URL of its published root; none refuses the subject (an
// unknown answer, no request).
using RootKeyUrlFor = std::function<std::optional<std::string>(const std::string& subject)>;
using PersonUrlFor =
    std::function<std::optional<std::string>(const std::string& velmarin, const std::string& tag)>;

// "https://<velmarin>/v1/endpoints/velmarins/<velmarin>/root-key", the
// address encoded as one component; none unless it is a host name.
std::optional<std::string> defaultRootKeyUrl(const std::string& velmarin);
// The same with the query "person=<tag>".
std::optional<std::string> defaultPersonUrl(const std::string& velmarin, const std::string& tag);
// The root-key URL of `velmarin` on `base` (scheme, host and port kept);
// none unless the velmarin is a host name.
std::optional<std::string> rootKeyUrlOn(const std::string& base, const std::string& velmarin,
                                        const std::optional<std::string>& tag = std::nullopt);

class MlsRootKeyCache : public std::enable_shared_from_this<MlsRootKeyCache> {
public:
    // Fetched roots answer for 24 hours; pinned ones for ever.
    static constexpr std::chrono::hours kFreshFor{24};

    struct Options {
        RootKeyUrlFor rootKeyUrlFor;  // none: defaultRootKeyUrl
        PersonUrlFor personUrl;       // none: defaultPersonUrl
        std::shared_ptr<async::Clock> clock;
    };

    MlsRootKeyCache(std::shared_ptr<PeerRootStore> pins, std::shared_ptr<PersonTagDirectory> tags,
                    std::shared_ptr<LookupClient> http, Options options = {});

    // At once: the key, or none (a fetch is then started or joined).
    std::optional<std::vector<uint8_t>> lookupSync(const std::string& subject);
    // A locally known root, pinned in memory for ever; its pin is reconciled
    // in the background (except for "self.local").
    void put(const std::string& subject, const RootKey& key);
    // Fetches the subject's published root, or joins the fetch in flight;
    // true when a key was obtained and passed to the pin store.
    async::Future<bool> prime(std::string subject);
    // Waits for the fetches that misses started; true when one got a key.
    async::Future<bool> settleMisses();
    void dispose();

private:
    struct Entry {
        RootKey key;
        async::WallTime at;
        bool pinned;
    };
    static async::Future<bool> fetch(std::shared_ptr<MlsRootKeyCache> self, std::string subject);

    std::shared_ptr<PeerRootStore> pins_;
    std::shared_ptr<PersonTagDirectory> tags_;
    std::shared_ptr<LookupClient> http_;
    RootKeyUrlFor rootKeyUrlFor_;
    PersonUrlFor personUrl_;
    std::shared_ptr<async::Clock> clock_;
    std::map<std::string, Entry> entries_;
    async::KeyedSingleFlight<std::string, bool> inFlight_;
    std::map<std::string, async::Future<bool>> misses_;
};

// A member as the revocation cache knows it: an own member has the empty
// velmarin; others the lowercased velmarin and, for a person subject, the
// person id.
struct RevocationMember {
    std::string velmarin;
    std::optional<std::string> personId;
    std::string deviceId;
    friend auto operator<=>(const RevocationMember&, const RevocationMember&) = default;
};
struct RevocationMemberHash {
    size_t operator()(const RevocationMember& m) const;
};

class MlsRevocationCache : public std::enable_shared_from_this<MlsRevocationCache> {
public:
    // An active answer holds for 60 s.
    static constexpr std::chrono::seconds kActiveFor{60};

    using OwnRoute = std::function<std::optional<std::string>(const std::string& deviceId)>;
    using PeerRoute = std::function<std::optional<std::string>(const std::string& velmarin,
                                                               const std::string& deviceId)>;

    struct Options {
        PeerRoute peerRoute;  // none: MlsRevocationCache::peerRoute
        std::shared_ptr<async::Clock> clock;
    };

    // `ownVelmarins` are the account's addresses; `ownRoute` asks this
    // account's operator, with `bearer`.
    MlsRevocationCache(std::set<std::string> ownVelmarins, OwnRoute ownRoute, std::string bearer,
                       std::shared_ptr<LookupClient> http, Options options = {});

    // At once: true active, false revoked, none unknown (a fetch is then
    // started or joined; a known revoked member is fetched again).
    std::optional<bool> lookupSync(const std::string& subject, const std::string& deviceId);
    // The answer, fetched unless an active one is fresh.
    async::Future<std::optional<bool>> status(std::string deviceId,
                                              std::optional<std::string> subject);
    // Waits for the fetches that misses started; true when one of them
    // answered active or revoked and so differs from what the engine got.
    async::Future<bool> settleMisses();
    // Own means the own addresses and "self.local", nothing else.
    bool isOwn(const std::string& velmarin) const;
    void dispose();

    // "https://<velmarin>/v1/mls/members/<device id>/revocation"; none unless
    // the velmarin is a host name and the device id can be a path segment.
    static std::optional<std::string> peerRoute(const std::string& velmarin,
                                                const std::string& deviceId);
    // The base URL's path segments, then "v1/mls/members/<device id>/revocation".
    static OwnRoute routeOn(const std::string& baseUrl);

private:
    struct Miss {
        std::optional<bool> given;
        async::Future<std::optional<bool>> fetch;
    };
    RevocationMember memberOf(const std::optional<std::string>& subject,
                              const std::string& deviceId) const;
    async::Future<std::optional<bool>> prime(const RevocationMember& member);
    std::optional<bool> freshActive(const RevocationMember& member) const;
    static async::Future<std::optional<bool>> fetch(std::shared_ptr<MlsRevocationCache> self,
                                                    RevocationMember member);

    std::set<std::string> own_;
    OwnRoute ownRoute_;
    PeerRoute peerRoute_;
    std::string bearer_;
    std::shared_ptr<LookupClient> http_;
    std::shared_ptr<async::Clock> clock_;
    std::map<RevocationMember, async::WallTime> active_;
    std::set<RevocationMember> revoked_;
    async::KeyedSingleFlight<RevocationMember, std::optional<bool>, RevocationMemberHash> inFlight_;
    std::map<RevocationMember, Miss> misses_;
};

// Why a key package is not used.
enum class PackageRefusal {
    unreadable,
    rootUnavailable,
    rootMismatch,
    revoked,
    revocationUnavailable
};
// The reason text of log lines ("its device is revoked", ...).
std::string_view reasonOf(PackageRefusal refusal);

struct PackageVerdict {
    std::vector<uint8_t> keyPackage;
    std::optional<KeyPackageIdentity> identity;
    std::optional<PackageRefusal> refusal;  // none admits the package
};

}  // namespace velmarin::crypto

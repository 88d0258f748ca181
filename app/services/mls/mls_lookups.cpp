/*
 * Answers questions about root keys and revocations from memory and fetches what is missing over
 * HTTP. In both caches lookupSync replies at once and, on a miss, starts or joins a fetch through
 * prime and keeps its future; settleMisses then waits for those futures and tells whether asking
 * again can give a different result. Root keys pass through the pin store before they are cached,
 * and a revocation answer that cannot be obtained stays unknown. The session methods at the end
 * drive both caches: one settles open misses, the others fill the caches for a group's leaves or
 * judge key packages before use.
 */
#include "app/services/mls/mls_lookups.h"

#include <algorithm>
#include <cctype>

#include "app/services/mls/mls_records.h"
#include "app/services/mls/mls_session.h"
#include "app/services/mls/roster_readers.h"
#include "app/services/mls/velmarin_host.h"
#include "toolkit/json/value.h"
#include "toolkit/log/logger.h"
#include "toolkit/net/http_client.h"
#include "toolkit/net/url.h"

namespace velmarin::crypto {

namespace {

const log::Logger kRootLog("velmarin.mls");
const log::Logger kRevocationLog("velmarin.mls.revocation");

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can have.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Subjects come from peers' credentials: their storage form, without
// control characters, so that no subject can break a log line.
std::string shown(std::string_view subject) {
    std::string out;
    for (char c : pinSubjectStorageKey(subject)) {
        const auto u = static_cast<unsigned char>(c);
        // Drops bytes below 0x20 and 0x7F, so a line break disappears: "a\nb" becomes "ab". Bytes
        // from 0x80 up stay, which keeps UTF-8 text whole.
        if (u >= 0x20 && u != 0x7F) out += c;
    }
    return out;
}

// Closing only sets a flag: later gets fail, while a fetch already handed out runs on.
class FetchClient final : public LookupClient {
public:
    explicit FetchClient(LookupFetch fetch) : fetch_(std::move(fetch)) {}
    async::Future<LookupResponse> get(LookupRequest request) override {
        // An empty function is refused like a closed client, since calling it would throw out of
        // get rather than fail the future.
        if (closed_ || !fetch_)
            return async::Future<LookupResponse>::failedWith(async::CancelledError());
        return fetch_(std::move(request));
    }
    void close() override { closed_ = true; }

private:
    LookupFetch fetch_;
    bool closed_ = false;
};

class HttpClient final : public LookupClient {
public:
    explicit HttpClient(std::shared_ptr<async::Clock> clock) : http_(std::move(clock)) {}
    async::Future<LookupResponse> get(LookupRequest request) override {
        net::HttpRequest r;
        r.url = std::move(request.url);
        r.header("Accept", "application/json");
        // Without a bearer the header is left out entirely; whether a token is sent is decided by
        // whoever builds the request.
        if (request.bearer) r.header("Authorization", "Bearer " + *request.bearer);
        return answer(http_.send(std::move(r)));
    }
    void close() override { http_.close(); }

private:
    // Static, so the waiting coroutine refers to no client object. It copies status and body
    // whatever the status is; only a failed send fails the future.
    static async::Future<LookupResponse> answer(async::Future<net::HttpResponse> sending) {
        const net::HttpResponse response = co_await sending;
        co_return LookupResponse{response.status, response.body};
    }
    net::HttpSession http_;
};

}  // namespace

std::shared_ptr<LookupClient> httpLookupClient(std::shared_ptr<async::Clock> clock) {
    return std::make_shared<HttpClient>(std::move(clock));
}

std::shared_ptr<LookupClient> lookupClientOf(LookupFetch fetch) {
    return std::make_shared<FetchClient>(std::move(fetch));
}

std::optional<std::string> rootKeyUrlOn(const std::string& base, const std::string& velmarin,
                                        const std::optional<std::string>& tag) {
    if (!isVelmarinHost(velmarin)) return std::nullopt;
    auto url = net::Url::parse(base);
    if (!url) return std::nullopt;
    net::Query query;
    if (tag) query.push_back({"person", *tag});
    return url->with(net::Path("/v1/endpoints/velmarins").component(velmarin).add("root-key"),
                     query);
}

// The velmarin is both the host asked and the path component, so each one is asked about its own
// root.
std::optional<std::string> defaultRootKeyUrl(const std::string& velmarin) {
    return rootKeyUrlOn("https://" + velmarin, velmarin);
}

std::optional<std::string> defaultPersonUrl(const std::string& velmarin, const std::string& tag) {
    return rootKeyUrlOn("https://" + velmarin, velmarin, tag);
}

// ---- Root keys ------------------------------------------------------------------

MlsRootKeyCache::MlsRootKeyCache(std::shared_ptr<PeerRootStore> pins,
                                 std::shared_ptr<PersonTagDirectory> tags,
                                 std::shared_ptr<LookupClient> http, Options options)
    : pins_(std::move(pins)),
      tags_(std::move(tags)),
      http_(std::move(http)),
      rootKeyUrlFor_(options.rootKeyUrlFor ? std::move(options.rootKeyUrlFor)
                                           : RootKeyUrlFor(defaultRootKeyUrl)),
      personUrl_(options.personUrl ? std::move(options.personUrl) : PersonUrlFor(defaultPersonUrl)),
      clock_(options.clock ? std::move(options.clock) : async::Clock::system()) {}

// A fetched key aged 23 hours is returned; at exactly 24 hours it counts as a miss. The stale
// entry stays in the map until a fetch overwrites it, but is not handed out.
std::optional<std::vector<uint8_t>> MlsRootKeyCache::lookupSync(const std::string& subject) {
    if (auto it = entries_.find(subject); it != entries_.end()) {
        const Entry& e = it->second;
        if (e.pinned || clock_->now() - e.at < kFreshFor)
            return std::vector<uint8_t>(e.key.begin(), e.key.end());
    }
    // Keeps the future for settleMisses. Asking again for the same subject replaces it with one
    // that joins the fetch still in flight, so repeated misses do not multiply requests.
    misses_[subject] = prime(subject);
    return std::nullopt;
}

void MlsRootKeyCache::put(const std::string& subject, const RootKey& key) {
    // The entry is set before the pin store is involved, so lookupSync can answer with the key as
    // soon as put returns.
    entries_[subject] = Entry{key, clock_->now(), true};
    if (subject == "self.local") return;
    auto reconciling = pins_->reconcileLocal(subject, std::vector<uint8_t>(key.begin(), key.end()));
    const std::string name = shown(subject);
    // Nobody waits for the reconcile: a failure is only logged and the key in memory stays. The
    // callback holds its own copy of the future to read the error from.
    reconciling.onComplete([reconciling, name] {
        if (reconciling.hasError())
            kRootLog.fine("local root pin reconcile for " + name +
                          " failed: " + log::describeException(reconciling.error()));
    });
}

// The captured pointer keeps the cache alive until the fetch ends, even if its owner lets go. The
// cache must therefore be owned by a shared_ptr, or shared_from_this throws.
async::Future<bool> MlsRootKeyCache::prime(std::string subject) {
    auto self = shared_from_this();
    return inFlight_.run(subject, [self, subject] { return fetch(self, subject); });
}

// Exceptions raised inside the try block are caught, logged and turned into false, so those
// waiting on the shared fetch need only test the result.
async::Future<bool> MlsRootKeyCache::fetch(std::shared_ptr<MlsRootKeyCache> self,
                                           std::string subject) {
    const std::string name = shown(subject);
    std::exception_ptr failure;
    try {
        std::optional<std::string> url;
        // For a person subject the id is needed twice: without it no tag is looked up, and the
        // answer is later checked against it.
        const auto personId = personIdOfSubject(subject);
        if (isPersonSubject(subject)) {
            std::optional<std::string> tag;
            if (personId) {
                auto reading = self->tags_->tagFor(subject);
                tag = co_await reading;
            }
            // Without a tag the person's URL cannot be built, so no request is made.
            if (!tag) {
                kRootLog.fine("no contact tag for a person subject; leaf stays unknown");
                co_return false;
            }
            url = self->personUrl_(velmarinOfSubject(subject), *tag);
        } else {
            url = self->rootKeyUrlFor_(subject);
        }
        if (!url) {
            kRootLog.fine("root-key fetch for " + name + ": not a host name; not asked");
            co_return false;
        }
        // Root keys are asked for without a bearer token, also when the subject is one of the
        // account's own.
        auto getting = self->http_->get(LookupRequest{*url, std::nullopt});
        const LookupResponse response = co_await getting;
        // Only a 200 is read as a key. Other statuses leave an existing entry as it was.
        if (response.status != 200) {
            kRootLog.fine("root-key fetch for " + name + ": HTTP " +
                          std::to_string(response.status));
            co_return false;
        }
        const auto answer = readRootKeyAnswer(response.body, personId);
        if (answer.kind == RootKeyAnswer::Kind::otherPerson) {
            kRootLog.warning("person root-key fetch answered for another person");
            co_return false;
        }
        if (answer.kind == RootKeyAnswer::Kind::wrongLength) {
            kRootLog.warning("root-key fetch for " + name + ": wrong key length");
            co_return false;
        }
        // The pin store decides before anything is cached. If A is pinned, the host answers B and
        // the change is rejected, then A is what goes into the entry, and the result is still true
        // because a usable key was obtained.
        auto observing = self->pins_->observe(
            subject, std::vector<uint8_t>(answer.key.begin(), answer.key.end()));
        const RootPinOutcome outcome = co_await observing;
        // A rejected change keeps the engine checking against the pinned
        // root, so leaves under the new one are refused.
        const RootKey kept = std::holds_alternative<RootPinAccepted>(outcome)
                                 ? std::get<RootPinAccepted>(outcome).key
                                 : std::get<RootPinRejected>(outcome).change.pinned;
        // Marked as not pinned, so even a key taken from the pin store is fetched again after
        // kFreshFor.
        self->entries_[subject] = Entry{kept, self->clock_->now(), false};
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    kRootLog.fine("root-key fetch for " + name + " failed: " + log::describeException(failure));
    co_return false;
}

async::Future<bool> MlsRootKeyCache::settleMisses() {
    if (misses_.empty()) co_return false;
    // The map is emptied before the first wait. Misses that arrive while this coroutine is
    // suspended go into the fresh map for the next call and do not disturb the loop.
    auto misses = std::exchange(misses_, {});
    bool any = false;
    for (auto& [subject, fetching] : misses) {
        // The wait stands in a statement of its own so that an earlier success cannot
        // short-circuit it: all fetches taken over are finished on return.
        const bool got = co_await fetching;
        any = any || got;
    }
    co_return any;
}

// Closes the client only; entries already in memory can still be answered.
void MlsRootKeyCache::dispose() {
    http_->close();
}

// ---- Revocations ------------------------------------------------------------------

size_t RevocationMemberHash::operator()(const RevocationMember& m) const {
    std::hash<std::string> h;
    size_t seed = h(m.velmarin);
    // A missing person id is hashed as "\x1F" in place of an empty string. Clashes cost only
    // speed, since equality compares the members themselves. The shifts make the result depend on
    // the order of the fields, and unsigned overflow wraps.
    seed ^= h(m.personId.value_or("\x1F")) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= h(m.deviceId) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

MlsRevocationCache::MlsRevocationCache(std::set<std::string> ownVelmarins, OwnRoute ownRoute,
                                       std::string bearer, std::shared_ptr<LookupClient> http,
                                       Options options)
    : ownRoute_(std::move(ownRoute)),
      peerRoute_(options.peerRoute ? std::move(options.peerRoute)
                                   : PeerRoute(&MlsRevocationCache::peerRoute)),
      bearer_(std::move(bearer)),
      http_(std::move(http)),
      clock_(options.clock ? std::move(options.clock) : async::Clock::system()) {
    // Own addresses are stored in lower case because isOwn lowers its argument before searching;
    // without this "A.example" would never match.
    for (const auto& v : ownVelmarins)
        own_.insert(lower(v));
}

bool MlsRevocationCache::isOwn(const std::string& velmarin) const {
    const std::string v = lower(velmarin);
    return v == "self.local" || own_.count(v) != 0;
}

// Own addresses and "self.local" all collapse to the empty velmarin, so a device reached under
// different own names shares one cache entry. With "A.example" as own address, subject "a.example"
// and device "d1" give an empty velmarin and "d1". No subject at all also means an own member.
RevocationMember MlsRevocationCache::memberOf(const std::optional<std::string>& subject,
                                              const std::string& deviceId) const {
    if (!subject) return RevocationMember{"", std::nullopt, deviceId};
    const std::string velmarin = velmarinOfSubject(*subject);
    RevocationMember m;
    m.velmarin = isOwn(velmarin) ? std::string() : lower(velmarin);
    if (isPersonSubject(*subject)) {
        // The person id is the part after the first separator and keeps its case, unlike the
        // velmarin.
        m.personId = subject->substr(subject->find(kUnitSeparator) + 1);
    }
    m.deviceId = deviceId;
    return m;
}

// Gives true or none, never false, so callers may test it as a plain condition. An answer 59
// seconds old still holds; at 60 it does not.
std::optional<bool> MlsRevocationCache::freshActive(const RevocationMember& member) const {
    auto it = active_.find(member);
    if (it != active_.end() && clock_->now() - it->second < kActiveFor) return true;
    return std::nullopt;
}

std::optional<bool> MlsRevocationCache::lookupSync(const std::string& subject,
                                                   const std::string& deviceId) {
    const RevocationMember member = memberOf(subject, deviceId);
    if (freshActive(member)) return true;
    // What is left here is missing or expired, so erasing keeps old active answers from piling up.
    active_.erase(member);
    std::optional<bool> answer;
    // A known revocation is reported at once but also fetched again, which lets a member that has
    // become active return.
    if (revoked_.count(member) != 0) answer = false;
    // The answer given now is kept beside the fetch, so settleMisses can tell whether the outcome
    // differs from it.
    misses_[member] = Miss{answer, prime(member)};
    return answer;
}

// Records no miss, as the caller waits for the result itself. A member known as revoked is not
// answered from memory but asked about again.
async::Future<std::optional<bool>> MlsRevocationCache::status(std::string deviceId,
                                                              std::optional<std::string> subject) {
    const RevocationMember member = memberOf(subject, deviceId);
    if (freshActive(member)) return async::Future<std::optional<bool>>::ready(true);
    return prime(member);
}

async::Future<std::optional<bool>> MlsRevocationCache::prime(const RevocationMember& member) {
    auto self = shared_from_this();
    return inFlight_.run(member, [self, member] { return fetch(self, member); });
}

// Ends in one of three states: active with a time stamp, revoked, or unknown and held in neither
// collection. Failures inside the try block count as unknown, never as active.
async::Future<std::optional<bool>> MlsRevocationCache::fetch(
    std::shared_ptr<MlsRevocationCache> self, RevocationMember member) {
    const bool own = member.velmarin.empty();
    std::string who = shown(member.deviceId);
    // The log says only that a person is meant and leaves the id out.
    if (member.personId) who += " (a person)";
    const std::string where = own ? "own operator" : shown(member.velmarin);
    std::optional<bool> answer;
    std::exception_ptr failure;
    try {
        auto url = own ? self->ownRoute_(member.deviceId)
                       : self->peerRoute_(member.velmarin, member.deviceId);
        // Thrown inside the try block so that a refused address takes the same path as a transport
        // failure: logged and unknown.
        if (!url) throw std::invalid_argument("not a host name or device id");
        LookupRequest request{*url, std::nullopt};
        // The token is added only on the own route; a peer's host is asked without it.
        if (own) request.bearer = self->bearer_;
        auto getting = self->http_->get(std::move(request));
        const LookupResponse response = co_await getting;
        // The status is passed along with the body, so the reader, not this function, decides what
        // a status other than 200 means.
        answer = readRevocationAnswer(member.deviceId, response.status, response.body);
        if (!answer)
            kRevocationLog.info("revocation of " + who + " at " + where + ": HTTP " +
                                std::to_string(response.status) + "; refusing");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        kRevocationLog.info("revocation of " + who + " at " + where + ": " +
                            log::describeException(failure) + "; refusing");
    // Comparing the optional with a bool keeps three cases apart: none equals neither true nor
    // false and falls through to the end.
    if (answer == true) {
        self->revoked_.erase(member);
        self->active_[member] = self->clock_->now();
        co_return true;
    }
    // Also done when the answer is unknown, so a failed check cannot leave an earlier active entry
    // in use.
    self->active_.erase(member);
    if (answer == false) {
        kRevocationLog.warning("member " + who + " is revoked; refusing its leaf");
        self->revoked_.insert(member);
        co_return false;
    }
    self->revoked_.erase(member);
    co_return std::nullopt;
}

async::Future<bool> MlsRevocationCache::settleMisses() {
    if (misses_.empty()) co_return false;
    auto misses = std::exchange(misses_, {});
    bool changed = false;
    for (auto& [member, miss] : misses) {
        const std::optional<bool> got = co_await miss.fetch;
        // Given none and got false counts as a change; given false and got false does not. An
        // unknown result never counts, because asking again would bring nothing new.
        if (got && got != miss.given) changed = true;
    }
    co_return changed;
}

void MlsRevocationCache::dispose() {
    http_->close();
}

namespace {

// "<base path>/v1/mls/members/<device id>/revocation" on `base`; none for a
// device id that cannot be a path segment.
std::optional<std::string> revocationUrl(const net::Url& base, const std::string& prefix,
                                         const std::string& deviceId) {
    // The id call throws for a device id that cannot be one path segment; that becomes none here,
    // and fetch then reports the member as unknown.
    try {
        net::Path path(prefix + "/v1");
        path.add("mls").add("members").id(deviceId).add("revocation");
        return base.withRawPath(path.text());
    } catch (const net::InvalidPathSegment&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> MlsRevocationCache::peerRoute(const std::string& velmarin,
                                                         const std::string& deviceId) {
    if (!isVelmarinHost(velmarin)) return std::nullopt;
    auto base = net::Url::parse("https://" + velmarin);
    if (!base) return std::nullopt;
    return revocationUrl(*base, "", deviceId);
}

MlsRevocationCache::OwnRoute MlsRevocationCache::routeOn(const std::string& baseUrl) {
    auto base = net::Url::parse(baseUrl);
    // An unusable base still yields a callable route. It returns none for each device, so own
    // members come out as unknown and construction does not fail.
    if (!base) return [](const std::string&) { return std::optional<std::string>(); };
    // The base's own non-empty path segments, as they are written.
    std::string prefix;
    const std::string& path = base->path();
    // Rebuilds the path without empty segments: "/api//x/" becomes "/api/x" and "/" becomes "".
    // The prefix thus never ends in a slash and "/v1" can be appended directly.
    for (size_t at = 0; at < path.size();) {
        const auto next = path.find('/', at);
        // The last segment may have no slash after it; it then runs to the end, and the next start
        // lies past the size, which ends the loop.
        const auto end = next == std::string::npos ? path.size() : next;
        if (end > at) prefix += "/" + path.substr(at, end - at);
        at = end + 1;
    }
    // Base and prefix are captured by value, as the route is kept and called long after this
    // function has returned.
    return [base = *base, prefix](const std::string& deviceId) {
        return revocationUrl(base, prefix, deviceId);
    };
}

// ---- Retries and pre-fetching on a session ----------------------------------------------

async::Future<bool> MlsSession::settleLookups() {
    auto self = shared_from_this();
    // Both caches are settled in full before the results are combined, so news about roots does
    // not skip the wait for revocations.
    auto roots = self->rootKeys_->settleMisses();
    const bool rootNews = co_await roots;
    bool revocationNews = false;
    if (self->revocations_) {
        auto revocations = self->revocations_->settleMisses();
        revocationNews = co_await revocations;
    }
    co_return rootNews || revocationNews;
}

// Fills the caches ahead of an operation on the group; the answers themselves are dropped here.
// Without a revocation cache it does nothing, not even for roots.
async::Future<void> MlsSession::learnLeaves(Bytes groupId) {
    auto self = shared_from_this();
    if (!self->revocations_) co_return;
    std::vector<LeafSubject> leaves;
    try {
        leaves = readRosterSubjects(self->groupRosterJson(groupId));
    } catch (const std::exception&) {
        // If the roster cannot be read, a partly filled list is discarded and the subjects are
        // taken from the members' own identities.
        leaves.clear();
        for (const auto& member : self->groupMembers(groupId)) {
            auto id = ffi::MlsMemberIdentity::parse(member);
            leaves.push_back({id.velmarin, id.deviceId});
        }
    }
    for (const auto& leaf : leaves) {
        // The look-up itself starts the fetch, and settling waits for it. Settling also waits for
        // root misses left by earlier questions, not just for this leaf.
        if (!self->rootKeys_->lookupSync(leaf.subject)) {
            auto settling = self->rootKeys_->settleMisses();
            co_await settling;
        }
        // A leaf without a device id has nothing to ask a revocation about; only its root is
        // learned.
        if (leaf.deviceId) {
            auto asking = self->revocations_->status(*leaf.deviceId, leaf.subject);
            co_await asking;
        }
    }
}

// Returns one verdict for each package, in the order given, refused ones included, so callers must
// look at the refusal before using a package.
async::Future<std::vector<PackageVerdict>> MlsSession::learnPackages(
    std::vector<Bytes> keyPackages) {
    auto self = shared_from_this();
    std::vector<PackageVerdict> verdicts;
    for (auto& package : keyPackages) {
        PackageVerdict verdict{package, KeyPackageIdentity::parse(package), std::nullopt};
        // Without a revocation cache no check is made: the verdict carries the parsed identity, if
        // there is one, and no refusal.
        if (!self->revocations_) {
            verdicts.push_back(std::move(verdict));
            continue;
        }
        if (!verdict.identity) {
            verdict.refusal = PackageRefusal::unreadable;
            verdicts.push_back(std::move(verdict));
            continue;
        }
        // Refers into the verdict, so the verdict may be moved only after the last use of the id.
        const KeyPackageIdentity& id = *verdict.identity;
        auto root = self->rootKeys_->lookupSync(id.velmarin);
        if (!root) {
            // Joins the fetch that the look-up above has just started and waits for it. The second
            // look-up then reads the cached key, which is the pinned one if the pin store rejected
            // a change.
            auto priming = self->rootKeys_->prime(id.velmarin);
            co_await priming;
            root = self->rootKeys_->lookupSync(id.velmarin);
        }
        // The order matters: without a held root there is nothing to compare with, and the device
        // is asked about only once the root has passed. A package that carries no root key skips
        // the comparison, and one without a device id skips the revocation question.
        if (!root) {
            verdict.refusal = PackageRefusal::rootUnavailable;
        } else if (id.rootPublicKey && *id.rootPublicKey != *root) {
            verdict.refusal = PackageRefusal::rootMismatch;
        } else if (id.deviceId) {
            auto asking = self->revocations_->status(*id.deviceId, id.velmarin);
            const std::optional<bool> active = co_await asking;
            // None is tested before the value is read, since dereferencing an empty optional is
            // undefined. It also keeps "could not be found out" apart from "revoked" in the
            // verdict.
            if (!active) {
                verdict.refusal = PackageRefusal::revocationUnavailable;
            } else if (!*active) {
                verdict.refusal = PackageRefusal::revoked;
            }
        }
        verdicts.push_back(std::move(verdict));
    }
    co_return verdicts;
}

// The texts are string literals, so the returned view stays valid. There is no default case, which
// lets compilers warn when a new refusal lacks a text; a value outside the enumerators gives an
// empty view.
std::string_view reasonOf(PackageRefusal refusal) {
    switch (refusal) {
        case PackageRefusal::unreadable:
            return "its credential could not be read";
        case PackageRefusal::rootUnavailable:
            return "the root of its velmarin is unavailable";
        case PackageRefusal::rootMismatch:
            return "its root is not the one held for its velmarin";
        case PackageRefusal::revoked:
            return "its device is revoked";
        case PackageRefusal::revocationUnavailable:
            return "its revocation state is unavailable";
    }
    return "";
}

}  // namespace velmarin::crypto

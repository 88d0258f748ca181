/*
 * Enrolls this device with an operator host, or takes over a session whose token was already
 * minted. Enrolling loads or makes the root key, has it sign a delegation for a fresh session key,
 * sends both public keys and then keeps or removes the stored root according to the outcome.
 * Adopting makes no keys: it compares the published root with a pin, if one is given, and builds
 * the session from the host's enrollment list. The work runs in free coroutines that share State
 * by pointer, so they do not depend on the EnrollmentApi object. Failures of the host exchange
 * reach the caller as EnrollFailure, while keyring errors pass through unchanged.
 */
#include "app/data/api/enrollment_api.h"

#include <cxxabi.h>
#include <gio/gio.h>

#include <cstdlib>
#include <typeinfo>

#include "crypto_core/ed25519.h"
#include "toolkit/async/gio.h"
#include "toolkit/json/date_time.h"
#include "toolkit/log/logger.h"

namespace velmarin::data {

using crypto::Ed25519KeyPair;
using crypto::RootKeyStore;
using jsonkit::Value;

namespace {

const log::Logger kLog("velmarin.enrollment");
// Used in both the signed delegation and the request body, so the two name the same role.
constexpr const char* kRole = "human_held";

// The domain is compared along with the code because GLib error codes are numbered per domain. An
// unknown host name gets its own failure; other resolver errors fall through to the general one.
EnrollFailure transportFailure(const std::string& host, GQuark domain, int code,
                               const std::string& message) {
    if (domain == G_RESOLVER_ERROR && code == G_RESOLVER_ERROR_NOT_FOUND) {
        return EnrollResolveFailed{host, message};
    }
    if (domain == G_TLS_ERROR)
        return EnrollTransportFailure{host, "TLS handshake failed: " + message};
    return EnrollTransportFailure{host, message};
}

// The class name of an error, without its namespaces.
std::string typeNameOf(const std::exception_ptr& error) {
    // An exception_ptr cannot be inspected directly, so the error is thrown again to reach its
    // type.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // typeid on a reference to a polymorphic class gives the type actually thrown, not
        // std::exception.
        const char* mangled = typeid(e).name();
        int status = 0;
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        // The name is copied before the buffer from __cxa_demangle is freed. If demangling fails
        // the mangled name is used, and free accepts the null pointer.
        std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
        std::free(demangled);
        // Everything up to the last "::" goes, so "velmarin::async::GioError" becomes "GioError".
        const auto colon = name.rfind("::");
        return colon == std::string::npos ? name : name.substr(colon + 2);
    } catch (...) {
        return "unknown error";
    }
}

// Log lines keep outside text on one line.
std::string printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        // As a signed char, a byte from 0x80 up would be negative and be dropped; the cast keeps
        // UTF-8 text whole. Control characters vanish without a replacement, so "a", newline, "b"
        // becomes "ab".
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) out += c;
    }
    return out;
}

// Times come from the client's own clock, so a clock passed in the options governs issued_at and
// createdAt alike.
models::DateTime nowUtc(const async::Clock& clock) {
    return models::DateTime::fromSystemTime(clock.now());
}

}  // namespace

// Sorts an error into a failure the caller can show. An EnrollFailure comes back as it is, so an
// error already classified keeps its kind. The first matching handler wins, which is why
// std::exception stands after the specific types.
EnrollFailure EnrollFailure::from(const std::exception_ptr& error, std::string_view hostUrl) {
    const std::string host = failureHostOf(hostUrl);
    // Rethrowing a null exception_ptr is undefined, so it is handled before the try.
    if (!error) return EnrollTransportFailure{host, "unknown error"};
    try {
        std::rethrow_exception(error);
    } catch (const EnrollFailure& f) {
        return f;
    } catch (const ChatApiException& e) {
        return EnrollRejected{e.status(), e.code(), e.message()};
    } catch (const net::HttpError& e) {
        return transportFailure(host, e.domain(), e.code(), e.what());
    } catch (const async::GioError& e) {
        return transportFailure(host, e.domain(), e.code(), e.what());
    } catch (const jsonkit::FormatError& e) {
        return EnrollMalformedResponse{e.what()};
    } catch (const jsonkit::TypeError& e) {
        return EnrollMalformedResponse{e.what()};
    } catch (const std::exception& e) {
        return EnrollTransportFailure{host, e.what()};
    } catch (...) {
        return EnrollTransportFailure{host, "unknown error"};
    }
}

// What a running operation needs, owned jointly by the api object and each coroutine in progress.
struct EnrollmentApi::State {
    std::shared_ptr<async::Clock> clock;
    net::HttpSession http;
    RootKeyStore roots;
    crypto::EnrollmentIdentityStore identities;

    // Members are initialised in the order of their declaration, so clock must stay first: http
    // and roots are built from it. Without a store in the options, both key stores use the
    // keyring.
    explicit State(Options o)
        : clock(o.clock ? o.clock : async::Clock::system()),
          http(clock),
          roots(o.store ? o.store : keyringKeyValueStore(), clock),
          identities(o.store ? o.store : keyringKeyValueStore()) {}
};

namespace {

using State = EnrollmentApi::State;

// One enrollment's fixed facts, for its requests and its log lines.
struct Attempt {
    std::string velmarin;
    std::string host;
    std::string credentialName;  // "hub_token" or "pairing_code"
    std::string profile;
    std::optional<std::string> personId;
    bool pairingCode = false;

    // The credential appears by name, since its value is not part of Attempt. Text from outside
    // goes through printable first, so it cannot start a log line of its own.
    void log(const std::string& message, const std::string& detail = {}) const {
        std::string line = message + ": operator=" + printable(host) +
                           " velmarin=" + printable(velmarin) + " credential=" + credentialName +
                           " profile=" + printable(profile);
        if (!detail.empty()) line += " — " + printable(detail);
        kLog.info(std::move(line));
    }
};

// The custody is the one last asked for; runEnroll falls back on it when the answer names none.
struct Accepted {
    EnrollAnswer answer;
    std::string custody;
};

net::HttpRequest enrollRequest(const net::Url& hostUrl, const Value& body) {
    net::HttpRequest r;
    r.method = net::Method::POST;
    r.url = hostUrl.with(net::Path("/v1/endpoints/enrollments"));
    r.body = net::RequestBody::json(body);
    return r;
}

// Posts the body; a call that fails without an answer becomes a classified
// failure.
async::Future<net::HttpResponse> postOnce(std::shared_ptr<State> s, net::Url hostUrl, Value body,
                                          Attempt attempt) {
    // An answer with an error status is returned like any other and judged by exchange. What ends
    // up here is a call that threw.
    std::exception_ptr failure;
    try {
        auto sending = s->http.send(enrollRequest(hostUrl, body));
        net::HttpResponse answer = co_await sending;
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    EnrollFailure classified = EnrollFailure::from(failure, hostUrl.toString());
    attempt.log("enroll failed: " + std::string(classified.kind()), classified.what());
    throw classified;
}

// The exchange with the host, up to an accepted answer.
async::Future<Accepted> exchange(std::shared_ptr<State> s, net::Url hostUrl, Value body,
                                 Attempt attempt) {
    // Must match the key_custody that runEnroll put into the body for the first try.
    std::string custody = models::kClientHeld;
    attempt.log("enroll attempt");
    auto first = postOnce(s, hostUrl, body, attempt);
    net::HttpResponse answer = co_await first;

    // A pairing code without a person id may turn out to be for an operator-held enrollment, which
    // shows as this 422. The request is then sent once more; if that answer is the same 422, it
    // ends as a rejection below.
    if (answer.status == 422 && !attempt.personId && attempt.pairingCode &&
        decodeEnrollError(answer.status, answer.body).code == "pairing_code_constraint_mismatch") {
        attempt.log("enroll retried as operator-held");
        custody = models::kOperatorHeld;
        // Just this member changes. The delegation can be sent again as signed, because custody is
        // not among its members.
        body["key_custody"] = custody;
        auto second = postOnce(s, hostUrl, body, attempt);
        answer = co_await second;
    }

    if (answer.status == 201) {
        // The reader's two error types share one outcome, so the message is carried out of the
        // handlers to a single log line and throw.
        std::optional<std::string> unreadable;
        try {
            co_return Accepted{readEnrollAnswer(answer.body), custody};
        } catch (const jsonkit::FormatError& e) {
            unreadable = e.what();
        } catch (const jsonkit::TypeError& e) {
            unreadable = e.what();
        }
        attempt.log("enroll failed: malformed_response", *unreadable);
        throw EnrollFailure(EnrollMalformedResponse{*unreadable});
    }

    const ErrorBody error = decodeEnrollError(answer.status, answer.body);
    attempt.log("enroll rejected", std::to_string(answer.status) + " " + error.code);
    // Status and code must both match. The same code under another status is reported as an
    // ordinary rejection.
    if (answer.status == 409 && error.code == "root_key_mismatch") {
        throw EnrollFailure(EnrollRootKeyMismatch{attempt.velmarin});
    }
    throw EnrollFailure(EnrollRejected{answer.status, error.code, error.message});
}

// The record the root signs: it ties the session key to this device, name and role. person_id is
// left out entirely when the credential names no person.
Value delegationMembers(const Attempt& attempt, const std::string& deviceId,
                        const std::string& deviceLabel, const crypto::Ed25519Public& sessionKey,
                        const async::Clock& clock) {
    Value members = Value::object();
    members["velmarin"] = attempt.velmarin;
    members["device_id"] = deviceId;
    members["device_label"] = deviceLabel;
    members["device_session_public_key"] = RootKeyStore::b64url(sessionKey);
    members["issued_at"] = nowUtc(clock).toIso8601();
    if (attempt.personId) members["person_id"] = *attempt.personId;
    members["role"] = kRole;
    return members;
}

// Removes a root this enrollment stored before the host took it.
async::Future<void> forgetNewRoot(std::shared_ptr<State> s, Attempt attempt) {
    // A failed removal is logged and goes no further. The caller is often about to rethrow the
    // enrollment's own failure, which must not be replaced by this one.
    std::exception_ptr failure;
    try {
        if (attempt.personId) {
            auto removing = s->roots.destroyPerson(attempt.velmarin, *attempt.personId);
            co_await removing;
        } else {
            auto removing = s->roots.destroy(attempt.velmarin);
            co_await removing;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) kLog.warning("new root not removed: " + typeNameOf(failure));
}

// The order matters: keys and signature first, then the new root into the store, then the request,
// and last the clean-up that depends on the answer. A failure before the request leaves the host
// untouched.
async::Future<models::Session> runEnroll(std::shared_ptr<State> s, std::string velmarin,
                                         EnrollCredential credential, std::string deviceLabel,
                                         net::Url hostUrl) {
    Attempt attempt;
    attempt.velmarin = velmarin;
    attempt.host = failureHostOf(hostUrl.toString());
    Value body = Value::object();
    // The body's member name and the value for it, so that the body can be filled in one place for
    // both credentials.
    std::pair<const char*, std::string> secret;
    // A pairing code brings its own transport profile and perhaps a person id; a hub token has the
    // fixed profile "hub" and no person.
    if (const auto* code = std::get_if<PairingCodeCredential>(&credential)) {
        attempt.credentialName = "pairing_code";
        attempt.profile = code->transportProfile;
        attempt.personId = code->personId;
        attempt.pairingCode = true;
        secret = {"pairing_code", code->code};
    } else {
        attempt.credentialName = "hub_token";
        attempt.profile = "hub";
        secret = {"hub_token", std::get<HubTokenCredential>(credential).token};
    }

    std::optional<Ed25519KeyPair> root;
    // A person's root is stored apart from the velmarin's own, so the same choice between the two
    // returns when storing and removing.
    if (attempt.personId) {
        auto loading = s->roots.loadPerson(velmarin, *attempt.personId);
        root = co_await loading;
    } else {
        auto loading = s->roots.load(velmarin);
        root = co_await loading;
    }
    // Remembers whether the root is new. An existing root may serve other enrollments and must
    // survive a failure of this one, so the failure path removes the root just when this is true.
    const bool created = !root;
    if (created) root = crypto::ed25519Generate();
    // The session key is made anew for each enrollment, even when the root is an old one.
    std::optional<Ed25519KeyPair> sessionKey = crypto::ed25519Generate();
    if (!root || !sessionKey) throw std::runtime_error("could not generate an Ed25519 key");

    auto idGetting = s->roots.ensureDeviceId(velmarin);
    const std::string deviceId = co_await idGetting;
    auto delegation = RootKeyStore::signRecord(
        delegationMembers(attempt, deviceId, deviceLabel, sessionKey->publicKey, *s->clock),
        root->seed);
    // Still before anything is stored, so a root that cannot sign leaves no trace of a new key.
    if (!delegation) throw std::runtime_error("the root could not sign");

    // A new root is kept before the host learns it, so a keyring that
    // refuses it stops the enrollment with nothing sent.
    if (created && attempt.personId) {
        // At this stage the person's root is kept as a seed under its name; persistPerson follows
        // when the host has accepted it.
        auto keeping = s->roots.persistSeed(
            RootKeyStore::personRootName(velmarin, *attempt.personId), root->seed);
        co_await keeping;
    } else if (created) {
        auto keeping = s->roots.persist(velmarin, *root);
        co_await keeping;
    }

    // The velmarin, role, label and session key repeat what the delegation signed, taken from the
    // same values, so the body and the signed record agree.
    body["velmarin"] = velmarin;
    body["role"] = kRole;
    body["key_custody"] = models::kClientHeld;
    body["device_label"] = deviceLabel;
    body["device_session_public_key"] = RootKeyStore::b64url(sessionKey->publicKey);
    body["velmarin_root_public_key"] = RootKeyStore::b64url(root->publicKey);
    body["delegation"] = std::move(*delegation);
    body["transport_profile"] = attempt.profile;
    // Adds the one credential: "pairing_code" or "hub_token", not both.
    body[secret.first] = secret.second;

    // C++ does not allow co_await inside a catch handler, so the failure is held here and the new
    // root removed after the block.
    std::exception_ptr failure;
    std::optional<Accepted> accepted;
    try {
        auto exchanging = exchange(s, hostUrl, std::move(body), attempt);
        accepted = co_await exchanging;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (created) {
            auto forgetting = forgetNewRoot(s, attempt);
            co_await forgetting;
        }
        // Rethrown as caught, so the caller sees the classified failure from the exchange.
        std::rethrow_exception(failure);
    }

    // A reference into accepted, which lives in this coroutine until the end.
    const EnrollAnswer& answer = accepted->answer;
    // The session takes its custody from the answer; so does the new root.
    const std::string custody = answer.keyCustody.value_or(accepted->custody);
    // A person's root is written here whether it was loaded or new, and whatever the custody. The
    // branch below therefore concerns a new root without a person id; an older root stays even if
    // the answer says operator-held.
    if (attempt.personId) {
        auto keeping = s->roots.persistPerson(velmarin, *attempt.personId, *root);
        co_await keeping;
    } else if (created && custody == models::kOperatorHeld) {
        // The host keeps an operator-held root; this device does not.
        auto forgetting = forgetNewRoot(s, attempt);
        co_await forgetting;
    }

    // The host has already accepted the enrollment, so a store that refuses the session key's seed
    // costs a warning and not the session.
    std::exception_ptr notKept;
    try {
        auto writing = s->identities.write(answer.enrollmentId, sessionKey->seed);
        co_await writing;
    } catch (...) {
        notKept = std::current_exception();
    }
    if (notKept) kLog.warning("enrollment identity not kept: " + typeNameOf(notKept));

    attempt.log("enroll succeeded", "enrollment_id=" + answer.enrollmentId);
    models::Session session;
    session.enrollmentId = answer.enrollmentId;
    session.velmarin = velmarin;
    session.token = answer.token;
    session.operatorBaseUrl = hostUrl.toString();
    session.deviceLabel = deviceLabel;
    // The session shows local time, while the delegation's issued_at went out in UTC.
    session.createdAt = nowUtc(*s->clock).toLocal();
    session.keyCustody = custody;
    session.account = models::UnknownAccount{};
    co_return session;
}

// Gives the host's published root key or none. Errors of the network, a status other than 200 and
// an unreadable body all end as none, so the caller cannot tell them apart.
async::Future<std::optional<std::array<uint8_t, 32>>> fetchRoot(std::shared_ptr<State> s,
                                                                net::Url hostUrl,
                                                                std::string velmarin) {
    try {
        net::HttpRequest r;
        r.url =
            hostUrl.with(net::Path("/v1/endpoints/velmarins").component(velmarin).add("root-key"));
        auto sending = s->http.send(std::move(r));
        const net::HttpResponse answer = co_await sending;
        if (answer.status != 200) co_return std::nullopt;
        co_return readPublishedRootKey(answer.body);
    } catch (...) {
    }
    co_return std::nullopt;
}

// Builds a session around a token that already exists. The pin comes first, then the list of
// enrollments read with that token, whose newest entry supplies the id, label and custody.
async::Future<models::Session> runAdopt(std::shared_ptr<State> s, std::string velmarin,
                                        net::Url hostUrl,
                                        std::optional<std::array<uint8_t, 32>> rootPin,
                                        std::string mintedToken) {
    const std::string host = failureHostOf(hostUrl.toString());
    if (rootPin) {
        auto fetching = fetchRoot(s, hostUrl, velmarin);
        const auto published = co_await fetching;
        // Runs before the request that carries the token: when the published key differs from the
        // pin, the token is not sent and no pin is stored.
        if (published && !crypto::constantTimeEqual(*published, *rootPin)) {
            kLog.warning("root pin mismatch for " + printable(velmarin) + " on " + printable(host) +
                         " — refusing adoption");
            throw EnrollFailure(EnrollRootPinMismatch{velmarin});
        }
        auto pinning =
            s->roots.persistPin(velmarin, std::vector<uint8_t>(rootPin->begin(), rootPin->end()));
        co_await pinning;
    }

    std::exception_ptr failure;
    net::HttpResponse answer;
    try {
        net::HttpRequest r;
        r.url = hostUrl.with(net::Path("/v1/endpoints/enrollments"));
        r.header("Authorization", "Bearer " + mintedToken);
        auto sending = s->http.send(std::move(r));
        answer = co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    // Outside the handler, so the stored error is classified once, with the host named in the
    // failure.
    if (failure) throw EnrollFailure::from(failure, hostUrl.toString());

    if (answer.status != 200) {
        const ErrorBody error = decodeEnrollError(answer.status, answer.body);
        throw EnrollFailure(EnrollRejected{answer.status, error.code, error.message});
    }
    ListedEnrollment newest;
    // Unreadable JSON and members of the wrong type both count as a malformed response, as they do
    // for enrolling.
    try {
        newest = readNewestEnrollment(answer.body);
    } catch (const jsonkit::FormatError& e) {
        throw EnrollFailure(EnrollMalformedResponse{e.what()});
    } catch (const jsonkit::TypeError& e) {
        throw EnrollFailure(EnrollMalformedResponse{e.what()});
    }
    models::Session session;
    session.enrollmentId = newest.id;
    session.velmarin = velmarin;
    // The token passed in becomes the session's token; the list supplies none.
    session.token = mintedToken;
    session.operatorBaseUrl = hostUrl.toString();
    // The list entry may lack a label or a custody. The session then says "My device" and
    // client-held.
    session.deviceLabel = newest.deviceLabel.value_or("My device");
    session.createdAt = nowUtc(*s->clock).toLocal();
    session.keyCustody = newest.keyCustody.value_or(models::kClientHeld);
    session.account = models::UnknownAccount{};
    co_return session;
}

}  // namespace

EnrollmentApi::EnrollmentApi() : EnrollmentApi(Options{}) {}

EnrollmentApi::EnrollmentApi(Options options)
    : state_(std::make_shared<State>(std::move(options))) {}

// Closes the HTTP session, while the State itself lasts until the last running coroutine lets go
// of it.
EnrollmentApi::~EnrollmentApi() {
    close();
}

// May run twice, once by the caller and again from the destructor, so closing the session has to
// bear repetition.
void EnrollmentApi::close() {
    state_->http.close();
}

async::Future<models::Session> EnrollmentApi::enroll(std::string velmarin,
                                                     EnrollCredential credential,
                                                     std::string deviceLabel, net::Url hostUrl) {
    // This is a plain function: the coroutine gets its own copy of the state pointer and the moved
    // arguments, and so uses nothing of this object once started.
    return runEnroll(state_, std::move(velmarin), std::move(credential), std::move(deviceLabel),
                     std::move(hostUrl));
}

async::Future<models::Session> EnrollmentApi::adoptMintedSession(
    std::string velmarin, net::Url hostUrl, std::optional<std::array<uint8_t, 32>> rootPin,
    std::string mintedToken) {
    // The pin is an optional array of 32 bytes and is passed by value, so the coroutine has its
    // own copy too.
    return runAdopt(state_, std::move(velmarin), std::move(hostUrl), rootPin,
                    std::move(mintedToken));
}

async::Future<std::optional<std::array<uint8_t, 32>>> EnrollmentApi::fetchPublishedRoot(
    net::Url hostUrl, std::string velmarin) {
    // The same lookup that adoption uses for its pin check, offered on its own; none stands for
    // every kind of failure.
    return fetchRoot(state_, std::move(hostUrl), std::move(velmarin));
}

}  // namespace velmarin::data

/*
 * Simulates the endpoint service on the loopback host: enrollment of devices, recovery of a root
 * key, requests by new devices to join, and sealed transfers between devices. The handlers share
 * one EndpointsFake, which a test can fill or inspect, and the published root keys in MlsFake. An
 * enrollment issues a token, and sessionOf() later turns that token back into the caller's
 * enrollment for routes that need a session. Expiry follows the host's clock and is worked out
 * when a request comes in, so no timer is involved.
 */
#include "test_support/loopback_endpoints.h"

#include "loopback_area_kit.h"

#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "json_core/json.h"
#include "toolkit/json/date_time.h"

namespace velmarin::test {

using jsonkit::Value;

namespace {

Reply errorReply(int status, const std::string& code) {
    // Uses the code as the message too. The qualification is needed because this two-argument
    // function hides the shared one inside the unnamed namespace.
    return test::errorReply(status, code, code);
}

// The flat shape {"error": "code"}, used by the join routes and by a rejected recovery assertion,
// where the other routes nest an object.
Reply errorString(int status, const std::string& code) {
    Value body = Value::object();
    body["error"] = code;
    return Reply::json(status, body);
}

// Turns an absent string into an empty one, so callers that must tell the two apart use
// tolerantString directly.
std::string text(const Value& o, const char* key) {
    return jsonkit::tolerantString(o, key).value_or("");
}

std::string iso(async::WallTime t) {
    return jsonkit::DateTime::fromSystemTime(t).toIso8601();
}

// Accepts base64url text that decodes to exactly 32 bytes; a key of 31 or 33 bytes is refused like
// undecodable text.
std::optional<std::vector<uint8_t>> key32(const std::string& b64) {
    auto bytes = crypto::base64UrlDecode(b64);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    return bytes;
}

// The delegation is signed by `root` over its members but "signature",
// sorted by name.
bool delegationVerifies(const Value& delegation, const std::vector<uint8_t>& root) {
    if (!delegation.is_object()) return false;
    // Rebuilt without the signature, because a signature cannot cover itself. Verification runs
    // over the sorted output, so the member order and spacing of the request do not matter.
    Value members = Value::object();
    for (auto it = delegation.begin(); it != delegation.end(); ++it) {
        if (it.key() != "signature") members[it.key()] = it.value();
    }
    auto signature = crypto::base64UrlDecode(text(delegation, "signature"));
    // An undecodable signature stops here, before there is anything to verify.
    return signature &&
           crypto::ed25519Verify(root, crypto::asBytes(json::writeSorted(members)), *signature);
}

// Checks the credential, then the delegation, then the root key, and changes state only after the
// refusals are behind it. A pairing code takes precedence when a hub token is sent as well.
// Success stores an enrollment and answers 201 with its id and token.
Reply enroll(EndpointsFake& f, MlsFake& mls, LoopbackHost& host, const HandlerRequest& r) {
    const Value body = bodyOf(r);
    const std::string velmarin = text(body, "velmarin");
    const std::string custody = text(body, "key_custody");
    // Points at the stored code, so that marking it consumed further down changes the fake's own
    // record.
    EndpointsFake::PairingCode* code = nullptr;
    std::string hubToken;
    if (const auto c = jsonkit::tolerantString(body, "pairing_code")) {
        auto it = f.pairingCodes.find(*c);
        if (it == f.pairingCodes.end()) return errorReply(401, "pairing_code_invalid");
        code = &it->second;
        // A consumed code is reported as such before its owner is compared, so a second use gets
        // 410 even from the wrong velmarin.
        if (code->consumed) return errorReply(410, "pairing_code_consumed");
        if (code->velmarin != velmarin) return errorReply(403, "pairing_code_mismatch");
        // Applies only where the code carries a custody; without one the client's choice stands.
        if (code->keyCustody && *code->keyCustody != custody) {
            return errorReply(422, "pairing_code_constraint_mismatch");
        }
    } else if (const auto t = jsonkit::tolerantString(body, "hub_token")) {
        auto owner = f.hubTokenVelmarin(*t);
        if (!owner) return errorReply(401, "hub_token_invalid");
        // Tokens are remembered after a successful enrollment, so one that was used in a refused
        // attempt can be presented again.
        if (f.usedHubTokens.count(*t) != 0) return errorReply(409, "hub_token_replayed");
        if (*owner != velmarin) return errorReply(403, "hub_token_velmarin_mismatch");
        hubToken = *t;
    } else {
        return errorReply(400, "credential_missing");
    }

    const auto root = key32(text(body, "velmarin_root_public_key"));
    const Value* delegation = jsonkit::find(body, "delegation");
    // The key comes from the same request as the delegation, so this shows that the two belong
    // together. Whether the key is the known one is decided below.
    if (!root || delegation == nullptr || !delegationVerifies(*delegation, *root)) {
        return errorReply(400, "delegation_invalid");
    }
    // A delegation that names a person neither has to match the published root nor publishes one.
    const bool personScoped = delegation->contains("person_id");
    if (!personScoped) {
        auto published = mls.roots.find(velmarin);
        // Compares the encoded text, not the decoded bytes, with what was published earlier.
        if (published != mls.roots.end() &&
            published->second != text(body, "velmarin_root_public_key")) {
            return errorReply(409, "root_key_mismatch");
        }
        // The first client_held enrollment publishes the root key, and later ones for that
        // velmarin must bring the same. With other custody and no published root, the enrollment
        // passes and nothing is recorded.
        if (published == mls.roots.end() && custody == "client_held") {
            mls.roots[velmarin] = text(body, "velmarin_root_public_key");
        }
    }
    // Spent only now, so that a refusal above leaves the credential usable for a corrected
    // attempt.
    if (code != nullptr) code->consumed = true;
    if (!hubToken.empty()) f.usedHubTokens.insert(hubToken);

    // One counter serves every kind of id. With next at 7 this enrollment gets enr-7, tok-7 and
    // prn-7, and a join request made afterwards becomes djr-8.
    const int n = f.next++;
    f.enrollments.push_back({"enr-" + std::to_string(n), velmarin, "tok-" + std::to_string(n),
                             "prn-" + std::to_string(n), text(body, "device_label"), custody,
                             iso(host.clock().now()), body});
    // Runs once the enrollment is stored and before the answer is built. The answer reads the last
    // entry again, so the hook must not append another enrollment.
    if (f.onEnrolled) f.onEnrolled(f.enrollments.back());
    Value answer = Value::object();
    answer["enrollment_id"] = f.enrollments.back().id;
    answer["token"] = f.enrollments.back().token;
    answer["key_custody"] = custody;
    return Reply::json(201, answer);
}

Reply listEnrollments(EndpointsFake& f, const HandlerRequest& r) {
    const auto* session = f.sessionOf(r);
    if (session == nullptr) return errorReply(401, "unauthorized");
    Value list = Value::array();
    for (const auto& e : f.enrollments) {
        // A session sees the enrollments of its own velmarin, including the one it belongs to.
        if (e.velmarin != session->velmarin) continue;
        Value entry = Value::object();
        entry["id"] = e.id;
        entry["created_at"] = e.createdAt;
        entry["device_label"] = e.deviceLabel;
        entry["role"] = "human_held";
        entry["key_custody"] = e.keyCustody;
        entry["transport_profile"] = "qr";
        // Left out when empty, so a test can clear principalId to show a client an entry without
        // one.
        if (!e.principalId.empty()) entry["principal_id"] = e.principalId;
        list.push_back(std::move(entry));
    }
    Value answer = Value::object();
    answer["enrollments"] = std::move(list);
    return Reply::json(200, answer);
}

// Shared by the new request, the conflict answer and the listing, so a client reads the same two
// members in all three.
Value scheduledAnswer(const EndpointsFake::Reset& reset) {
    Value answer = Value::object();
    answer["request_id"] = reset.id;
    answer["scheduled_for"] = reset.scheduledFor;
    return answer;
}

// Installs the start, the listing and the decision of a root reset. Starting one needs an
// assertion from the account server instead of a session; listing and deciding need a session of
// the same velmarin.
void installRecovery(LoopbackHost& host, EndpointsFake& f, MlsFake& mls) {
    host.on("POST", "/v1/endpoints/root-recovery", [&f, &mls, &host](const HandlerRequest& r) {
        const std::string assertion = text(bodyOf(r), "assertion");
        std::optional<std::string> velmarin;
        // Without an account server no assertion can be known, and the route answers 401.
        if (f.accountServer) {
            auto it = f.accountServer->recoveryAssertions.find(assertion);
            if (it != f.accountServer->recoveryAssertions.end()) velmarin = it->second;
        }
        if (!velmarin) return errorString(401, "assertion_invalid");
        // The short path removes the published root at once and records no reset, so the listing
        // does not show it.
        if (f.resetImmediately) {
            mls.roots.erase(*velmarin);
            Value answer = Value::object();
            answer["reset"] = true;
            return Reply::json(200, answer);
        }
        for (const auto& reset : f.resets) {
            // Allows one pending reset per velmarin. The conflict answer carries the existing id
            // and time, so the client can follow that request instead.
            if (reset.velmarin == *velmarin && reset.state == "pending") {
                return Reply::json(409, scheduledAnswer(reset));
            }
        }
        EndpointsFake::Reset reset;
        reset.id = "rr-" + std::to_string(f.next++);
        reset.velmarin = *velmarin;
        // Counted from the host's clock: a request at noon on the 1st is scheduled for noon on the
        // 4th. This is a time to report; the state changes through the routes below.
        reset.scheduledFor = iso(host.clock().now() + std::chrono::hours(72));
        reset.outstanding = f.approvalsNeeded;
        f.resets.push_back(reset);
        return Reply::json(202, scheduledAnswer(reset));
    });
    host.on("GET", "/v1/endpoints/root-recovery", [&f](const HandlerRequest& r) {
        const auto* session = f.sessionOf(r);
        if (session == nullptr) return errorReply(401, "unauthorized");
        Value list = Value::array();
        for (const auto& reset : f.resets) {
            if (reset.velmarin != session->velmarin || reset.state != "pending") continue;
            Value entry = scheduledAnswer(reset);
            entry["approved"] = reset.approved;
            entry["outstanding"] = reset.outstanding;
            list.push_back(std::move(entry));
        }
        Value answer = Value::object();
        answer["requests"] = std::move(list);
        return Reply::json(200, answer);
    });
    // Serves both approve and cancel. The routes capture it by copy because this local is gone
    // once the function returns, while f and mls are held by reference and must outlive the host's
    // routes.
    const auto decide = [&f, &mls](const HandlerRequest& r, bool approve) {
        const auto* session = f.sessionOf(r);
        if (session == nullptr) return errorReply(401, "unauthorized");
        const std::string id = r.param("id");
        for (auto& reset : f.resets) {
            // Another velmarin's reset is passed over, so it ends in the same 404 as an unknown
            // id.
            if (reset.id != id || reset.velmarin != session->velmarin) continue;
            if (reset.state != "pending") return errorReply(409, "not_pending");
            Value answer = Value::object();
            if (approve) {
                ++reset.approved;
                // With two approvals needed, the first leaves approved 1 and outstanding 1, still
                // pending; the second brings outstanding to 0 and completes the reset. A count
                // that starts at 0 completes on the first approval.
                if (--reset.outstanding <= 0) {
                    reset.state = "completed";
                    // With the published root gone, the next client_held enrollment can publish a
                    // new one.
                    mls.roots.erase(reset.velmarin);
                }
            } else {
                reset.state = "cancelled";
            }
            answer["state"] = reset.state;
            if (reset.state == "pending") {
                answer["approved"] = reset.approved;
                answer["outstanding"] = reset.outstanding;
            }
            return Reply::json(200, answer);
        }
        return errorReply(404, "not_found");
    };
    host.on("POST", "/v1/endpoints/root-recovery/:id/approve",
            [decide](const HandlerRequest& r) { return decide(r, true); });
    host.on("POST", "/v1/endpoints/root-recovery/:id/cancel",
            [decide](const HandlerRequest& r) { return decide(r, false); });
}

// A pending request past its expiry reads as expired.
void settle(EndpointsFake::JoinRequest& request, async::WallTime now) {
    // Expiry includes the exact moment, and decided requests keep their state. The handlers call
    // this before they look at the state, since nothing else moves a request to expired.
    if (request.state == "pending" && now >= request.expiresAt) request.state = "expired";
}

// Installs the life of a join request: pending until it is approved, declined, withdrawn or
// expired. The asking device creates it with a hub token and then works by request id alone, while
// an enrolled device lists and decides with its session.
void installDeviceJoin(LoopbackHost& host, EndpointsFake& f) {
    const std::string base = "/v1/endpoints/device-join-requests";
    host.on("POST", base, [&f, &host](const HandlerRequest& r) {
        const Value body = bodyOf(r);
        // The token serves to find the velmarin; it is not marked as used here, so it can still
        // serve an enrollment.
        auto velmarin = f.hubTokenVelmarin(text(body, "hub_token"));
        if (!velmarin) return errorString(401, "hub_token_invalid");
        const std::string key = text(body, "public_key");
        if (!key32(key)) return errorString(422, "invalid_public_key");
        const auto now = host.clock().now();
        for (auto& existing : f.joinRequests) {
            settle(existing, now);
            // Only a pending request with the same key blocks a new one. After a refusal, a
            // withdrawal or an expiry, the same key may ask again.
            if (existing.velmarin == *velmarin && existing.publicKey == key &&
                existing.state == "pending") {
                return errorString(409, "join_request_pending");
            }
        }
        EndpointsFake::JoinRequest request;
        request.id = "djr-" + std::to_string(f.next++);
        request.velmarin = *velmarin;
        request.deviceLabel = text(body, "device_label");
        request.publicKey = key;
        request.createdAt = now;
        request.expiresAt = now + f.joinLifetime;
        f.joinRequests.push_back(request);
        Value answer = Value::object();
        answer["request_id"] = request.id;
        answer["expires_at"] = iso(request.expiresAt);
        answer["state"] = request.state;
        return Reply::json(201, answer);
    });
    host.on("GET", base + "/:id", [&f, &host](const HandlerRequest& r) {
        auto* request = f.joinRequest(r.param("id"));
        if (request == nullptr) return errorString(404, "not_found");
        settle(*request, host.clock().now());
        Value answer = Value::object();
        answer["state"] = request->state;
        answer["expires_at"] = iso(request->expiresAt);
        // These two appear once an approval went through a transfer slot; they tell the new device
        // where to collect and whose key sealed the content.
        if (request->slotId) answer["slot_id"] = *request->slotId;
        if (request->senderPublicKey) answer["sender_public_key"] = *request->senderPublicKey;
        return Reply::json(200, answer);
    });
    host.on("POST", base + "/:id/withdraw", [&f, &host](const HandlerRequest& r) {
        auto* request = f.joinRequest(r.param("id"));
        if (request == nullptr) return errorString(404, "not_found");
        settle(*request, host.clock().now());
        // Checked after settling, so an expired request answers 409 and keeps its expired state.
        if (request->state != "pending") return errorString(409, "not_pending");
        request->state = "withdrawn";
        return Reply::json(200, Value::object());
    });
    host.on("GET", base, [&f, &host](const HandlerRequest& r) {
        const auto* session = f.sessionOf(r);
        if (session == nullptr) return errorString(401, "unauthorized");
        Value list = Value::array();
        for (auto& request : f.joinRequests) {
            settle(request, host.clock().now());
            if (request.velmarin != session->velmarin || request.state != "pending") continue;
            Value entry = Value::object();
            entry["request_id"] = request.id;
            entry["device_label"] = request.deviceLabel;
            // A test can set listedPublicKey to show the approving device another key than the one
            // submitted. The stored publicKey is untouched by this.
            entry["public_key"] = request.listedPublicKey.value_or(request.publicKey);
            entry["created_at"] = iso(request.createdAt);
            entry["expires_at"] = iso(request.expiresAt);
            entry["delegation_only"] = false;
            // Written after the fixed members, so an entry in extra replaces a member of the same
            // name, such as delegation_only.
            for (auto it = request.extra.begin(); it != request.extra.end(); ++it)
                entry[it.key()] = it.value();
            list.push_back(std::move(entry));
        }
        Value answer = Value::object();
        answer["requests"] = std::move(list);
        return Reply::json(200, answer);
    });
    const auto decide = [&f, &host](const HandlerRequest& r, bool approve) {
        const auto* session = f.sessionOf(r);
        if (session == nullptr) return errorString(401, "unauthorized");
        auto* request = f.joinRequest(r.param("id"));
        // An unknown id and a request of another velmarin give the same answer, so the caller
        // cannot tell them apart.
        if (request == nullptr || request->velmarin != session->velmarin) {
            return errorString(404, "not_found");
        }
        settle(*request, host.clock().now());
        if (request->state != "pending") return errorString(409, "not_pending");
        // A refusal needs no body, so it is settled before the body is read.
        if (!approve) {
            request->state = "declined";
            return Reply::json(200, Value::object());
        }
        const Value body = bodyOf(r);
        // The text delegation selects this form; any other value, or none, is taken as an approval
        // through a slot.
        if (text(body, "approval") == "delegation") {
            const Value* delegation = jsonkit::find(body, "delegation");
            // Looks at the shape alone; the signature is checked when the device enrolls.
            if (delegation == nullptr || !delegation->is_object()) {
                return errorString(422, "delegation_invalid");
            }
            request->delegation = *delegation;
        } else {
            auto slot = f.slots.find(text(body, "slot_id"));
            const std::string sender = text(body, "sender_public_key");
            // The slot must belong to the approver's velmarin, and the sender's key must be 32
            // bytes long, before either is stored.
            if (slot == f.slots.end() || slot->second.velmarin != session->velmarin ||
                !key32(sender)) {
                return errorString(422, "invalid_approval");
            }
            request->slotId = slot->first;
            request->senderPublicKey = sender;
        }
        // Set last, so an approval refused above leaves the request pending and open to another
        // try.
        request->state = "approved";
        return Reply::json(200, Value::object());
    };
    host.on("POST", base + "/:id/approve",
            [decide](const HandlerRequest& r) { return decide(r, true); });
    host.on("POST", base + "/:id/decline",
            [decide](const HandlerRequest& r) { return decide(r, false); });
}

// Installs the transfer slots and the pairing codes. A slot is opened by a session, takes one
// sealed blob and gives it out once before it expires; collecting needs just the slot id. A
// pairing code created here is looked up again by enroll().
void installRootTransfers(LoopbackHost& host, EndpointsFake& f) {
    host.on("POST", "/v1/endpoints/root-transfers", [&f, &host](const HandlerRequest& r) {
        const auto* session = f.sessionOf(r);
        if (session == nullptr) return errorReply(401, "unauthorized");
        EndpointsFake::Slot slot;
        slot.id = "slot-" + std::to_string(f.next++);
        slot.velmarin = session->velmarin;
        slot.expiresAt = host.clock().now() + f.slotLifetime;
        f.slots[slot.id] = slot;
        Value answer = Value::object();
        answer["id"] = slot.id;
        answer["expires_at"] = iso(slot.expiresAt);
        return Reply::json(201, answer);
    });
    host.on("POST", "/v1/endpoints/root-transfers/:id", [&f, &host](const HandlerRequest& r) {
        if (f.sessionOf(r) == nullptr) return errorReply(401, "unauthorized");
        auto it = f.slots.find(r.param("id"));
        // An expired slot answers like an unknown one, from the exact moment of expiry on.
        if (it == f.slots.end() || host.clock().now() >= it->second.expiresAt) {
            return errorReply(404, "not_found");
        }
        // collected is needed beside the blob, because collecting empties the blob and the slot
        // would otherwise look unused.
        if (it->second.sealedBlob || it->second.collected)
            return errorReply(409, "already_deposited");
        const std::string blob = text(bodyOf(r), "sealed_blob");
        // A missing member arrives as an empty string, so emptiness is refused separately from
        // text that does not decode.
        if (!crypto::base64UrlDecode(blob) || blob.empty()) return errorReply(400, "invalid_blob");
        it->second.sealedBlob = blob;
        return Reply::status(204);
    });
    host.on("GET", "/v1/endpoints/root-transfers/:id", [&f, &host](const HandlerRequest& r) {
        auto it = f.slots.find(r.param("id"));
        // Lets a test make a client poll. With emptyCollects at 2, the first two collects answer
        // 404 whatever the slot holds, and the third can return the blob.
        if (f.emptyCollects > 0) {
            --f.emptyCollects;
            return errorReply(404, "not_found");
        }
        if (it == f.slots.end() || !it->second.sealedBlob ||
            host.clock().now() >= it->second.expiresAt) {
            return errorReply(404, "not_found");
        }
        // One deposit, collected once.
        Value answer = Value::object();
        // Copied into the answer before the reset below destroys it.
        answer["sealed_blob"] = *it->second.sealedBlob;
        it->second.sealedBlob.reset();
        it->second.collected = true;
        return Reply::json(200, answer);
    });
    host.on("POST", "/v1/endpoints/pairing-codes", [&f](const HandlerRequest& r) {
        const auto* session = f.sessionOf(r);
        if (session == nullptr) return errorReply(401, "unauthorized");
        const std::string code = "pc-" + std::to_string(f.next++);
        // Bound to the session's velmarin, so enroll() refuses it for another one with 403.
        f.pairingCodes[code] = {session->velmarin, text(bodyOf(r), "key_custody"), false};
        Value answer = Value::object();
        answer["code"] = code;
        return Reply::json(201, answer);
    });
}

}  // namespace

// Puts an enrollment in place without credentials or checks, so a test can start with a session.
// It neither calls onEnrolled nor publishes a root key, and the token in the returned entry works
// with sessionOf() at once.
const EndpointsFake::Enrollment& EndpointsFake::addEnrollment(const std::string& velmarin,
                                                              const std::string& deviceLabel,
                                                              const std::string& keyCustody,
                                                              const std::string& createdAt) {
    const int n = next++;
    enrollments.push_back({"enr-" + std::to_string(n), velmarin, "tok-" + std::to_string(n),
                           "prn-" + std::to_string(n), deviceLabel, keyCustody, createdAt,
                           Value()});
    return enrollments.back();
}

// Finds the enrollment whose token the request bears, or null when the header is missing or
// matches none. The comparison is exact, including the word Bearer and the single space.
const EndpointsFake::Enrollment* EndpointsFake::sessionOf(const HandlerRequest& r) const {
    const std::string* auth = r.request.header("Authorization");
    if (auth == nullptr) return nullptr;
    for (const auto& e : enrollments) {
        if (*auth == "Bearer " + e.token) return &e;
    }
    return nullptr;
}

std::optional<std::string> EndpointsFake::hubTokenVelmarin(const std::string& token) const {
    // Tokens set by the test come before those of the account server, so a test can override one.
    // Whether a token was already used is left to enroll().
    if (auto it = hubTokens.find(token); it != hubTokens.end()) return it->second;
    if (accountServer) {
        auto it = accountServer->enrollmentTokens.find(token);
        if (it != accountServer->enrollmentTokens.end()) return it->second;
    }
    return std::nullopt;
}

// Searches by id alone, whatever the state or velmarin, so callers settle the request and check
// its owner where that matters. The pointer leads to the stored request, and changes through it
// last.
EndpointsFake::JoinRequest* EndpointsFake::joinRequest(const std::string& id) {
    for (auto& request : joinRequests) {
        if (request.id == id) return &request;
    }
    return nullptr;
}

EndpointsFake& installEndpoints(LoopbackHost& host) {
    // The host holds the state, and the handlers refer to it, as a test can through the returned
    // reference.
    EndpointsFake& f = host.area<EndpointsFake>();
    // Needed before the routes, because enrollment and recovery read and change the root keys it
    // keeps.
    MlsFake& mls = installMls(host);
    host.on("POST", "/v1/endpoints/enrollments",
            [&f, &mls, &host](const HandlerRequest& r) { return enroll(f, mls, host, r); });
    host.on("GET", "/v1/endpoints/enrollments",
            [&f](const HandlerRequest& r) { return listEnrollments(f, r); });
    host.on("GET", "/v1/me", [&f](const HandlerRequest& r) {
        const auto* session = f.sessionOf(r);
        if (session == nullptr) return errorReply(401, "unauthorized");
        Value answer = Value::object();
        answer["id"] = session->principalId;
        answer["role"] = "owner";
        return Reply::json(200, answer);
    });
    installRecovery(host, f, mls);
    installDeviceJoin(host, f);
    installRootTransfers(host, f);
    return f;
}

}  // namespace velmarin::test

/*
 * Relays chat between several devices in one process, so that tests can run real clients against
 * each other. The bearer token names the calling device, and each device has its own lane of
 * entries, keyed by enrollment id. A posted envelope is checked, recorded in `sent` and copied
 * through deliverTo() to the lanes and open streams of the other member devices, where it stays
 * until acknowledged. Claiming key packages notes whom the next welcome is for, and commits are
 * accepted once per epoch. Devices must be added with addDevice() before they can call these
 * routes.
 */
#include "test_support/loopback_relay.h"

#include <algorithm>
#include <stdexcept>

#include "loopback_area_kit.h"
#include "toolkit/json/date_time.h"

namespace velmarin::test {

using jsonkit::Value;

namespace {

std::string textOr(const Value& o, const char* key, std::string fallback = "") {
    return jsonkit::tolerantString(o, key).value_or(std::move(fallback));
}

// A person's notes to their own devices: both members are the person, and
// past the cutover its target is their own address.
bool isOwnNotes(const RelayFake::Conversation& c) {
    return !c.group && c.members.size() == 2 && c.members[0] == c.members[1];
}

Value conversationFor(const RelayFake::Conversation& c, const std::string& viewer) {
    Value v = Value::object();
    v["id"] = c.id;
    // The order of the cases matters: a group is named by a fixed address, notes by the person's
    // own, and only what is left has another member to show.
    if (c.group) {
        v["target_velmarin"] = "group.local";
        v["counterparty_kind"] = "group";
    } else if (isOwnNotes(c)) {
        v["target_velmarin"] = c.members[0];
        v["counterparty_kind"] = "self";
    } else {
        // Shows the member who is not the viewer, so the two sides of one conversation see
        // different targets.
        v["target_velmarin"] = c.members[0] == viewer ? c.members[1] : c.members[0];
        v["counterparty_kind"] = "velmarin";
    }
    v["created_at"] = c.createdAt;
    v["updated_at"] = c.updatedAt;
    // The request is the other person's to answer: its opener lists the
    // conversation without one, and never learns of a decline.
    if (c.requestState && c.members.size() == 2 && viewer == c.members[1])
        v["request_state"] = *c.requestState;
    return v;
}

// The recipient is the second member, so the order of `members` carries meaning: the opener comes
// first. Own notes are excluded because there the second member is the opener as well.
bool isRecipient(const RelayFake::Conversation& c, const std::string& velmarin) {
    return !c.group && !isOwnNotes(c) && c.members.size() == 2 && c.members[1] == velmarin;
}

bool isMember(const RelayFake::Conversation& c, const std::string& velmarin) {
    return std::find(c.members.begin(), c.members.end(), velmarin) != c.members.end();
}

}  // namespace

// The feature is on by default. The config route reads this value on each request, so a test may
// change it at any time before the client asks.
RelayFake::RelayFake() {
    config["features"] = Value::object();
    config["features"]["mls_v2_cutover"] = true;
}

// Stores the device and returns the stored one, so that a test can go on to set its optional
// fields. The caller signs in with its token.
RelayFake::Device& RelayFake::addDevice(const std::string& velmarin, const std::string& label,
                                        const std::string& deviceClass) {
    Device d;
    d.velmarin = velmarin;
    d.label = label;
    d.deviceClass = deviceClass;
    d.createdAt = jsonkit::DateTime::nowUtc().toIso8601();
    // Token and enrollment id take their number from the size before the insert: the first device
    // gets tok-1 and enr-1. They stay unique as long as no device is removed.
    d.token = "tok-" + std::to_string(devices.size() + 1);
    d.enrollmentId = "enr-" + std::to_string(devices.size() + 1);
    devices.push_back(d);
    return devices.back();
}

RelayFake::Device* RelayFake::byToken(const std::string& token) {
    for (auto& d : devices)
        if (d.token == token) return &d;
    return nullptr;
}

RelayFake::Device* RelayFake::byEnrollment(const std::string& enrollmentId) {
    for (auto& d : devices)
        if (d.enrollmentId == enrollmentId) return &d;
    return nullptr;
}

// Puts a conversation in place directly, without announcing it to any stream. The first argument
// becomes the opener and the second the recipient.
const RelayFake::Conversation& RelayFake::addConversation(const std::string& a,
                                                          const std::string& b) {
    conversations.push_back({"conv-" + std::to_string(conversations.size() + 1), {a, b}});
    conversations.back().createdAt = conversations.back().updatedAt = stamp();
    return conversations.back();
}

// Gives times that strictly rise, even for calls within one millisecond, so that conversations can
// be ordered by them.
std::string RelayFake::stamp() {
    const int64_t now = jsonkit::DateTime::nowUtc().unixMicros() / 1000;
    // If the last stamp was 1000 ms and the clock still says 1000, the result is 1001; if the
    // clock says 1500, it is 1500. A clock that steps back does not pull the stamps back either.
    lastStampMs = std::max(now, lastStampMs + 1);
    return jsonkit::DateTime::fromUnixMicros(lastStampMs * 1000).toIso8601();
}

// Returns copies, so the result does not follow later acknowledgements. An enrollment without a
// lane gives an empty list, and find() keeps this const lookup from creating one.
std::vector<RelayFake::Entry> RelayFake::unacked(const std::string& enrollmentId) const {
    std::vector<Entry> out;
    if (auto it = lanes.find(enrollmentId); it != lanes.end())
        for (const auto& e : it->second)
            if (!e.acked) out.push_back(e);
    return out;
}

// Counts without copying the entries, which suits a test that polls a long lane.
std::size_t RelayFake::unackedCount(const std::string& enrollmentId) const {
    std::size_t n = 0;
    if (auto it = lanes.find(enrollmentId); it != lanes.end())
        for (const auto& e : it->second)
            if (!e.acked) ++n;
    return n;
}

// The pointers lead into `sent` and are not copies, so use them before more is sent.
std::vector<const RelayFake::Sent*> RelayFake::sentOfKind(const std::string& kind) const {
    std::vector<const Sent*> out;
    for (const auto& s : sent)
        if (textOr(s.body, "envelope_kind") == kind) out.push_back(&s);
    return out;
}

// Puts one entry on one device's lane and then offers it to that device's open streams. Storing
// comes first, so an entry sent while no stream is open waits for the next connection or the
// pending route.
const RelayFake::Entry& RelayFake::deliverTo(const std::string& enrollmentId, Value entry) {
    Entry e;
    e.cursor = nextCursor++;
    // Replaces any cursor in the entry, so the JSON and e.cursor agree. Cursors come from one
    // counter for all lanes: rising within a lane, but with gaps where other lanes were served.
    entry["cursor"] = e.cursor;
    e.conversationId = textOr(entry, "conversation_id");
    e.envelopeId = textOr(entry, "envelope_id");
    e.json = std::move(entry);
    auto& lane = lanes[enrollmentId];
    // lane.size() is read before the push and so is the position the entry is about to take.
    // emplace() does not replace an existing key, so for a repeated id pair the index keeps
    // pointing at the first entry.
    laneIndex[enrollmentId].emplace(e.conversationId + '\n' + e.envelopeId, lane.size());
    lane.push_back(e);
    const std::string type = textOr(e.json, "type");
    for (auto& stream : streams[enrollmentId])
        if (!stream->clientClosed()) stream->send(type, e.json);
    return lane.back();
}

// Finds an entry by conversation and envelope id. The returned pointer leads into the lane, so
// that the caller can mark the entry itself.
RelayFake::Entry* RelayFake::entryOf(const std::string& enrollmentId,
                                     const std::string& conversationId,
                                     const std::string& envelopeId) {
    auto& lane = lanes[enrollmentId];
    const auto matches = [&](const Entry& e) {
        return e.envelopeId == envelopeId && e.conversationId == conversationId;
    };
    auto& index = laneIndex[enrollmentId];
    // The indexed position is used only if it is inside the lane and the entry there really has
    // both ids. This guards against a lane that was changed without its index.
    if (auto it = index.find(conversationId + '\n' + envelopeId);
        it != index.end() && it->second < lane.size() && matches(lane[it->second]))
        return &lane[it->second];
    // The slow path for entries the index does not cover; it looks through the lane from the
    // start.
    const auto found = std::find_if(lane.begin(), lane.end(), matches);
    return found == lane.end() ? nullptr : &*found;
}

namespace {

// A lane route: the bearer names the device.
void route(LoopbackHost& host, RelayFake& f, std::string method, std::string pattern,
           std::function<Reply(const HandlerRequest&, RelayFake::Device&)> handler) {
    // The device is looked up on each request, so one added after the routes were installed is
    // recognised. The handler is moved into the closure and receives the device by reference, so
    // what it writes there is kept.
    host.on(std::move(method), std::move(pattern),
            [&f, handler = std::move(handler)](const HandlerRequest& r) {
                const std::string* auth = r.request.header("Authorization");
                const std::string prefix = "Bearer ";
                RelayFake::Device* device = auth && auth->rfind(prefix, 0) == 0
                                                ? f.byToken(auth->substr(prefix.size()))
                                                : nullptr;
                if (device == nullptr) return errorReply(401, "unauthorized", "bad bearer token");
                return handler(r, *device);
            });
}

RelayFake::Conversation* conversationOf(RelayFake& f, const std::string& id) {
    for (auto& c : f.conversations)
        if (c.id == id) return &c;
    return nullptr;
}

void installEnvelopes(LoopbackHost& host, RelayFake& f) {
    route(host, f, "POST", "/v1/chat/conversations/:conversation/envelopes",
          [&f](const HandlerRequest& r, RelayFake::Device& from) {
              const Value body = bodyOf(r);
              // Unknown conversations and those the sender is no member of get the same 404. This
              // comes before the key check, so a repeated key does not help a non-member.
              auto* conversation = conversationOf(f, r.param("conversation"));
              if (conversation == nullptr || !isMember(*conversation, from.velmarin))
                  return errorReply(404, "not_found", "no such conversation");
              const std::string kind = textOr(body, "envelope_kind");
              const std::string key = textOr(body, "idempotency_key");
              Value answer = Value::object();
              // A repeat is answered with the first id before anything else is tried, so a resend
              // does not hit the epoch check or reach the lanes twice. Without this order a resent
              // commit would conflict with itself.
              if (auto known = f.idempotencyKeys.find(key);
                  !key.empty() && known != f.idempotencyKeys.end()) {
                  answer["envelope_id"] = known->second;
                  return Reply::json(202, answer);
              }
              // Fails as many welcomes as the test asked for, one per request. Neither `sent` nor
              // the idempotency key is touched, so a resend with the same key is handled as a new
              // envelope.
              if (kind == "mls_welcome" && f.refuseWelcomes > 0) {
                  --f.refuseWelcomes;
                  return errorReply(500, "internal", "the relay dropped it");
              }
              if (kind == "mls_commit") {
                  // Checked before the epoch, so a commit refused here leaves acceptedFrom alone
                  // and can be sent again unchanged.
                  if (f.sequencerDown)
                      return errorReply(503, "sequencer_unavailable", "the sequencer is down");
                  const std::string tag = textOr(body, "commit_group");
                  const auto fromEpoch =
                      jsonkit::tolerantInt(body, "commit_from_epoch").value_or(0);
                  // One commit is accepted per epoch and group tag. After one from epoch 3,
                  // another from 3 or below gets 409 together with the 3, while one from 4 passes.
                  // A tag not seen before passes with any epoch, and a missing epoch counts as 0.
                  if (auto it = f.acceptedFrom.find(tag);
                      it != f.acceptedFrom.end() && fromEpoch <= it->second) {
                      Value error = Value::object();
                      error["error"] = Value::object();
                      error["error"]["code"] = "epoch_conflict";
                      error["error"]["message"] = "a commit of this epoch was accepted";
                      error["error"]["accepted_from_epoch"] = it->second;
                      return Reply::json(409, error);
                  }
                  f.acceptedFrom[tag] = fromEpoch;
              }
              const std::string id = "env-" + std::to_string(f.sent.size() + 1);
              // Collected first and delivered later, so that the recipients can be recorded with
              // the envelope in `sent`.
              std::vector<std::string> to;
              // Enrollments whose key packages this sender has claimed since its last accepted
              // welcome. It is kept per sender, not per conversation.
              auto& owed = f.welcomeTo[from.enrollmentId];
              for (const auto& d : f.devices) {
                  // Only the sending device is left out. The sender's other devices are members
                  // too and get a copy, which is also how own notes travel.
                  if (d.enrollmentId == from.enrollmentId) continue;
                  if (!isMember(*conversation, d.velmarin)) continue;
                  // A welcome goes to the devices whose packages were claimed: with enr-2 claimed,
                  // enr-3 gets none although its owner is a member. If nothing was claimed, every
                  // other member device gets it.
                  if (kind == "mls_welcome" && !owed.empty() && !owed.count(d.enrollmentId))
                      continue;
                  to.push_back(d.enrollmentId);
              }
              // Cleared after the loop has used it, so the next welcome depends on newly claimed
              // packages.
              if (kind == "mls_welcome") owed.clear();
              // A message moves its conversation up the list, as the host's does.
              if (kind == "mls_application") conversation->updatedAt = f.stamp();
              f.sent.push_back({id, conversation->id, from.enrollmentId, body, to});
              // The key is stored only for an accepted envelope, which is what lets a refused one
              // be tried again.
              if (!key.empty()) f.idempotencyKeys[key] = id;
              // Each recipient gets an entry of its own with the same envelope id, so one device's
              // acknowledgement does not affect another's copy.
              for (const auto& enrollment : to) {
                  Value entry = Value::object();
                  entry["type"] = "envelope";
                  entry["envelope_id"] = id;
                  entry["conversation_id"] = conversation->id;
                  entry["envelope_kind"] = kind;
                  entry["from_velmarin"] = from.velmarin;
                  entry["ciphertext"] = textOr(body, "ciphertext");
                  entry["received_at"] = jsonkit::DateTime::nowUtc().toIso8601();
                  f.deliverTo(enrollment, std::move(entry));
              }
              answer["envelope_id"] = id;
              return Reply::json(202, answer);
          });
    route(host, f, "POST", "/v1/chat/conversations/:conversation/envelopes/:envelope/ack",
          [&f](const HandlerRequest& r, RelayFake::Device& device) {
              // Found by its index: a drain acknowledges every entry of a
              // long lane, and a walk per acknowledgement was quadratic.
              auto* entry =
                  f.entryOf(device.enrollmentId, r.param("conversation"), r.param("envelope"));
              if (entry == nullptr) return errorReply(404, "not_found", "no such envelope");
              // The entry is marked and stays in the lane. Removing it would shift the positions
              // laneIndex holds, and a repeated acknowledgement would get 404 where it now gets
              // 204.
              entry->acked = true;
              return Reply::status(204);
          });
    route(host, f, "GET", "/v1/chat/envelopes/pending",
          [&f](const HandlerRequest& r, RelayFake::Device& device) {
              int64_t after = 0;
              std::size_t limit = 50;
              if (const auto* a = r.request.param("after")) after = std::stoll(*a);
              if (const auto* l = r.request.param("limit")) limit = std::stoul(*l);
              Value envelopes = Value::array();
              bool more = false;
              // A lane grows in cursor order: a page starts past `after`
              // without walking the pages before it.
              const auto& lane = f.lanes[device.enrollmentId];
              // The binary search needs the lane sorted by cursor, which deliverTo() ensures. With
              // cursors 2, 5 and 9 and `after` at 5 it starts at 9; with `after` at 0 it starts at
              // 2.
              const auto from = std::partition_point(
                  lane.begin(), lane.end(),
                  [after](const RelayFake::Entry& e) { return e.cursor <= after; });
              for (auto it = from; it != lane.end(); ++it) {
                  const auto& e = *it;
                  if (e.acked || e.cursor <= after) continue;
                  // Getting here with a full page means another open entry exists, so `more` is
                  // not set when the page ends exactly at the last one. Acknowledged entries do
                  // not use up the limit.
                  if (envelopes.size() == limit) {
                      more = true;
                      break;
                  }
                  envelopes.push_back(e.json);
              }
              Value answer = Value::object();
              answer["envelopes"] = std::move(envelopes);
              answer["more"] = more;
              return Reply::json(200, answer);
          });
    route(host, f, "GET", "/v1/chat/envelopes/events",
          [&f](const HandlerRequest&, RelayFake::Device& device) {
              auto channel = std::make_shared<EventChannel>();
              // Registered with the device's other streams, all of which get later entries. The
              // fake shares ownership of the channel with the reply.
              f.streams[device.enrollmentId].push_back(channel);
              // What was not acknowledged is offered again.
              for (const auto& e : f.lanes[device.enrollmentId])
                  if (!e.acked) channel->send(textOr(e.json, "type"), e.json);
              return Reply::events(channel);
          });
}

void installKeyPackages(LoopbackHost& host, RelayFake& f) {
    route(host, f, "POST", "/v1/chat/key-packages",
          [&f](const HandlerRequest& r, RelayFake::Device& device) {
              const Value body = bodyOf(r);
              // Packages go to the address named in the body, or to the device's own if none is
              // given.
              const std::string pool = textOr(body, "velmarin", device.velmarin);
              int64_t stored = 0;
              if (const Value* list = jsonkit::find(body, "key_packages");
                  list && list->is_array()) {
                  for (const Value& kp : *list) {
                      if (!kp.is_string()) continue;
                      const std::string text = kp.get<std::string>();
                      // The device id is learned from the packages through the deviceIdOf hook,
                      // when the test has set one. Once known it is kept, so later packages do not
                      // change it.
                      if (!device.deviceId && f.deviceIdOf) device.deviceId = f.deviceIdOf(text);
                      f.keyPackages.push_back({pool, device.enrollmentId, text});
                      ++stored;
                  }
              }
              Value answer = Value::object();
              answer["stored"] = stored;
              // Counts this device's packages under this address, the new ones included. Packages
              // of the person's other devices are not part of it.
              answer["pool"] = static_cast<int64_t>(
                  std::count_if(f.keyPackages.begin(), f.keyPackages.end(), [&](const auto& kp) {
                      return kp.enrollmentId == device.enrollmentId && kp.velmarin == pool;
                  }));
              return Reply::json(201, answer);
          });
    route(host, f, "DELETE", "/v1/chat/key-packages",
          [&f](const HandlerRequest&, RelayFake::Device& device) {
              const auto before = f.keyPackages.size();
              // Goes by enrollment alone, so the packages are retired under whatever address they
              // were uploaded.
              std::erase_if(f.keyPackages,
                            [&](const auto& kp) { return kp.enrollmentId == device.enrollmentId; });
              Value answer = Value::object();
              answer["retired"] = static_cast<int64_t>(before - f.keyPackages.size());
              return Reply::json(200, answer);
          });
    route(host, f, "GET", "/v1/chat/key-packages/:address",
          [&f](const HandlerRequest& r, RelayFake::Device& asker) {
              const std::string address = r.param("address");
              const auto* deviceParam = r.request.param("device");
              const auto* enrollmentParam = r.request.param("enrollment");
              const auto* devices = r.request.param("devices");
              const bool all = devices && *devices == "all";
              // Positions in f.keyPackages, in rising order. Nothing is removed while searching,
              // so they stay correct until the erase below.
              std::vector<std::size_t> taken;
              std::set<std::string> owners;
              for (std::size_t i = 0; i < f.keyPackages.size(); ++i) {
                  const auto& kp = f.keyPackages[i];
                  // The asking device's own packages are passed over, while those of the same
                  // person's other devices are offered, so that they can be added as well.
                  if (kp.velmarin != address || kp.enrollmentId == asker.enrollmentId) continue;
                  const auto* owner = f.byEnrollment(kp.enrollmentId);
                  // An owner that is unknown or has no device id yet does not match a device
                  // filter.
                  if (deviceParam && (!owner || owner->deviceId != *deviceParam)) continue;
                  if (enrollmentParam && kp.enrollmentId != *enrollmentParam) continue;
                  // One package per device, each handed out once.
                  if (!owners.insert(kp.enrollmentId).second) continue;
                  taken.push_back(i);
                  // Without devices=all the first match is enough, and the packages after it stay
                  // available.
                  if (!all) break;
              }
              if (taken.empty()) return errorReply(404, "not_found", "no key package");
              Value list = Value::array();
              // The base64 and the owner are read before the erase, while the positions still
              // hold. Noting the owner here is what later directs the asker's welcome.
              for (std::size_t i : taken) {
                  list.push_back(f.keyPackages[i].base64);
                  f.welcomeTo[asker.enrollmentId].insert(f.keyPackages[i].enrollmentId);
              }
              // Erased from the back so that the positions still to come do not move. With 1 and 4
              // taken, 4 goes first; the other way round, the package at 4 would have moved to 3.
              for (auto it = taken.rbegin(); it != taken.rend(); ++it)
                  f.keyPackages.erase(f.keyPackages.begin() + static_cast<std::ptrdiff_t>(*it));
              Value answer = Value::object();
              if (all) {
                  answer["key_packages"] = std::move(list);
              } else {
                  // One match was taken in this branch, so list[0] exists; the empty case was
                  // answered above.
                  answer["key_package"] = list[0];
              }
              return Reply::json(200, answer);
          });
}

void installDevices(LoopbackHost& host, RelayFake& f) {
    route(
        host, f, "POST", "/v1/chat/conversations/:conversation/rejoin-request",
        [&f](const HandlerRequest& r, RelayFake::Device& from) {
            const std::string id = r.param("conversation");
            // Recorded even if the conversation is unknown. The answer is 202 in that case too,
            // with nothing delivered.
            f.rejoinRequests.push_back(id);
            if (const auto* conversation = conversationOf(f, id)) {
                for (const auto& d : f.devices) {
                    if (d.enrollmentId == from.enrollmentId || !isMember(*conversation, d.velmarin))
                        continue;
                    Value entry = Value::object();
                    entry["type"] = "rejoin_request";
                    // deliverTo() uses up this cursor value, so each recipient's entry gets an id
                    // of its own. With nextCursor at 12, two recipients get rejoin-12 and
                    // rejoin-13.
                    entry["envelope_id"] = "rejoin-" + std::to_string(f.nextCursor);
                    entry["conversation_id"] = id;
                    entry["from_velmarin"] = from.velmarin;
                    entry["enrollment_id"] = from.enrollmentId;
                    entry["device_id"] = from.deviceId.value_or("");
                    entry["received_at"] = jsonkit::DateTime::nowUtc().toIso8601();
                    f.deliverTo(d.enrollmentId, std::move(entry));
                }
            }
            Value answer = Value::object();
            answer["duplicate"] = false;
            return Reply::json(202, answer);
        });
    route(host, f, "GET", "/v1/endpoints/enrollments",
          [&f](const HandlerRequest&, RelayFake::Device& asker) {
              Value list = Value::array();
              for (const auto& d : f.devices) {
                  // A device sees the enrollments of its own person, itself included.
                  if (d.velmarin != asker.velmarin) continue;
                  Value row = Value::object();
                  row["id"] = d.enrollmentId;
                  // Sent as an empty string until the device id is known, whereas principal_id and
                  // last_seen_at are left out when unset.
                  row["device_id"] = d.deviceId.value_or("");
                  if (d.principalId) row["principal_id"] = *d.principalId;
                  row["device_label"] = d.label;
                  row["device_class"] = d.deviceClass;
                  row["role"] = "human_held";
                  row["key_custody"] = "client_held";
                  row["transport_profile"] = "qr";
                  row["created_at"] = d.createdAt;
                  if (d.lastSeenAt) row["last_seen_at"] = *d.lastSeenAt;
                  list.push_back(row);
              }
              Value answer = Value::object();
              answer["enrollments"] = std::move(list);
              return Reply::json(200, answer);
          });
}

void installAssignments(LoopbackHost& host, RelayFake& f) {
    // Serves both listings: a conversation narrows the result, and nullptr means all of them. The
    // handlers hold copies, because this local lambda ends with installAssignments.
    const auto listed = [&f](const RelayFake::Device& asker, const std::string* conversation) {
        Value list = Value::array();
        for (const auto& a : f.assignments) {
            const auto* owner = f.byEnrollment(textOr(a, "enrollment_id"));
            // An assignment is shown to the person whose device is the assigned agent. One that
            // names an enrollment unknown to the fake is shown to nobody.
            if (owner == nullptr || owner->velmarin != asker.velmarin) continue;
            if (conversation && textOr(a, "conversation_id") != *conversation) continue;
            // The overall listing keeps an ended assignment while its removal still needs a
            // commit, and drops it once "removed" is reported. The listing of one conversation
            // keeps it in either case.
            if (!conversation && textOr(a, "state") == "ended" &&
                !jsonkit::tolerantBool(a, "commit_due").value_or(false))
                continue;
            list.push_back(a);
        }
        Value answer = Value::object();
        answer["assignments"] = std::move(list);
        return Reply::json(200, answer);
    };
    route(host, f, "GET", "/v1/chat/agent-assignments",
          [listed](const HandlerRequest&, RelayFake::Device& asker) {
              return listed(asker, nullptr);
          });
    route(host, f, "GET", "/v1/chat/conversations/:conversation/agent-assignments",
          [listed](const HandlerRequest& r, RelayFake::Device& asker) {
              const std::string conversation = r.param("conversation");
              return listed(asker, &conversation);
          });
    route(host, f, "POST", "/v1/chat/conversations/:conversation/agent-assignments",
          [&f](const HandlerRequest& r, RelayFake::Device&) {
              const std::string enrollment = textOr(bodyOf(r), "enrollment_id");
              const auto* agent = f.byEnrollment(enrollment);
              Value a = Value::object();
              a["id"] = "asg-" + std::to_string(f.assignments.size() + 1);
              a["conversation_id"] = r.param("conversation");
              a["enrollment_id"] = enrollment;
              // Empty when the enrollment is unknown or its device has not yet uploaded a package
              // that gave it an id; the assignment is created all the same.
              a["device_id"] = agent && agent->deviceId ? *agent->deviceId : "";
              a["state"] = "pending_add";
              a["commit_due"] = true;
              f.assignments.push_back(a);
              return Reply::json(201, a);
          });
    // Requires both the assignment and the conversation to match. The pointer leads into
    // f.assignments, so the handlers change the stored assignment itself.
    const auto find = [&f](const HandlerRequest& r) -> Value* {
        for (auto& a : f.assignments)
            if (textOr(a, "id") == r.param("assignment") &&
                textOr(a, "conversation_id") == r.param("conversation"))
                return &a;
        return nullptr;
    };
    route(host, f, "DELETE", "/v1/chat/conversations/:conversation/agent-assignments/:assignment",
          [find](const HandlerRequest& r, RelayFake::Device&) {
              Value* a = find(r);
              if (a == nullptr) return errorReply(404, "not_found", "no such assignment");
              (*a)["state"] = "ended";
              (*a)["commit_due"] = true;
              return Reply::status(204);
          });
    for (const char* change : {"added", "removed"}) {
        // A string of its own for each pass, copied into the handler, which needs it to choose the
        // state and to name the change in its report.
        const std::string name = change;
        route(host, f, "POST",
              "/v1/chat/conversations/:conversation/agent-assignments/:assignment/" + name,
              [&f, find, name](const HandlerRequest& r, RelayFake::Device&) {
                  Value* a = find(r);
                  if (a == nullptr) return errorReply(404, "not_found", "no such assignment");
                  (*a)["state"] = name == "added" ? "active" : "ended";
                  (*a)["commit_due"] = false;
                  Value report = Value::object();
                  report["id"] = textOr(*a, "id");
                  report["change"] = name;
                  // A report without an epoch is recorded as -1, which a test can tell from epoch
                  // 0.
                  report["epoch"] = jsonkit::tolerantInt(bodyOf(r), "epoch").value_or(-1);
                  f.assignmentReports.push_back(report);
                  return Reply::json(200, Value::object());
              });
    }
    route(host, f, "GET", "/v1/chat/conversations/:conversation/agents",
          [](const HandlerRequest&, RelayFake::Device&) {
              return Reply::json(200, *jsonkit::parse(R"({"names":[],"agents":[]})"));
          });
}

void installConversations(LoopbackHost& host, RelayFake& f) {
    route(host, f, "GET", "/v1/chat/conversations",
          [&f](const HandlerRequest& r, RelayFake::Device& asker) {
              std::size_t offset = 0;
              std::size_t limit = 50;
              if (const auto* o = r.request.param("offset")) offset = std::stoul(*o);
              if (const auto* l = r.request.param("limit")) limit = std::stoul(*l);
              // Filtered before paging, so offset and limit count only the conversations the asker
              // can see. The rows keep the order in which conversations were added; updated_at is
              // there for a client that sorts by recency.
              std::vector<Value> mine;
              for (const auto& c : f.conversations)
                  if (isMember(c, asker.velmarin))
                      mine.push_back(conversationFor(c, asker.velmarin));
              Value page = Value::array();
              // An offset past the end gives an empty page with 200. With three conversations,
              // offset 2 and limit 50 give one row.
              for (std::size_t i = offset; i < mine.size() && page.size() < limit; ++i)
                  page.push_back(mine[i]);
              return Reply::json(200, page);
          });
    route(host, f, "GET", "/v1/chat/conversations/:id",
          [&f](const HandlerRequest& r, RelayFake::Device& asker) {
              const auto* c = conversationOf(f, r.param("id"));
              if (c == nullptr || !isMember(*c, asker.velmarin))
                  return errorReply(404, "not_found", "no such conversation");
              return Reply::json(200, conversationFor(*c, asker.velmarin));
          });
    // Every open owner stream of the recipient's other devices hears the
    // request state; it is no lane entry (nothing acknowledges it), and a
    // device offline reads it from the next list.
    const auto announce = [&f](const RelayFake::Conversation& c,
                               const std::string& fromEnrollment) {
        for (const auto& d : f.devices) {
            // Leaves out the device that caused the change and all devices that are not the
            // recipient's. An opener's devices therefore hear nothing, not even about a decline.
            if (d.enrollmentId == fromEnrollment || !isRecipient(c, d.velmarin)) continue;
            Value event = Value::object();
            event["type"] = "request_state_changed";
            event["conversation_id"] = c.id;
            event["request_state"] = c.requestState.value_or("accepted");
            for (auto& stream : f.streams[d.enrollmentId])
                if (!stream->clientClosed()) stream->send("request_state_changed", event);
        }
    };
    // Opens a one-to-one conversation or returns the one that exists, whichever side opened it:
    // 200 for an existing one, whose request state stays as it is, and 201 for a new one.
    const auto open = [&f, announce](const std::string& target, RelayFake::Device& asker) {
        for (const auto& c : f.conversations)
            if (!c.group && isMember(c, asker.velmarin) && isMember(c, target))
                return Reply::json(200, conversationFor(c, asker.velmarin));
        // A new conversation is a message request to the other person.
        f.conversations.push_back(
            {"conv-" + std::to_string(f.conversations.size() + 1), {asker.velmarin, target}});
        auto& c = f.conversations.back();
        c.createdAt = c.updatedAt = f.stamp();
        // Must be set before announce(), which reports a conversation without a state as accepted.
        // The target was stored as second member above, and that makes it the recipient.
        c.requestState = "pending";
        announce(c, asker.enrollmentId);
        return Reply::json(201, conversationFor(c, asker.velmarin));
    };
    for (const char* answer : {"accept", "decline"}) {
        // Each route gets its own state, copied into the handler because this variable ends with
        // the loop pass.
        const std::string state = std::string(answer) == "accept" ? "accepted" : "declined";
        route(host, f, "POST", std::string("/v1/chat/conversations/:id/") + answer,
              [&f, announce, state](const HandlerRequest& r, RelayFake::Device& asker) {
                  for (auto& c : f.conversations) {
                      if (c.id != r.param("id") || !isMember(c, asker.velmarin)) continue;
                      // A member who opened the conversation gets 403 and an outsider gets 404.
                      // Groups and own notes have no recipient, so any member gets 403 there.
                      if (!isRecipient(c, asker.velmarin))
                          return errorReply(403, "forbidden", "not this member's request");
                      c.requestState = state;
                      announce(c, asker.enrollmentId);
                      return Reply::status(202);
                  }
                  return errorReply(404, "not_found", "no such conversation");
              });
    }
    route(host, f, "POST", "/v1/chat/conversations",
          [open](const HandlerRequest& r, RelayFake::Device& asker) {
              return open(textOr(bodyOf(r), "target_velmarin"), asker);
          });
    route(host, f, "POST", "/v1/chat/conversations/velmarin/:address",
          [open](const HandlerRequest& r, RelayFake::Device& asker) {
              return open(r.param("address"), asker);
          });
    // Own notes list the same person twice, which is the mark isOwnNotes() looks for. They are
    // created without a request state and without an announcement, and a second call returns the
    // first conversation with 200.
    route(host, f, "POST", "/v1/chat/conversations/self",
          [&f](const HandlerRequest&, RelayFake::Device& asker) {
              for (const auto& c : f.conversations)
                  if (isOwnNotes(c) && c.members[0] == asker.velmarin)
                      return Reply::json(200, conversationFor(c, asker.velmarin));
              f.conversations.push_back({"conv-" + std::to_string(f.conversations.size() + 1),
                                         {asker.velmarin, asker.velmarin}});
              auto& notes = f.conversations.back();
              notes.createdAt = notes.updatedAt = f.stamp();
              return Reply::json(201, conversationFor(notes, asker.velmarin));
          });
    // Registered on the host directly and not through route(), so it needs no bearer and a client
    // can read it before it has a token.
    host.on("GET", "/v1/chat/clients/config", [&f](const HandlerRequest&) {
        if (f.configDown) return errorReply(503, "unavailable", "configuration unavailable");
        return Reply::json(200, f.config);
    });
}

}  // namespace

// Installs all routes on the host's RelayFake and returns it for the test to seed and inspect. The
// handlers refer to it, so it must live as long as the host can call them.
RelayFake& installRelay(LoopbackHost& host) {
    RelayFake& f = host.area<RelayFake>();
    installEnvelopes(host, f);
    installKeyPackages(host, f);
    installDevices(host, f);
    installAssignments(host, f);
    installConversations(host, f);
    return f;
}

}  // namespace velmarin::test

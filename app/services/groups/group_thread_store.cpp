/*
 * Keeps group threads in two places: lines as message rows, and names, pictures, invitations and
 * the conversation link as keyring text. Both messages and changes pass through append, which
 * queues them per conversation, and entries later recognises them by the marker block put in
 * front. The recorder feeds the store from one chain: first the messages kept from an earlier run,
 * then live events in the order heard. A kept message is deleted only after its line is stored, so
 * an interruption leads to a repeat under the same id rather than a loss.
 */
#include "app/services/groups/group_thread_store.h"

#include <algorithm>

#include "app/services/groups/group_log.h"
#include "app/services/groups/group_thread_records.h"
#include "app/storage/device_id_store.h"
#include "crypto_core/encoding.h"

namespace velmarin::groups {

namespace {

// Starting from an array rather than a default value makes an empty list come out as an empty
// array.
Value stringArray(const std::vector<std::string>& items) {
    Value out = Value::array();
    for (const auto& s : items)
        out.push_back(s);
    return out;
}

Value changeLine(std::string_view change) {
    Value v = Value::object();
    v["change"] = std::string(change);
    return v;
}

Value whoLine(std::string_view change, const std::string& who) {
    Value v = changeLine(change);
    v["who"] = who;
    return v;
}

}  // namespace

// A null clock, which is the default argument, selects the system clock.
GroupThreadStore::GroupThreadStore(std::shared_ptr<data::MessageDb> db,
                                   std::shared_ptr<keyring::KeyValueStore> keyring,
                                   std::string ownAddress, std::shared_ptr<async::Clock> clock)
    : db_(std::move(db)),
      keyring_(std::move(keyring)),
      own_(std::move(ownAddress)),
      clock_(clock ? std::move(clock) : async::Clock::system()) {}

// With own address "a", kind "ref" and id "c1" the key is "group_thread.v1.a|ref|c1". The own
// address keeps the entries of different accounts apart in one keyring. Kind "ref" takes a
// conversation id, the other kinds a group reference; mixing them up finds nothing.
std::string GroupThreadStore::keyOf(std::string_view kind, std::string_view id) const {
    return "group_thread.v1." + own_ + "|" + std::string(kind) + "|" + std::string(id);
}

async::Future<void> GroupThreadStore::link(std::string conversationId, std::string groupRef) {
    // A coroutine member holds only a bare this, so the local shared pointer keeps the store alive
    // across the awaits below.
    auto self = shared_from_this();
    // The link is stored in both directions. This one, conversation to group, is what groupRefFor
    // and hiddenByInvitation read.
    auto writingRef = keyring_->write(keyOf("ref", conversationId), groupRef);
    co_await writingRef;
    auto writingRow = keyring_->write(keyOf("row", groupRef), conversationId);
    co_await writingRow;
}

async::Future<std::optional<std::string>> GroupThreadStore::groupRefFor(
    std::string conversationId) {
    return keyring_->read(keyOf("ref", conversationId));
}

// Adds or replaces one name in the group's stored object. One chain serves the names of every
// group. If the stored text is malformed, names throws before the write, so the old entry stays as
// it was.
async::Future<void> GroupThreadStore::named(std::string groupRef, std::string address,
                                            std::string name) {
    auto self = shared_from_this();
    // Read, change and write back one at a time, so no name is lost.
    return namesChain_.run([self, groupRef, address, name]() -> async::Future<void> {
        // The inner coroutine takes its values as parameters because those are copied into its
        // frame. Captures live in the lambda object, which may be gone by the time the coroutine
        // resumes.
        return [](std::shared_ptr<GroupThreadStore> s, std::string ref, std::string a,
                  std::string n) -> async::Future<void> {
            auto reading = s->names(ref);
            auto current = co_await reading;
            current[a] = n;
            Value out = Value::object();
            for (const auto& [k, v] : current)
                out[k] = v;
            auto writing = s->keyring_->write(s->keyOf("names", ref), jsonkit::write(out));
            co_await writing;
        }(self, groupRef, address, name);
    });
}

async::Future<std::map<std::string, std::string>> GroupThreadStore::names(std::string groupRef) {
    auto self = shared_from_this();
    auto reading = keyring_->read(keyOf("names", groupRef));
    const auto text = co_await reading;
    // No entry yet reads as no names, which lets named store a group's first one.
    if (!text) co_return std::map<std::string, std::string>{};
    co_return decodeGroupNames(*text, groupRef);
}

// The keyring holds text, so the picture's bytes are stored as base64.
async::Future<void> GroupThreadStore::avatar(std::string groupRef, Bytes bytes) {
    return keyring_->write(keyOf("avatar", groupRef), crypto::base64Encode(bytes));
}

// The mere presence of this entry marks the invitation as pending: hiddenByInvitation tests for
// it, and accepted removes it.
async::Future<void> GroupThreadStore::invited(std::string groupRef, std::string by) {
    Value v = Value::object();
    v["by"] = by;
    return keyring_->write(keyOf("invite", groupRef), jsonkit::write(v));
}

// None means either that no invitation is pending or that its record names no inviter. To ask
// whether one is pending, use hiddenByInvitation.
async::Future<std::optional<std::string>> GroupThreadStore::invitedBy(std::string groupRef) {
    auto self = shared_from_this();
    auto reading = keyring_->read(keyOf("invite", groupRef));
    const auto text = co_await reading;
    if (!text) co_return std::nullopt;
    co_return decodeInviter(*text);
}

async::Future<void> GroupThreadStore::accepted(std::string groupRef) {
    return keyring_->remove(keyOf("invite", groupRef));
}

async::Future<bool> GroupThreadStore::hiddenByInvitation(std::string conversationId) {
    auto self = shared_from_this();
    auto linking = groupRefFor(conversationId);
    const auto ref = co_await linking;
    // A conversation without a link to a group is never hidden.
    if (!ref) co_return false;
    auto reading = keyring_->read(keyOf("invite", *ref));
    const auto invite = co_await reading;
    // Only presence counts, so an invitation whose text does not read still hides the
    // conversation.
    co_return invite.has_value();
}

async::Future<void> GroupThreadStore::forget(std::string conversationId, std::string groupRef) {
    auto self = shared_from_this();
    // Behind any line still being appended, so none outlives the deletion.
    return appends_[conversationId].run([self, conversationId, groupRef]() -> async::Future<void> {
        return [](std::shared_ptr<GroupThreadStore> s, std::string conversation,
                  std::string ref) -> async::Future<void> {
            // The rows go before the keyring entries; if this deletion throws, the invitation and
            // the link are still in place.
            auto deleting = s->db_->deleteConversation(conversation);
            co_await deleting;
            for (const char* kind : {"names", "avatar", "invite", "row"}) {
                auto removing = s->keyring_->remove(s->keyOf(kind, ref));
                co_await removing;
            }
            // The link goes last, so when an earlier removal fails, groupRefFor still finds the
            // group and forget can be run again.
            auto unlinking = s->keyring_->remove(s->keyOf("ref", conversation));
            co_await unlinking;
        }(self, conversationId, groupRef);
    });
}

// The sender travels inside the line as a leading marker block, which entries reads and strips
// again. Even a message without blocks therefore makes a line that entries can show.
async::Future<void> GroupThreadStore::message(std::string conversationId,
                                              std::vector<models::Block> blocks, std::string from,
                                              std::string id) {
    Value sender = Value::object();
    sender["type"] = "group_sender";
    sender["from"] = from;
    std::vector<models::Block> line;
    line.emplace_back(models::UnknownBlock{std::move(sender)});
    for (auto& b : blocks)
        line.push_back(std::move(b));
    // The own address decides the side: own messages get the user role, those of anyone else the
    // assistant role.
    return append(std::move(conversationId),
                  from == own_ ? models::ChatRole::user : models::ChatRole::assistant,
                  std::move(line), std::move(id));
}

// Hashing gives an id of fixed shape whatever the envelope id looks like. The first 32 of the 64
// digits are used: a digest starting 00112233445566778899aabbccddeeff becomes
// 00112233-4455-6677-8899-aabbccddeeff.
std::string GroupThreadStore::lineIdOf(std::string_view envelopeId) {
    const std::string hex = hexSha256(Bytes(envelopeId.begin(), envelopeId.end()));
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

void GroupThreadStore::keepNow(const data::PendingEnvelope& record) {
    db_->putPendingNow(record);
}

// Call this only once the line is stored; deleting the record earlier would lose the message if
// the device stopped in between.
async::Future<void> GroupThreadStore::finishKept(std::string envelopeId) {
    return db_->deletePending(std::move(envelopeId));
}

// Replays each kept record in a fixed order: name, line, deletion of the record. A stop before the
// deletion repeats the record next time, and lineIdOf then gives the line the same id. An error
// while writing ends the run and leaves this record and the later ones kept.
async::Future<std::vector<std::string>> GroupThreadStore::resumeKept() {
    auto self = shared_from_this();
    auto listing = db_->pendingOfKind(data::PendingKind::groupMessage);
    const auto records = co_await listing;
    std::vector<std::string> updated;
    for (const auto& record : records) {
        std::optional<GroupPayload> payload;
        try {
            payload = GroupPayload::decode(record.body);
        } catch (const std::exception& e) {
            groupLogger().warning("kept group message " + record.id +
                                  " does not read: " + e.what());
            // An unreadable record is skipped without being deleted, so it does not hold up the
            // others and is tried again at the next start.
            continue;
        }
        groupLogger().info(record.conversationId + ": finishing group message " + record.id +
                           ", decrypted before this device stopped");
        const std::string from = record.sender.value_or("");
        if (payload->memberName) {
            const std::string ref = groupRefOf(record.groupId);
            auto naming = named(ref, from, *payload->memberName);
            co_await naming;
        }
        auto writing = message(record.conversationId, payload->blocks, from, lineIdOf(record.id));
        co_await writing;
        auto finishing = finishKept(record.id);
        co_await finishing;
        // Each conversation is listed once, in order of first appearance: records for A, B, A give
        // A, B.
        if (std::find(updated.begin(), updated.end(), record.conversationId) == updated.end())
            updated.push_back(record.conversationId);
    }
    co_return updated;
}

// Stores a change as a system line under a new random id, so storing the same change twice makes
// two lines. Data that is not an object leaves a line with only its type.
async::Future<void> GroupThreadStore::change(std::string conversationId, Value data) {
    Value map = Value::object();
    map["type"] = "group_change";
    if (data.is_object()) {
        // The members are copied over the map, so data must not carry its own "type": it would
        // replace the marker by which entries recognises the line.
        for (const auto& [k, v] : data.items())
            map[k] = v;
    }
    std::vector<models::Block> line;
    line.emplace_back(models::UnknownBlock{std::move(map)});
    return append(std::move(conversationId), models::ChatRole::system, std::move(line));
}

// The one way to appendNow. Reading the highest number and writing the row must not interleave
// with another append: two that both read 7 would both write 8.
async::Future<void> GroupThreadStore::append(std::string conversationId, models::ChatRole role,
                                             std::vector<models::Block> blocks, std::string id) {
    auto self = shared_from_this();
    return appends_[conversationId].run([self, conversationId, role, blocks, id] {
        return self->appendNow(conversationId, role, blocks, id);
    });
}

async::Future<void> GroupThreadStore::appendNow(std::string conversationId, models::ChatRole role,
                                                std::vector<models::Block> blocks, std::string id) {
    auto self = shared_from_this();
    auto marking = db_->highWaterMark(conversationId);
    const auto highest = co_await marking;
    models::ChatMessage m;
    m.id = id.empty() ? crypto::randomUuidV4() : std::move(id);
    m.conversationId = conversationId;
    // Numbering starts at 1 in an empty conversation; after a highest number of 7 the next line
    // gets 8. A line with a repeated id also gets a new number.
    m.seq = highest.value_or(0) + 1;
    m.role = role;
    m.blocks = std::move(blocks);
    // This is the time of storing, not of sending, so a message finished after a restart carries
    // the later time. Thread order comes from seq instead.
    m.createdAt = jsonkit::DateTime::fromSystemTime(clock_->now()).toLocal();
    m.status = models::DeliveryStatus::delivered;
    m.arrival = models::MessageArrival::unknown;
    auto writing = db_->upsert(std::move(m), own_);
    co_await writing;
}

// Turns the conversation's rows back into thread entries, oldest number first. Rows without a
// leading marker of a known type are left out.
async::Future<std::vector<GroupThreadEntry>> GroupThreadStore::entries(std::string conversationId) {
    auto self = shared_from_this();
    auto reading = db_->getMessages(conversationId);
    auto messages = co_await reading;
    std::sort(
        messages.begin(), messages.end(),
        [](const models::ChatMessage& a, const models::ChatMessage& b) { return a.seq < b.seq; });
    std::vector<GroupThreadEntry> out;
    for (const auto& m : messages) {
        if (m.blocks.empty()) continue;
        const auto* first = m.blocks.front().as<models::UnknownBlock>();
        if (!first || !first->raw.is_object()) continue;
        const auto type = jsonkit::tolerantString(first->raw, "type");
        if (type == "group_sender") {
            // A marker without its sender is one unreadable line, not a
            // thread that no longer opens.
            auto from = jsonkit::tolerantString(first->raw, "from");
            if (!from) continue;
            GroupThreadMessage msg;
            msg.from = std::move(*from);
            msg.mine = msg.from == own_;
            // The first block is the sender marker, so the content starts at the second; the check
            // for empty blocks above makes this offset valid.
            msg.blocks.assign(m.blocks.begin() + 1, m.blocks.end());
            out.emplace_back(std::move(msg));
        } else if (type == "group_change") {
            out.emplace_back(GroupThreadLine{first->raw});
        }
    }
    co_return out;
}

// Builds the data that change stores. The visitor picks the branch at compile time by the
// alternative's type.
Value GroupThreadStore::changeData(const MembershipChange& change) {
    return std::visit(
        [](const auto& c) -> Value {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, PersonAdded>) {
                return whoLine("personAdded", c.who);
            } else if constexpr (std::is_same_v<T, PersonLeft>) {
                return whoLine("personLeft", c.who);
            } else if constexpr (std::is_same_v<T, PersonRemoved>) {
                return whoLine("personRemoved", c.who);
            } else if constexpr (std::is_same_v<T, DeviceAdded>) {
                return whoLine("deviceAdded", c.who);
            } else if constexpr (std::is_same_v<T, DeviceRemoved>) {
                return whoLine("deviceRemoved", c.who);
            } else if constexpr (std::is_same_v<T, RolesChanged>) {
                Value v = changeLine("rolesChanged");
                v["made"] = stringArray(c.made);
                v["dismissed"] = stringArray(c.dismissed);
                return v;
            } else if constexpr (std::is_same_v<T, ProfileChanged>) {
                Value v = changeLine("profileChanged");
                if (c.title) v["title"] = *c.title;
                // The key is present only when the picture changed; it is never written as false.
                if (c.picture) v["picture"] = true;
                return v;
            } else {
                // This branch takes every alternative not named above, so a new kind of membership
                // change needs its own branch or it is recorded as a policy change.
                return changeLine("policyChanged");
            }
        },
        change);
}

Value GroupThreadStore::removedMeData() {
    return changeLine("removedMe");
}

// Use this rather than the constructor, which neither resumes nor subscribes. The callbacks hold
// weak pointers because the recorder owns the chain and the subscription; strong ones would keep
// it alive through itself.
std::shared_ptr<GroupThreadRecorder> GroupThreadRecorder::start(
    std::shared_ptr<GroupThreadStore> store, async::Stream<GroupThreadEvent> events) {
    auto recorder = std::make_shared<GroupThreadRecorder>(std::move(store));
    std::weak_ptr<GroupThreadRecorder> weak = recorder;
    // First the messages kept before the device stopped.
    recorder->chain_.append(
        [weak]() -> async::Future<void> {
            auto self = weak.lock();
            if (!self) return async::Future<void>::ready();
            return [](std::shared_ptr<GroupThreadRecorder> r) -> async::Future<void> {
                auto resuming = r->store_->resumeKept();
                const auto updated = co_await resuming;
                for (const auto& c : updated)
                    if (!r->closed_) r->updated_.add(c);
            }(self);
        },
        [](std::exception_ptr e) {
            groupLogger().warning("kept group messages not finished: " + failureText(e));
        });
    recorder->sub_ = events.listen([weak](const GroupThreadEvent& event) {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        // A queued event holds the recorder strongly until it is recorded, and its handler logs a
        // failure instead of passing it on.
        self->chain_.append(
            [self, event] { return self->record(event); },
            [](std::exception_ptr e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& x) {
                    groupLogger().warning(std::string("group thread event not recorded: ") +
                                          x.what());
                } catch (...) {
                }
            });
    });
    return recorder;
}

GroupThreadRecorder::GroupThreadRecorder(std::shared_ptr<GroupThreadStore> store)
    : store_(std::move(store)) {}

// Links the conversation first for every event, so that the group can be found from it before
// anything else is stored. An event kind without a branch below still links and announces.
async::Future<void> GroupThreadRecorder::record(GroupThreadEvent event) {
    auto self = shared_from_this();
    const std::string c = event.conversationId;
    const std::string r = groupRefOf(event.event);
    auto linking = store_->link(c, r);
    co_await linking;
    if (std::holds_alternative<GroupCatchingUp>(event.event)) {
        // Held in memory only, until the group's next membership change clears it.
        catchingUp_.insert(r);
    } else if (const auto* named = std::get_if<GroupMemberNamed>(&event.event)) {
        auto naming = store_->named(r, named->from, named->name);
        co_await naming;
    } else if (const auto* avatar = std::get_if<GroupAvatarReceived>(&event.event)) {
        auto keeping = store_->avatar(r, avatar->bytes);
        co_await keeping;
    } else if (std::holds_alternative<GroupRemovedMe>(event.event)) {
        auto writing = store_->change(c, GroupThreadStore::removedMeData());
        co_await writing;
    } else if (const auto* changed = std::get_if<GroupMembershipChanged>(&event.event)) {
        // Cleared before the lines are written, so the mark goes even when the list of changes is
        // empty or a write fails.
        catchingUp_.erase(r);
        for (const auto& change : changed->changes) {
            auto writing = store_->change(c, GroupThreadStore::changeData(change));
            co_await writing;
        }
    } else if (const auto* message = std::get_if<GroupMessageReceived>(&event.event)) {
        // A kept message gets the id derived from its envelope, the same one resumeKept would use;
        // without an envelope the id is empty and append makes a random one.
        const std::string kept = message->keptEnvelope;
        auto writing =
            store_->message(c, message->blocks, message->from,
                            kept.empty() ? std::string() : GroupThreadStore::lineIdOf(kept));
        co_await writing;
        // Only after the line is stored may the kept copy go.
        if (!kept.empty()) {
            auto finishing = store_->finishKept(kept);
            co_await finishing;
        }
    } else if (const auto* invited = std::get_if<GroupInvited>(&event.event)) {
        auto writing = store_->invited(r, invited->by);
        co_await writing;
    }
    // Reached only when all the writes above succeeded, so listeners hear of a conversation after
    // its data is in place.
    if (!closed_) updated_.add(c);
}

// Events already queued are still recorded after this, but no longer announced: closed_ keeps them
// from adding to the closed stream.
void GroupThreadRecorder::close() {
    closed_ = true;
    sub_.cancel();
    updated_.close();
}

}  // namespace velmarin::groups

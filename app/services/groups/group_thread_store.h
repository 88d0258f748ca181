// A group's thread lives on this device only: its lines are message rows of
// the group's conversation marked by a leading unknown block; names, a
// pending invitation and the conversation-group link live in the keyring.
// The recorder turns the lane's thread events into those, one at a time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/data/local/message_db.h"
#include "app/services/groups/group_lane.h"
#include "toolkit/async/chains.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/stream.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::groups {

struct GroupThreadLine {
    Value map;  // the change line's whole map, "type" included
};
struct GroupThreadMessage {
    std::string from;
    bool mine = false;
    std::vector<models::Block> blocks;
};
using GroupThreadEntry = std::variant<GroupThreadLine, GroupThreadMessage>;

class GroupThreadStore : public std::enable_shared_from_this<GroupThreadStore> {
public:
    GroupThreadStore(std::shared_ptr<data::MessageDb> db,
                     std::shared_ptr<keyring::KeyValueStore> keyring, std::string ownAddress,
                     std::shared_ptr<async::Clock> clock = nullptr);

    async::Future<void> link(std::string conversationId, std::string groupRef);
    async::Future<std::optional<std::string>> groupRefFor(std::string conversationId);
    async::Future<void> named(std::string groupRef, std::string address, std::string name);
    // Throws jsonkit::TypeError when the stored entry is not an object.
    async::Future<std::map<std::string, std::string>> names(std::string groupRef);
    async::Future<void> avatar(std::string groupRef, Bytes bytes);
    async::Future<void> invited(std::string groupRef, std::string by);
    async::Future<std::optional<std::string>> invitedBy(std::string groupRef);
    async::Future<void> accepted(std::string groupRef);
    // True while the conversation's group has a pending invitation: its
    // lines stay hidden (search leaves them out) until the user accepts.
    async::Future<bool> hiddenByInvitation(std::string conversationId);
    // After leaving from the invitation: the conversation's lines (and their
    // full-text rows) and every entry of the group are deleted.
    async::Future<void> forget(std::string conversationId, std::string groupRef);
    // Lines of one conversation are appended one after another, whoever
    // appends them, so their sequence numbers are distinct.
    // `id`: the line's id (a new one when empty); a line of the same id
    // replaces the earlier one.
    async::Future<void> message(std::string conversationId, std::vector<models::Block> blocks,
                                std::string from, std::string id = {});
    // A received message's plaintext, committed before this returns, until
    // its line is stored (`finishKept`); throws when it cannot be committed.
    void keepNow(const data::PendingEnvelope& record);
    async::Future<void> finishKept(std::string envelopeId);
    // The lines of messages kept but not stored before the device stopped;
    // answers the conversations that got lines.
    async::Future<std::vector<std::string>> resumeKept();
    // The same envelope always makes the same line, so a message decrypted
    // again after a kill is stored once.
    static std::string lineIdOf(std::string_view envelopeId);
    async::Future<void> change(std::string conversationId, Value data);
    async::Future<std::vector<GroupThreadEntry>> entries(std::string conversationId);

    static Value changeData(const MembershipChange& change);
    static Value removedMeData();
    const std::string& ownAddress() const { return own_; }
    std::string keyOf(std::string_view kind, std::string_view id) const;

private:
    async::Future<void> append(std::string conversationId, models::ChatRole role,
                               std::vector<models::Block> blocks, std::string id = {});
    async::Future<void> appendNow(std::string conversationId, models::ChatRole role,
                                  std::vector<models::Block> blocks, std::string id);

    std::shared_ptr<data::MessageDb> db_;
    std::shared_ptr<keyring::KeyValueStore> keyring_;
    std::string own_;
    std::shared_ptr<async::Clock> clock_;
    std::map<std::string, async::SerialChain> appends_;
    async::SerialChain namesChain_;
};

class GroupThreadRecorder : public std::enable_shared_from_this<GroupThreadRecorder> {
public:
    // Subscribes to the events at once.
    static std::shared_ptr<GroupThreadRecorder> start(std::shared_ptr<GroupThreadStore> store,
                                                      async::Stream<GroupThreadEvent> events);
    explicit GroupThreadRecorder(std::shared_ptr<GroupThreadStore> store);

    const std::shared_ptr<GroupThreadStore>& store() const { return store_; }
    async::Stream<std::string> updated() const { return updated_.stream(); }
    const std::set<std::string>& catchingUp() const { return catchingUp_; }
    // Completes when every event heard so far is recorded.
    async::Future<void> idle() const { return chain_.tail(); }
    void close();

private:
    async::Future<void> record(GroupThreadEvent event);

    std::shared_ptr<GroupThreadStore> store_;
    async::Subscription sub_;
    async::TailChain chain_;
    async::StreamController<std::string> updated_ =
        async::StreamController<std::string>::broadcast();
    std::set<std::string> catchingUp_;
    bool closed_ = false;
};

}  // namespace velmarin::groups

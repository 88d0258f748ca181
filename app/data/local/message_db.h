#pragma once

// The per-profile encrypted store of the device-held chat: messages and
// their full-text index, the cached conversation list, failure counts of
// inbound envelopes, the notification state of conversations and the
// envelope cursors. It opens lazily, once, on first use; while it cannot
// open, every operation answers from memory or with an empty value.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/data/local/pending_envelopes.h"
#include "app/data/local/store_environment.h"
#include "app/models/chat_message.h"
#include "app/models/conversation.h"
#include "app/storage/secure_key_store.h"
#include "toolkit/async/future.h"
#include "toolkit/sqlite/database.h"

namespace velmarin::data {

// Why a store is unavailable.
enum class StoreOpenFailure {
    keyUnavailable,
    missingPlugin,
    notEncrypted,
    openFailed,
    corrupt,
    keyWrongOrAbsent,
};

std::string_view nameOf(StoreOpenFailure failure);

// One row of a table as column name to value (null, integer, real or text).
using ColumnMap = std::map<std::string, jsonkit::Value>;
ColumnMap columnMapOf(const sqlite::Statement& row);

// Work that must be on disk before it goes on (a decrypted message) found
// the store unavailable.
class MessageDbUnavailable : public std::runtime_error {
public:
    MessageDbUnavailable() : std::runtime_error("message database unavailable") {}
};

class MessageDb : public std::enable_shared_from_this<MessageDb> {
public:
    static constexpr int kSchemaVersion = 11;
    static constexpr size_t kRecentIdCap = 4096;
    static constexpr int kLatestPageSize = 50;
    static constexpr int kRangeLimit = 2000;
    static constexpr int kSearchLimit = 50;
    static constexpr int kLiveShareLimit = 200;

    explicit MessageDb(StoreEnvironment environment);
    ~MessageDb();
    MessageDb(const MessageDb&) = delete;
    MessageDb& operator=(const MessageDb&) = delete;

    // The lazy, single-flight getter behind every operation; none while the
    // store is unavailable. An operation keeps its share of the connection
    // until it ends, so a close in between never frees it under the reader.
    async::Future<std::shared_ptr<sqlite::Database>> database();
    async::Future<bool> ensureOpen();
    async::Future<void> close();
    // Removes the profile's message database for good.
    async::Future<void> destroy();

    bool isOpen() const { return connection_ != nullptr; }
    std::optional<StoreOpenFailure> openFailure() const { return openFailure_; }
    const std::optional<std::string>& cipherName() const { return cipherName_; }
    bool cacheWasReset() const { return cacheWasReset_; }
    bool searchAvailable() const { return searchAvailable_; }
    // "fts5", "fts4" or empty.
    const std::string& fullTextKind() const { return ftsKind_; }
    // Where a reset put the file it could not open (empty when none).
    const std::filesystem::path& setAsideFile() const { return setAsideFile_; }

    // Messages.
    async::Future<void> upsert(models::ChatMessage message, std::string owner);
    async::Future<void> upsertAll(std::vector<models::ChatMessage> messages, std::string owner);
    async::Future<std::vector<models::ChatMessage>> insertNew(
        std::vector<models::ChatMessage> messages, std::string owner);
    async::Future<std::optional<int64_t>> highWaterMark(std::string conversationId);
    // Whether a message of this id is in the file (false without one).
    async::Future<bool> hasMessage(std::string id);
    async::Future<std::vector<models::ChatMessage>> getMessages(std::string conversationId);
    async::Future<std::vector<models::ChatMessage>> getLatestPage(std::string conversationId);
    async::Future<std::vector<models::ChatMessage>> getRangeFrom(std::string conversationId,
                                                                 int64_t fromSeq);
    // Pairs of (sender address, "" when unknown; message reference).
    using ReplyKey = std::pair<std::string, std::string>;
    async::Future<std::map<ReplyKey, models::ChatMessage>> resolveReplies(
        std::string conversationId, std::vector<ReplyKey> pairs);
    // The query goes to the full-text engine as typed; one the engine cannot
    // parse is run again as quoted words (fullTextQuery). Only a failure of
    // the database itself turns search off until the store opens again.
    async::Future<std::vector<models::ChatMessage>> search(std::string query, std::string owner);
    async::Future<std::vector<models::ChatMessage>> recentLiveShareMessages();

    // Conversations.
    // `complete` false: the host's list was cut short, so a conversation
    // missing from it is not known to be gone and keeps its place.
    async::Future<void> saveConversations(std::vector<models::Conversation> conversations,
                                          bool complete = true);
    async::Future<std::vector<models::Conversation>> loadConversations();
    async::Future<std::optional<models::Conversation>> loadConversation(std::string id);
    async::Future<void> setConversationHiddenAt(std::string id, std::optional<models::DateTime> at);
    async::Future<void> setConversationRequestState(std::string id,
                                                    std::optional<std::string> state);
    async::Future<void> deleteConversation(std::string id);
    async::Future<void> removeConversation(std::string id);

    // Envelope failures, cursors and notification state.
    async::Future<int64_t> recordEnvelopeFailure(std::string envelopeId);
    async::Future<void> clearEnvelopeFailure(std::string envelopeId);
    async::Future<std::optional<int64_t>> envelopeCursor(std::string scope);
    async::Future<void> advanceEnvelopeCursor(std::string scope, int64_t cursor);
    async::Future<std::vector<ColumnMap>> notificationStateRows();
    async::Future<std::optional<ColumnMap>> notificationStateRow(std::string conversationId);
    async::Future<void> putNotificationState(std::string conversationId, std::string linesJson,
                                             int64_t unread);
    async::Future<void> deleteNotificationState(std::string conversationId);

    // Decrypted envelopes not yet finished and Welcomes not yet accepted
    // (pending_envelopes). While the store is unavailable they are kept in
    // memory for the life of this object. A stored row that does not read is
    // skipped, never deleted.
    // A plaintext record fails with MessageDbUnavailable instead: it is
    // kept only where it survives the process.
    async::Future<void> putPending(PendingEnvelope record);
    // The same at once, on the open connection (MessageDbUnavailable when
    // there is none): nothing else runs between the caller and the commit.
    void putPendingNow(const PendingEnvelope& record);
    // The records of a run of decrypted envelopes the same way, in one
    // transaction: one synced commit for all of them.
    void putPendingRunNow(const std::vector<PendingEnvelope>& records);
    async::Future<std::optional<PendingEnvelope>> pending(std::string id);
    // In the order they were put.
    async::Future<std::vector<PendingEnvelope>> pendingOfKind(PendingKind kind);
    async::Future<void> deletePending(std::string id);

    // The columns every message query selects (the table's alias is m), and
    // the message a row of them holds.
    static std::string_view messageColumns();
    static models::ChatMessage messageFromRow(const sqlite::Statement& row);

    // The searchable text of a message: its text and code blocks, one space apart.
    static std::string extractText(const std::vector<models::Block>& blocks);
    // The user's words as full-text phrases, none of them read as query
    // syntax: what a search runs when the engine cannot parse the query as
    // typed. Empty when the query holds no word.
    static std::string fullTextQuery(std::string_view query);

private:
    struct Located {
        ProfileId profile;
        std::filesystem::path directory;
        ProfileStoreNames names;
    };

    static async::Future<std::shared_ptr<sqlite::Database>> openOnce(
        std::shared_ptr<MessageDb> self);
    async::Future<Located> locate();
    std::unique_ptr<sqlite::Database> openFile(const std::string& path,
                                               const crypto::SecureBytes& key);
    void publish(std::unique_ptr<sqlite::Database> connection, const Located& where);
    bool ensureFts(sqlite::Database& db);
    void backfillFts(sqlite::Database& db);
    void writeMessage(sqlite::Database& db, const models::ChatMessage& m, const std::string& owner);
    // Writes the finished records' deletions and the raised cursors that
    // wait for the next commit, inside the caller's transaction.
    void writeBookkeeping(sqlite::Database& db);
    // The record and the bookkeeping waiting for a commit, in one transaction.
    void commitPending(sqlite::Database& db, const std::vector<const PendingEnvelope*>& records);
    void flushBookkeeping();
    void remember(const models::ChatMessage& m);
    std::vector<models::ChatMessage> readMessages(sqlite::Statement& stmt);

    StoreEnvironment env_;
    std::shared_ptr<sqlite::Database> connection_;
    std::optional<StoreOpenFailure> openFailure_;
    bool cacheWasReset_ = false;
    std::shared_ptr<crypto::SecureKeyStore> keyStore_;
    std::deque<std::string> recentOrder_;
    std::unordered_set<std::string> recentIds_;
    std::unordered_map<std::string, int64_t> seqMarks_;
    std::optional<ProfileId> resolvedProfile_;
    std::optional<async::Future<std::shared_ptr<sqlite::Database>>> openInFlight_;
    bool searchAvailable_ = false;
    std::string ftsKind_;
    std::optional<std::string> cipherName_;
    std::unordered_map<std::string, int64_t> failureCounts_;
    // Ids with a row in envelope_failures, read at open (none when that
    // failed); this object is the table's only writer.
    std::optional<std::unordered_set<std::string>> failureRows_;
    std::unordered_map<std::string, int64_t> cursors_;
    std::map<std::string, std::pair<uint64_t, PendingEnvelope>> pendingInMemory_;
    // Ids of plaintext records this object committed and has not deleted.
    std::unordered_set<std::string> recordedPlaintexts_;
    uint64_t pendingOrder_ = 0;
    // Bookkeeping that rides with the next commit: deleting finished
    // records, raising cursors. Lost on a kill, it only repeats work.
    std::unordered_set<std::string> finishedPending_;
    std::map<std::string, int64_t> cursorWrites_;
    std::filesystem::path setAsideFile_;
};

}  // namespace velmarin::data

#pragma once

// Which MLS group serves which conversation scope, per velmarin, in the
// keyring; deleted conversations; key-package markers; and the engine anchor
// that tells when the state directory was wiped or replaced.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/key_value_store.h"
#include "toolkit/async/future.h"

namespace velmarin::crypto {

class MlsGroupDirectory {
public:
    using GroupId = std::vector<uint8_t>;
    static constexpr size_t kDeletedKept = 256;

    explicit MlsGroupDirectory(
        std::shared_ptr<data::KeyValueStore> store = data::keyringKeyValueStore())
        : store_(std::move(store)) {}

    static std::string conversationScope(const std::string& conversationId) {
        return "conv:" + conversationId;
    }
    static std::optional<std::string> conversationOfScope(const std::string& scope);

    async::Future<std::optional<GroupId>> groupFor(std::string v, std::string scope);
    // The group serving the scope: the one recorded first wins.
    async::Future<GroupId> record(std::string v, std::string scope, GroupId groupId);
    async::Future<void> recordReplacing(std::string v, std::string scope, GroupId groupId);
    async::Future<std::optional<std::string>> scopeForGroup(std::string v, GroupId groupId);
    // The mapping only; the reverse entry and the index stay.
    async::Future<void> forget(std::string v, std::string scope);
    async::Future<void> forgetConversation(std::string v, std::string conversationId);
    async::Future<bool> isDeletedConversation(std::string v, std::string conversationId);
    // Every mapping of v, the index and both key-package markers; the
    // deleted list and the anchor stay.
    async::Future<void> resetFor(std::string v);
    // True when the state directory changed since last seen and the
    // directory of v was reset.
    async::Future<bool> reconcileEngineAnchor(std::string v, std::filesystem::path stateDir);

    async::Future<void> markKeyPackagesPublished(std::string v, std::string value);
    async::Future<bool> keyPackagesPublished(std::string v, std::string value);
    // None when absent or the legacy "1".
    async::Future<std::optional<std::string>> keyPackagesPublishedBy(std::string v);
    async::Future<void> markOwnPoolRetired(std::string v, std::string value);
    async::Future<bool> ownPoolRetired(std::string v, std::string value);

    static constexpr const char* kAnchorFile = ".engine-instance";

private:
    std::shared_ptr<data::KeyValueStore> store_;
};

}  // namespace velmarin::crypto

// The group thread without GTK: the thread record of a conversation, the
// sentences of its change lines, and the three things the user does there
// (send, accept, leave from the invitation).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/services/groups/group_thread_store.h"
#include "toolkit/state/container.h"
#include "toolkit/state/providers.h"

namespace velmarin::groups {

struct GroupThread {
    std::vector<GroupThreadEntry> entries;  // oldest first
    std::optional<std::string> groupRef;    // none while not linked
    // Set while an invitation is pending; empty when nobody is known.
    std::optional<std::string> invitedBy;
    std::map<std::string, std::string> names;  // address to display name
};

async::Future<GroupThread> loadGroupThread(std::shared_ptr<GroupThreadStore> store,
                                           std::string conversationId);
// Recomputed on every thread update the recorder reports.
extern const state::FutureProviderFamily<GroupThread, std::string> groupThreadProvider;

using Naming = std::function<std::string(const std::string&)>;
// The sentence of one change line; none for a kind this screen does not know.
std::optional<std::string> groupLineText(const l10n::AppLocalizations& texts,
                                         const jsonkit::Value& change,
                                         const std::string& groupTitle, const Naming& name);
// The text blocks of a message, a line break apart.
std::string groupMessageText(const std::vector<models::Block>& blocks);
bool removedFromGroup(const std::vector<GroupThreadEntry>& entries);
// The name recorded for an address, else the address.
std::string nameIn(const std::map<std::string, std::string>& names, const std::string& address);
// The inviter's name, else address, else "Someone".
std::string inviterLabel(const l10n::AppLocalizations& texts, const GroupThread& thread);

// What the composer holds after a send failed: the sent text back, unless
// the user typed something meanwhile.
std::optional<std::string> draftAfterFailedSend(const std::string& sent,
                                                const std::string& current);

// The operations of the thread screen. Each invalidates the thread; each
// failure reaches the caller. False when there is no group service.
async::Future<bool> sendGroupText(std::shared_ptr<state::ProviderContainer> providers,
                                  std::string conversationId, std::string groupRef,
                                  std::string text);
async::Future<bool> acceptGroupInvitation(std::shared_ptr<state::ProviderContainer> providers,
                                          std::string conversationId, std::string groupRef);
// Leaves, then deletes what the invitation kept hidden.
async::Future<void> leaveGroupInvitation(std::shared_ptr<state::ProviderContainer> providers,
                                         std::string conversationId, std::string groupRef);

}  // namespace velmarin::groups

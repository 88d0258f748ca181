// Replies an agent device writes on behalf of one of its named sessions: a
// text block whose "by_session" object carries a device delegation signed by
// the person's root, a session delegation signed by the device, and the
// session key's signature over the reply. Every such block that arrives is
// checked here and keeps its verdict; the thread shows verified replies
// under the session's name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/models/block.h"
#include "app/models/chat_message.h"
#include "app/models/session_author.h"
#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::data {

struct SessionReplyContext {
    std::string ownVelmarin;
    std::vector<uint8_t> groupId;
    // The sender the envelope names; "" when none.
    std::string senderAddress;
    // Who the engine says sent the message (address, device id); none when
    // it named no device.
    std::optional<std::pair<std::string, std::string>> senderIdentity;
    // The person's 32-byte root key, from memory only.
    std::function<std::optional<std::vector<uint8_t>>(const std::string&)> rootKey;
    jsonkit::DateTime now = jsonkit::DateTime::nowUtc();
};

// The verdict on one text block (its JSON with "text" and "by_session"),
// given the message's raw "reply_to" (none when it quotes nothing). Never
// throws: input that cannot be checked is a refusal.
models::SessionAuthor verifySessionReply(const jsonkit::Value& textBlock,
                                         const SessionReplyContext& context,
                                         const std::optional<jsonkit::Value>& replyTo);

// The person a signed reply's device delegation names
// ("by_session"."device_delegation"."velmarin"), read before the reply is
// checked so that their root key can be fetched first; none for a block that
// names nobody.
std::optional<std::string> delegationAddressOf(const jsonkit::Value& block);

// What the session key signs. Throws std::invalid_argument "not canonical
// JSON" for a reply_to that holds a number with a fraction (or any value
// JSON has no canonical form for).
std::vector<uint8_t> sessionReplySigningInput(const std::vector<uint8_t>& groupId,
                                              const std::optional<jsonkit::Value>& replyTo,
                                              const std::string& sessionName,
                                              const std::string& text);

// Keys sorted by UTF-16 code units, no whitespace, integers only.
std::string canonicalJson(const jsonkit::Value& value);

// True for 1 to 32 lowercase letters, digits and inner hyphens.
bool isSessionName(std::string_view name);

// The text without the verified session's "<name>: " prefix.
std::string sessionReplyDisplayText(const std::string& text, const models::SessionAuthor& author);
std::vector<models::Block> sessionDisplayBlocks(const models::ChatMessage& message);

struct SessionNameLine {
    std::string name;
    std::optional<std::string> velmarin;  // none for the user's own sessions
};
struct DeviceNameLine {
    std::string label;
};
using SessionAuthorLine = std::variant<SessionNameLine, DeviceNameLine>;
std::optional<SessionAuthorLine> sessionAuthorLineFor(const models::ChatMessage& message);

// A verified session reply, or an unverified one that names its device.
bool isAgentDeviceReply(const std::vector<models::Block>& blocks);

}  // namespace velmarin::data

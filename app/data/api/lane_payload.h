// The plaintext inside an MLS application message of a client-held
// conversation: the message's blocks, its message reference, an optional
// reply reference and the sender's claim of who wrote it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/block.h"
#include "app/models/reply_ref.h"
#include "toolkit/json/value.h"

namespace velmarin::data {

class LanePayload {
public:
    // "sibling" or "agent" as the sender claims it; passed on as it came.
    // The MLS sender, not this, says who wrote a message.
    std::optional<std::string> origin;
    // The block list as received, kept for checking signed replies against
    // the exact maps that were sent.
    std::vector<jsonkit::Value> blocks;
    std::optional<std::string> ref;  // a valid message reference
    std::optional<jsonkit::Value> replyToRaw;

    // The object form: `blocks`, `ref` and, when given, `reply_to`.
    static std::string encode(const std::vector<models::Block>& blocks, const std::string& ref,
                              const std::optional<models::ReplyRef>& replyTo);
    // A block array, or an object with `blocks`; fails with
    // jsonkit::FormatError.
    static LanePayload decode(std::string_view bytes);

    // Every raw block built into a Block; an entry that is not an object
    // throws jsonkit::TypeError.
    std::vector<models::Block> toBlocks() const;
    std::optional<models::ReplyRef> replyTo() const;
    jsonkit::Value toJson() const;
};

}  // namespace velmarin::data

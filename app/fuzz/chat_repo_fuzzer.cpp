// The device-held repository's readers of decrypted and stored bytes: a
// session reply's text block and reply_to (both from a peer's plaintext),
// and the rows of pending records. The first byte picks the reader; nothing
// may crash, and a verdict or record must read back the same. The root key
// of "ann.test" is one whose secret the seeds were signed with, so mutated
// replies reach the checks behind each signature.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/data/local/pending_envelopes.h"
#include "app/services/chat_repository/session_reply.h"
#include "crypto_core/ed25519.h"
#include "toolkit/json/value.h"

using namespace velmarin;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::optional<jsonkit::Value> parsed(std::string_view text) {
    return jsonkit::parse(text);
}

// The public key of the seed 32 x 0x07.
const std::vector<uint8_t>& rootKey() {
    static const std::vector<uint8_t> key = [] {
        const std::vector<uint8_t> seed(32, 7);
        auto pub = crypto::ed25519PublicFromSeed(seed);
        check(pub.has_value());
        return std::vector<uint8_t>(pub->begin(), pub->end());
    }();
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: {
            // "<text block JSON>\n<reply_to JSON>"
            const auto split = text.find('\n');
            auto block = parsed(text.substr(0, split));
            if (!block) break;
            std::optional<jsonkit::Value> replyTo;
            if (split != std::string_view::npos) replyTo = parsed(text.substr(split + 1));
            data::SessionReplyContext context;
            context.ownVelmarin = "ann.test";
            context.groupId = {1, 2, 3};
            context.senderAddress = "ann.test";
            context.senderIdentity = std::make_pair(std::string("ann.test"), std::string("d-1"));
            context.rootKey = [](const std::string& address) {
                return address == "ann.test" ? std::optional(rootKey()) : std::nullopt;
            };
            // 2026-12-29T00:00:00Z, so that a verdict does not change with the day.
            context.now = jsonkit::DateTime::fromUnixMicros(1'798'502'400'000'000);
            const auto address = data::delegationAddressOf(*block);
            const auto verdict = data::verifySessionReply(*block, context, replyTo);
            // A verified reply names the person its root key was looked up for.
            if (const auto* v = verdict.verified()) check(address && *address == v->velmarin);
            try {
                (void)data::canonicalJson(*block);
            } catch (const std::invalid_argument&) {
            }
            break;
        }
        case 1:
            (void)data::isSessionName(text);
            break;
        case 2: {
            auto row = parsed(text);
            if (!row || !row->is_object()) break;
            data::PendingColumns columns;
            for (const auto& [key, value] : row->items())
                columns[key] = value;
            if (auto record = data::pendingEnvelopeFromColumns(columns)) {
                auto again = data::pendingEnvelopeFromColumns(data::columnsOf(*record));
                check(again && again->id == record->id && again->body == record->body &&
                      again->groupId == record->groupId && again->kind == record->kind);
            }
            break;
        }
    }
    return 0;
}

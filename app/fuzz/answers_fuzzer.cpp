// Feeds arbitrary bodies through the readers of small host answers and of
// a decrypted background push: a push subscription's refusal, a floor
// grant, another profile's conversation list, the push plaintext with the
// alerts a background wake draws from it, and the operator's ping answer
// with the ping address made from a base URL. The first byte picks the
// reader; only the readers' own errors may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/api/ptt_floor_wire.h"
#include "app/data/api/push_subscription_wire.h"
#include "app/providers/operator_version.h"
#include "app/providers/profile_activity_wire.h"
#include "app/push/background_push.h"

namespace {

using namespace velmarin;

void backgroundPush(const std::string& body) {
    const std::vector<uint8_t> plaintext(body.begin(), body.end());
    push::PushContent content;
    try {
        content = push::readBackgroundPush(plaintext);
    } catch (const push::PushFormatError&) {
        return;
    }
    const push::NotificationStrings strings;
    const auto now = jsonkit::DateTime::fromUnixMicros(1'800'000'000'000'000);
    if (const auto* doorbell = std::get_if<push::PushPayload>(&content)) {
        auto floor = push::plaintextDoorbellFloor(*doorbell, strings, now);
        if (floor.conversationId != doorbell->conversationId || floor.lines.size() != 1)
            std::abort();
    } else if (const auto* wake = std::get_if<push::EnvelopeWake>(&content)) {
        auto floor = push::envelopeWakeFloor(*wake, strings, now);
        if (floor.conversationId != wake->conversationId) std::abort();
    } else if (const auto* shell = std::get_if<push::ShellPush>(&content)) {
        auto notice = push::shellPushNotice(*shell, async::WallTime{});
        if (notice.subject != shell->host) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0:
            (void)data::pushRefusalMessage(body);
            break;
        case 1:
            try {
                (void)data::readFloorGrant(body);
            } catch (const std::runtime_error&) {
            }
            break;
        case 2:
            try {
                const int n = providers::readActivityCount(
                    body, jsonkit::DateTime::fromUnixMicros(1'700'000'000'000'000));
                if (n < 0) std::abort();
            } catch (const std::runtime_error&) {
            } catch (const std::invalid_argument&) {
            }
            break;
        case 3:
            backgroundPush(body);
            break;
        default:
            (void)startup::readOperatorVersion(body);
            // The ping address of a base URL is a URL of its own.
            if (auto ping = startup::pingUrlFor(body); ping && !startup::pingUrlFor(*ping))
                std::abort();
            break;
    }
    return 0;
}

// The operator host's push-to-talk floor on the loopback host: POST
// /v1/chat/conversations/:id/ptt/key, renew and release. One holder per
// conversation; a held floor expires when its renewals stop.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>

#include "test_support/loopback_host.h"

namespace velmarin::test {

struct PttFloorFake {
    struct Holder {
        std::string transmissionId;
        std::string token;  // the bearer that took it
        std::string priority;
        async::WallTime lastSeen;  // the grant or the last renewal, host clock
    };
    // By decoded conversation id.
    std::map<std::string, Holder> holders;
    // A floor not renewed for this long is free again.
    async::Duration expiry = std::chrono::milliseconds(1500);
    // Scripted answers for the next calls of each operation; once empty, the
    // floor rules answer.
    std::deque<Reply> keyReplies, renewReplies, releaseReplies;
    // With a token set, a bearer that does not match gets 401.
    std::optional<std::string> token;
    int granted = 0;  // transmission ids handed out ("tx-1", "tx-2", ...)
    int renewals = 0, releases = 0;

    // The live holder of a conversation, expired ones dropped.
    const Holder* holder(const std::string& conversationId, async::WallTime now);
};

PttFloorFake& installPttFloor(LoopbackHost& host);

}  // namespace velmarin::test

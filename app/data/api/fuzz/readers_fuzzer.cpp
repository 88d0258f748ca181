// Feeds arbitrary answers of the operator host through every reader of the
// envelope lane and the group lane: stream bodies, pending pages, key
// packages, enrollments, assignments, agents, error bodies, lane payloads
// and the small answers of sends, uploads, retires, rejoins and agent
// sessions. The first byte picks the reader and a status.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

#include "app/data/api/envelope_wire.h"
#include "app/data/api/groups_wire.h"
#include "app/data/api/lane_payload.h"
#include "app/data/api/service_errors.h"
#include "toolkit/net/sse.h"

namespace {

using namespace velmarin;
using namespace velmarin::data;

// The body is cut in half so the decoder must resume at an arbitrary point, and items decoded
// before a format error are still read. An event that throws is dropped on its own, as the event
// reader asks of its callers, and the loop goes on with the next.
void streamBody(std::string_view body) {
    net::SseDecoder decoder;
    std::vector<net::SseItem> items;
    try {
        decoder.feed(body.substr(0, body.size() / 2), items);
        decoder.feed(body.substr(body.size() / 2), items);
        decoder.finish(items);
    } catch (const net::SseFormatError&) {
    }
    for (const auto& item : items) {
        if (const auto* e = std::get_if<net::SseEvent>(&item)) {
            try {
                (void)envelopeEventFromSse(e->name, e->data);
            } catch (const std::exception&) {
            }
        }
    }
}

// Each reader gets its own catch, so a body refused by one is still tried on the other five. The
// lambda is generic because the readers return different types.
void smallAnswers(std::string_view body) {
    const auto each = [&](auto read) {
        try {
            (void)read(body);
        } catch (const jsonkit::TypeError&) {
        } catch (const jsonkit::FormatError&) {
        }
    };
    each(readSentEnvelopeId);
    each(readStoredKeyPackages);
    each(readKeyPackagePool);
    each(readRetiredKeyPackages);
    each(readRejoinIsNew);
    each(readAgentSessionConversation);
}

// Whatever decodes must also be writable again, both as a payload and block by block. An exception
// from any step is left to the entry point.
void lanePayload(std::string_view body) {
    auto p = LanePayload::decode(body);
    (void)p.replyTo();
    (void)jsonkit::write(p.toJson());
    for (const auto& b : p.toBlocks())
        (void)jsonkit::write(b.toJson());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The upper four bits give a status from 200 to 500 in steps of 20: 0x7B has 7 there, so 200 +
    // 140 = 340, while its lower bits pick reader 11. The two halves are independent, so every
    // status can meet every reader.
    const int status = 200 + (data[0] >> 4) * 20;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const ErrorBodyRule* rules[] = {&errorRules::chatApi,   &errorRules::envelope,
                                    &errorRules::inference, &errorRules::inferenceStream,
                                    &errorRules::homes,     &errorRules::enrollment};
    // Service and format errors are answers; anything else escaping is a fault.
    try {
        switch (data[0] % 16) {
            case 0:
                streamBody(body);
                break;
            case 1:
                (void)readPendingEnvelopes(body);
                break;
            case 2:
                (void)readKeyPackageList(status, body);
                break;
            case 3:
                (void)readPeerKeyPackage(body);
                break;
            case 4:
                (void)readSiblingKeyPackage(body);
                break;
            // The enrollment id looked for is fixed, so a body has to name "n1" itself to get a
            // match.
            case 5:
                (void)readDeviceIdOfEnrollment(body, "n1");
                break;
            case 6:
                (void)readSiblingDevices(body);
                break;
            case 7:
                (void)readAssignmentList(body);
                break;
            case 8:
                (void)readConversationAgents(body);
                break;
            case 9:
                (void)readAgentSessions(body);
                break;
            case 10:
                // This call never returns, so the case needs no break. The lane's error types all
                // derive from EnvelopeApiException, which the first catch below takes.
                throwEnvelopeError(status, body);
            case 11:
                (void)envelopeStreamOpenFailure(status, body);
                break;
            case 12:
                (void)groupRefusalOf(status, body);
                break;
            case 13:
                (void)readGroupRegistration(body);
                readGroupSendAnswer(body);
                (void)readGroupJoinAnswer(body);
                break;
            // One status and body go through all six rules, so an input that matters to one rule
            // is tried on the others as well.
            case 14:
                for (const auto* rule : rules)
                    (void)decodeErrorBody(status, body, *rule);
                break;
            // The status plays no part here; its bits choose the target instead. 0x1F has the odd
            // nibble 1 and reads the small answers, 0x2F has 2 and decodes a lane payload.
            default:
                // An odd status nibble picks the small answers.
                if ((data[0] >> 4) % 2 == 0)
                    lanePayload(body);
                else
                    smallAnswers(body);
                break;
        }
    } catch (const EnvelopeApiException&) {
    } catch (const jsonkit::TypeError&) {
    } catch (const jsonkit::FormatError&) {
    }
    return 0;
}

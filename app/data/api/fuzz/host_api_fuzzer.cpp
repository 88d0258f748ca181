// Feeds arbitrary answers of the operator host through every reader of the
// server-held chat repository and the clients API: conversation, client-event
// and ingress stream bodies, conversation pages, messages, blocked lists,
// reports, agents, enrollments, sub-users, the small records, the client
// configuration's feature switches, event ids and the share link. The first byte picks the
// reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/data/api/chat_wire.h"
#include "app/data/api/client_event.h"
#include "app/data/api/clients_wire.h"
#include "toolkit/net/sse.h"

namespace {

using namespace velmarin;
using namespace velmarin::data;

// Feeds the body in two pieces so the decoder has to carry its state over a cut at an arbitrary
// point, even inside a line or a multi-byte character. The item list lives outside the try block,
// so whatever was decoded before a format error still reaches the callback.
template <class Each>
void streamBody(std::string_view body, const net::SseOptions& options, Each each) {
    net::SseDecoder decoder(options);
    std::vector<net::SseItem> items;
    try {
        // The cut rounds down: a 7-byte body goes in as 3 bytes and then 4, and a 1-byte body as
        // an empty piece and then the byte.
        decoder.feed(body.substr(0, body.size() / 2), items);
        decoder.feed(body.substr(body.size() / 2), items);
        decoder.finish(items);
    } catch (const net::SseFormatError&) {
    }
    for (const auto& item : items)
        each(item);
}

// The catch sits around each event, so one malformed event does not keep the later ones from being
// read.
void chatStream(std::string_view body) {
    streamBody(body, chatSseOptions(), [](const net::SseItem& item) {
        if (const auto* e = std::get_if<net::SseEvent>(&item)) {
            try {
                (void)chatEventFromSse(*e);
            } catch (const jsonkit::TypeError&) {
            } catch (const jsonkit::FormatError&) {
            }
        }
    });
}

// An item holds either an event or an id, and ids go through the cursor parser. Nothing is caught
// here, so a type or format error ends the whole input in the entry point.
void clientEventStream(std::string_view body) {
    streamBody(body, clientEventSseOptions(), [](const net::SseItem& item) {
        if (const auto* e = std::get_if<net::SseEvent>(&item)) (void)clientEventFromSse(*e);
        if (const auto* id = std::get_if<net::SseId>(&item)) (void)parseEventCursor(id->value);
    });
}

void ingressStream(std::string_view body) {
    streamBody(body, ingressSseOptions(), [](const net::SseItem& item) {
        if (const auto* e = std::get_if<net::SseEvent>(&item)) {
            auto frame = ingressFrameFromSse(*e);
            // A frame that is returned at all must carry an object. Aborting makes a breach
            // visible as a crash, where an exception might be swallowed by the entry point's
            // catches.
            if (frame && !frame->data.is_object()) std::abort();
        }
    });
}

void features(std::string_view body) {
    const ClientConfig config = jsonkit::parse(body);
    (void)mlsV2Cutover(config);
    (void)groupConversationsEnabled(config);
    (void)groupSequencer(config);
    (void)personMlsEnabled(config);
    (void)deliveryQuiet(config);
    (void)locationEnabled(config);
    (void)locationSharingLevel(config);
    (void)pttEnabled(config);
    const auto beat = locationTrackHeartbeat(config).count();
    // Whatever the configuration says, the heartbeat must lie from 60 to 3600 inclusive: 60
    // passes, 59 and 3601 abort.
    if (beat < 60 || beat > 3600) std::abort();
}

void records(std::string_view body) {
    const auto object = readJsonObject(body, "a record");
    // The body's length serves as a second selector, so no further byte is spent on it: a 9-byte
    // body gives 9 % 4 = 1 and reads an own publication.
    switch (body.size() % 4) {
        case 0:
            (void)AccountBindingState::fromJson(object);
            break;
        case 1:
            (void)OwnPublication::fromJson(object);
            break;
        case 2:
            (void)MintedPairingCode::fromJson(object);
            break;
        default:
            (void)readTextMember(body, "id", "a record");
            (void)readUriMember(body, "sign_in_url", "a record");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Format errors are answers; anything else escaping is a fault.
    try {
        // Only the low four bits count: 0x2C is 44, and 44 % 16 = 12 picks the records. The
        // default is reached by remainder 15 alone, so a new reader needs a larger modulus or a
        // shared case.
        switch (data[0] % 16) {
            case 0:
                chatStream(body);
                break;
            case 1:
                clientEventStream(body);
                break;
            case 2:
                ingressStream(body);
                break;
            case 3:
                (void)readConversationPage(body);
                break;
            case 4:
                (void)readConversation(body);
                break;
            case 5:
                (void)readChatMessages(body);
                break;
            case 6:
                (void)readChatMessage(body);
                break;
            case 7:
                (void)readBlockedSenders(body);
                break;
            case 8:
                (void)readReportOutcome(body);
                break;
            case 9:
                (void)readAgentDescriptor(body);
                break;
            case 10:
                (void)readEnrollments(body);
                break;
            case 11:
                (void)readSubUsers(body);
                break;
            case 12:
                records(body);
                break;
            case 13:
                (void)readObjectList(body, "a list");
                break;
            case 14:
                features(body);
                break;
            // These run in order on the same body, and an exception from one skips the rest.
            default:
                (void)errorCodeOf(body);
                (void)parseEventCursor(body);
                if (auto me = jsonkit::parse(body)) (void)shareLinkFrom(*me);
        }
    } catch (const jsonkit::TypeError&) {
    } catch (const jsonkit::FormatError&) {
    }
    return 0;
}

// The device's receive path of a remote shell: records a host seals on a
// genuine channel, opened by the session, decoded by the protocol library
// and read as host messages, with output put back in order by offset. The
// library is linked in and bound by name as the application binds it.
//
// Input: a mode byte, then pieces, each a 2-byte big-endian length and its
// bytes (the last takes what is left). Mode bit 0: the pieces are JSON
// message lists the host encodes as frames (a list it cannot read goes out
// as its bytes); otherwise they are frames already. Bit 1: the first piece
// is the host hello's resume ticket. Bit 2: the pieces go to the session as
// records without sealing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/features/shells/protocol/shell_session.h"
#include "error.h"
#include "handshake.h"
#include "json_core/json.h"
#include "messages.h"
#include "record.h"
#include "velmarin_shell_proto.h"

using namespace velmarin;
namespace shell = velmarin::shell;
using Bytes = std::vector<uint8_t>;

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

const std::map<std::string, void*>& exported() {
    static const std::map<std::string, void*> table = {
        {"velmarin_shell_protocol_version",
         reinterpret_cast<void*>(&velmarin_shell_protocol_version)},
        {"velmarin_shell_buf_free", reinterpret_cast<void*>(&velmarin_shell_buf_free)},
        {"velmarin_shell_keypair_generate",
         reinterpret_cast<void*>(&velmarin_shell_keypair_generate)},
        {"velmarin_shell_keypair_public", reinterpret_cast<void*>(&velmarin_shell_keypair_public)},
        {"velmarin_shell_fingerprint", reinterpret_cast<void*>(&velmarin_shell_fingerprint)},
        {"velmarin_shell_initiator_start",
         reinterpret_cast<void*>(&velmarin_shell_initiator_start)},
        {"velmarin_shell_initiator_start_resume",
         reinterpret_cast<void*>(&velmarin_shell_initiator_start_resume)},
        {"velmarin_shell_initiator_finish",
         reinterpret_cast<void*>(&velmarin_shell_initiator_finish)},
        {"velmarin_shell_initiator_free", reinterpret_cast<void*>(&velmarin_shell_initiator_free)},
        {"velmarin_shell_channel_seal", reinterpret_cast<void*>(&velmarin_shell_channel_seal)},
        {"velmarin_shell_channel_open", reinterpret_cast<void*>(&velmarin_shell_channel_open)},
        {"velmarin_shell_channel_seal_rekey",
         reinterpret_cast<void*>(&velmarin_shell_channel_seal_rekey)},
        {"velmarin_shell_channel_note_peer_rekey",
         reinterpret_cast<void*>(&velmarin_shell_channel_note_peer_rekey)},
        {"velmarin_shell_channel_rekey_due",
         reinterpret_cast<void*>(&velmarin_shell_channel_rekey_due)},
        {"velmarin_shell_channel_handshake_hash",
         reinterpret_cast<void*>(&velmarin_shell_channel_handshake_hash)},
        {"velmarin_shell_channel_free", reinterpret_cast<void*>(&velmarin_shell_channel_free)},
        {"velmarin_shell_presence_message",
         reinterpret_cast<void*>(&velmarin_shell_presence_message)},
        {"velmarin_shell_messages_encode",
         reinterpret_cast<void*>(&velmarin_shell_messages_encode)},
        {"velmarin_shell_messages_decode",
         reinterpret_cast<void*>(&velmarin_shell_messages_decode)},
        {"velmarin_shell_vectors_verify", reinterpret_cast<void*>(&velmarin_shell_vectors_verify)},
    };
    return table;
}

std::shared_ptr<const ffi::ShellProto> proto() {
    static const std::shared_ptr<const ffi::ShellProto> p =
        ffi::ShellProto::bind([](const char* name) -> void* {
            auto it = exported().find(name);
            return it == exported().end() ? nullptr : it->second;
        });
    return p;
}

struct Keys {
    crypto::SecureBytes device{crypto::SecureBytes(32)};
    uint8_t host[32];
    Bytes hostPublic;
};

const Keys& keys() {
    static const Keys k = [] {
        Keys out;
        std::memset(out.device.data(), 0x21, 32);
        std::memset(out.host, 0x42, 32);
        out.hostPublic = proto()->publicKeyOf(crypto::ByteSpan(out.host, 32));
        return out;
    }();
    return k;
}

std::vector<std::string_view> piecesOf(std::string_view rest) {
    std::vector<std::string_view> out;
    while (rest.size() >= 2) {
        const std::size_t n = (static_cast<uint8_t>(rest[0]) << 8) | static_cast<uint8_t>(rest[1]);
        rest.remove_prefix(2);
        out.push_back(rest.substr(0, n));
        rest.remove_prefix(std::min(n, rest.size()));
    }
    if (!rest.empty()) out.push_back(rest);
    return out;
}

Bytes framesOf(std::string_view piece, bool json) {
    if (json) {
        try {
            if (auto list = shell::readMessageListJson(piece)) return shell::encodeFrames(*list);
        } catch (const shell::ShellError&) {
        }
    }
    return Bytes(piece.begin(), piece.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool json = data[0] & 1;
    const bool ticketFirst = data[0] & 2;
    const bool unsealed = data[0] & 4;
    auto pieces = piecesOf(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

    const shells::ShellTarget target{"velmarin.example", "mach-1", keys().hostPublic, "sh",
                                     "dev-1"};
    shells::ShellSession session(crypto::SecureBytes(keys().device), proto(), "sess-1", target);
    const Bytes msg1 = session.begin("open", 80, 24);

    shell::HostHello hello;
    hello.hostVersion = "1.4.0";
    hello.resumeTicket = "tkt-1";
    if (ticketFirst && !pieces.empty()) {
        hello.resumeTicket = std::string(pieces.front());
        pieces.erase(pieces.begin());
    }
    shell::Key32 seed;
    seed.b.fill(0x17);
    auto rng = shell::HandshakeResolver(seed).takeHandshakeSeed();
    std::unique_ptr<shell::Channel> host;
    Bytes msg2;
    try {
        auto r =
            shell::respondToInitiator(keys().host,
                                      shell::prologueBytes({"velmarin.example", "mach-1", "sess-1",
                                                            "sh", shell::PrologueAction::Open}),
                                      msg1, hello, nullptr, *rng, 0);
        host = std::move(r.channel);
        msg2 = std::move(r.msg2);
    } catch (const shell::ShellError&) {
        return 0;  // a ticket the host end itself cannot write
    }
    try {
        auto finished = session.finish(msg2, 0);
        // The ticket the host hello carried reads back as it was written (the
        // library writes bytes that are not UTF-8 as U+FFFD).
        if (!hello.resumeTicket.empty() && json::isValidUtf8(hello.resumeTicket)) {
            const auto* ticket = jsonkit::find(finished.hostHello, "resumeTicket");
            check(ticket != nullptr && ticket->is_string() &&
                      ticket->get<std::string>() == hello.resumeTicket,
                  "the ticket reads back as written");
        }
    } catch (const ffi::ShellProtoException&) {
        return 0;
    }

    uint64_t now = 0;
    for (std::string_view piece : pieces) {
        now += 1000;
        const Bytes frames = framesOf(piece, json);
        const Bytes record =
            unsealed ? frames : shell::sealRecord(*host, frames.data(), frames.size(), now);
        try {
            auto received = session.receive(record, now);
            for (const auto& reply : received.replies)
                check(!reply.empty(), "a reply is a record");
        } catch (const ffi::ShellProtoException&) {
        } catch (const jsonkit::TypeError&) {
        } catch (const jsonkit::FormatError&) {
        }
        check(session.earlyChunkCount() <= shells::kShellCredit, "what waits stays bounded");
        (void)session.rekeyIfDue(now);
    }
    return 0;
}

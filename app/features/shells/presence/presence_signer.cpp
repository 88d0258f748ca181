/*
 * Asks the platform for a presence key or a signature over the method channel and turns each
 * outcome into a value or a typed exception. The class members only forward to free coroutines,
 * which take strings and bytes by value, so a caller's buffers may go while a reply is pending.
 * The channels object is held by address and must outlive the call.
 */
#include "app/features/shells/presence/presence_signer.h"

#include "toolkit/json/value.h"

namespace velmarin::shells {

namespace {

async::Future<PresenceKeyInfo> ensureKeyCall(channels::Channels* channels, std::string scope) {
    channels::Value reply;
    try {
        async::Future<channels::Value> asking = channels->invokeMethod(
            kShellPresenceChannel, "ensureKey", channels::ValueMap{{"scope", std::move(scope)}});
        reply = co_await asking;
    } catch (const channels::PlatformException& e) {
        throw PresenceUnavailable(e.code());
    }
    if (reply.isNull()) throw PresenceUnavailable("no answer");
    // A reply without the entry and one whose entry has another type both leave `bytes` null and
    // share the TypeError below.
    const channels::Value* key = reply.find("publicKey");
    const auto* bytes = key != nullptr ? key->get<channels::Bytes>() : nullptr;
    if (bytes == nullptr)
        throw jsonkit::TypeError("the presence key reply has no \"publicKey\" bytes");
    co_return PresenceKeyInfo{*bytes};
}

async::Future<Bytes> signCall(channels::Channels* channels, std::string scope, Bytes message,
                              PresencePrompt prompt) {
    channels::Value reply;
    try {
        async::Future<channels::Value> asking =
            channels->invokeMethod(kShellPresenceChannel, "sign",
                                   channels::ValueMap{{"scope", std::move(scope)},
                                                      {"message", std::move(message)},
                                                      {"title", std::move(prompt.title)},
                                                      {"subtitle", std::move(prompt.subtitle)}});
        reply = co_await asking;
    } catch (const channels::PlatformException& e) {
        // ShellConnection::unlock reports these two codes as unlockDeclined. A code such as
        // "locked" would become PresenceUnavailable("locked") and end the link as refused, with
        // that code as the detail.
        if (e.code() == "cancelled" || e.code() == "failed") throw PresenceCancelled(e.code());
        throw PresenceUnavailable(e.code());
    }
    if (reply.isNull()) throw PresenceCancelled("cancelled");
    const auto* bytes = reply.get<channels::Bytes>();
    if (bytes == nullptr) throw jsonkit::TypeError("the presence signature is not bytes");
    co_return *bytes;
}

}  // namespace

PlatformPresenceSigner::PlatformPresenceSigner(channels::Channels& channels)
    : channels_(channels) {}

async::Future<PresenceKeyInfo> PlatformPresenceSigner::ensureKey(std::string scope) {
    return ensureKeyCall(&channels_, std::move(scope));
}

async::Future<Bytes> PlatformPresenceSigner::sign(std::string scope, Bytes message,
                                                  PresencePrompt prompt) {
    return signCall(&channels_, std::move(scope), std::move(message), std::move(prompt));
}

}  // namespace velmarin::shells

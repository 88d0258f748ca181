// A signed-in profile for the talk key: the operator host on loopback with
// its conversations and its push-to-talk floor, the real chat state, floor,
// recorder and transmitter, a memory or GStreamer microphone, and the
// operator switch on.
#pragma once

#include <gtest/gtest.h>

#include "app/audio/gst_audio.h"
#include "app/audio/memory_audio.h"
#include "app/audio/ptt_providers.h"
#include "app/audio/tests/ptt_signed_in.h"
#include "app/features/ptt/composer_talk_control.h"
#include "app/providers/tests/chat_world.h"
#include "test_support/loopback_ptt.h"

namespace velmarin::ptt::testing {

using namespace std::chrono_literals;

using audio::testing::SignedIn;

// The kind decides how the key behaves: the default gives a conversation that can talk, while
// "home" gives one that only sends.
inline models::Conversation conversationNamed(std::string id, std::string title,
                                              std::string kind = "velmarin") {
    models::Conversation c;
    c.id = std::move(id);
    c.title = std::move(title);
    c.counterpartyKind = std::move(kind);
    return c;
}

// Base fixture for the talk key tests. Call start() first, since openSession() reads from the
// container it creates. The mics list grows by one for each memory recorder made, and its last
// entry is the one that speak() and micOpen() work on.
struct TalkWorld : providers::testing::ChatWorld {
    test::PttFloorFake& floor = test::installPttFloor(host);
    std::vector<std::shared_ptr<audio::MemoryPcmRecorder>> mics;
    std::optional<std::string> gstSource;  // a GStreamer microphone in place of memory
    // Subscriptions that keep the pairing and switch providers listened to for the whole test.
    // They must go before the container they belong to.
    std::vector<state::ProviderSubscription> held;
    std::shared_ptr<state::ProviderContainer> shared;

    // The switch is put in the host's config before start() fetches it.
    TalkWorld() {
        fake.config = providers::testing::jsonOf(R"({"features":{"ptt_enabled":true}})");
    }
    ~TalkWorld() override {
        held.clear();
        shared.reset();
    }

    // The container, signed in, with the switch fetched.
    std::shared_ptr<state::ProviderContainer> start() {
        auto list = overrides();
        // The factory runs when a recorder is wanted, not here, so gstSource can be set up to that
        // moment.
        list.push_back(audio::pttPlatformRecorderProvider.overrideWithValue(
            std::function<std::shared_ptr<audio::PcmRecorder>()>([this] {
                if (gstSource) return audio::makeGstRecorder(*gstSource);
                mics.push_back(std::make_shared<audio::MemoryPcmRecorder>());
                // The cast gives both returns the same type, which the lambda's deduced return
                // type requires.
                return std::static_pointer_cast<audio::PcmRecorder>(mics.back());
            })));
        list.push_back(providers::chatPairingProvider.overrideWith(
            [url = host.baseUrl(), store = stores.keyring](state::Ref&) {
                return std::make_shared<SignedIn>(url, store);
            }));
        // Drops the container inherited from the base before the one with the talk overrides is
        // made.
        container.reset();
        shared = std::make_shared<state::ProviderContainer>(list);
        held.push_back(
            shared->listen(providers::chatPairingProvider, [](const auto*, const auto&) {}));
        held.push_back(shared->listen(audio::pttEnabledProvider, [](const auto*, const auto&) {}));
        // Both are waited for, so callers get a container that is already signed in and knows the
        // switch.
        settle(shared->read(providers::chatPairingProvider.future()));
        settle(shared->read(audio::pttEnabledProvider.future()));
        return shared;
    }
    void openSession(const std::string& id = "c1") {
        auto sessions = shared->read(audio::pttSessionProvider.notifier());
        settle(sessions->start(id, l10n::AppLocalizations(l10n::Language::en).pttSessionStarted()));
    }

    template <class T>
    T settle(async::Future<T> f) {
        // Keeps the loop turning until the future is ready; waitFor then only collects the result.
        until([&] { return f.isReady(); }, "settled");
        return async::waitFor(f);
    }
    void spin() {
        // The condition can't come true, so this uses up its whole limit of 30 and gives unwanted
        // work a chance to show itself.
        test::spinUntil([] { return false; }, 30);
        async::runUntilIdle();
    }
    // Feeds a 250 Hz tone to the newest memory microphone, so a recorder must have been made and
    // gstSource must be unset. At 16000 samples a second one wave takes 64 samples, and 16000
    // samples make one second; sample 16 is the first peak, 6000.
    void speak(std::size_t samples) {
        std::vector<int16_t> pcm(samples);
        for (std::size_t i = 0; i < samples; ++i)
            pcm[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 250 * i / 16000.0));
        for (auto& c : audio::MemoryPcmRecorder::chunksOf(pcm, 1000))
            mics.back()->push(c);
        async::runUntilIdle();
    }
    // Collects the audio blocks from the messages the fake host holds for this conversation, so it
    // shows what arrived and not what the app meant to send.
    std::vector<jsonkit::Value> bursts(const std::string& id = "c1") {
        std::vector<jsonkit::Value> out;
        for (const auto& m : fake.messages[id])
            for (const auto& b : m["blocks"])
                if (b["type"] == "audio_burst") out.push_back(b);
        return out;
    }
    // Counts requests over all conversations, because the id in the path is a pattern.
    std::size_t keys() {
        return host.requests("POST", "/v1/chat/conversations/:id/ptt/key").size();
    }
    std::size_t releases() {
        return host.requests("POST", "/v1/chat/conversations/:id/ptt/release").size();
    }
    bool micOpen() { return !mics.empty() && mics.back()->running(); }
};

}  // namespace velmarin::ptt::testing

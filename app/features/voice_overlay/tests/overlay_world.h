// A paired device whose operator base is "http://localhost:<port>", so the
// relay it derives ("transcribe.localhost") is the loopback host, which also
// answers the transcription routes; recordings spoken by espeak-ng into a
// private folder; the native side of the overlay channel played in process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/features/voice_overlay/overlay_panel_model.h"
#include "app/features/voice_overlay/overlay_providers.h"
#include "app/platform/app_channels.h"
#include "app/providers/tests/pairing_world.h"
#include "test_support/loopback_transcribe.h"
#include "test_support/scripted_channel.h"
#include "test_support/test_support.h"

namespace velmarin::voice_overlay::testing {

struct OverlayWorld : providers::testing::PairingWorld {
    test::TranscribeFake& relay = test::installTranscribe(host);
    test::TempDir cache;
    std::filesystem::path folder = cache.path() / "co.velmarin.chat" / "voice_overlay";
    std::vector<std::string> copies;

    OverlayWorld() { ensureRecordingsDirectory(folder); }

    std::string operatorBase() const { return "http://localhost:" + std::to_string(host.port()); }
    // Signs in with a session of this host under its "localhost" name.
    void pair(std::vector<state::Override> extra = {}) {
        signIn("B");
        auto s = session("e-1", "ann.test", models::KnownAccount{"B"});
        s.operatorBaseUrl = operatorBase();
        store({s});
        restart(std::move(extra));
        ASSERT_TRUE(authenticated());
    }
    std::shared_ptr<state::ProviderContainer> container() {
        return std::shared_ptr<state::ProviderContainer>(c.get(), [](auto*) {});
    }
    std::shared_ptr<OverlayPanelModel> model() {
        OverlayPanelOptions options;
        options.recordingsDir = folder;
        options.copy = [this](std::string text) {
            copies.push_back(text);
            return async::Future<bool>::ready(true);
        };
        auto m = OverlayPanelModel::create(container(), options);
        m->start();
        return m;
    }
    // A recording of `words` in the folder (or in `dir`).
    std::filesystem::path speak(const std::string& name, const std::string& words,
                                std::filesystem::path dir = {}) {
        const auto file = (dir.empty() ? folder : dir) / name;
        const std::string command = "espeak-ng -w '" + file.string() + "' '" + words + "'";
        if (std::system(command.c_str()) != 0) {
            std::ofstream out(file, std::ios::binary);
            out << "RIFF" << words;
        }
        return file;
    }
    static std::string bytesOf(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // A call of the native side, answered.
    channels::Value native(const std::string& method, channels::Value args = {}) {
        return async::waitFor(
            platform::appChannels().handleIncomingCall(kVoiceOverlayChannel, method, args));
    }
    RecordingState recording() { return c->read(recordingStateProvider); }
    void mode(OverlayMode m) { c->read(overlayModeProvider.notifier())->setState(m); }
    AgentSession agent() { return c->read(agentSessionProvider); }
    bool settle(const std::function<bool()>& done) {
        return test::spinUntil([&] {
            async::runUntilIdle();
            return done();
        });
    }
};

}  // namespace velmarin::voice_overlay::testing

// The chat screen's voice transmissions and mention taps in a real GTK
// window over the operator host on loopback: a spoken burst played, paused,
// resumed and replaced through the real player and playback queue (the
// memory engine, or GStreamer writing a WAV file, stands for the sound
// card), a broken burst's snack bar,
// and a click on a mention in a message landing in the composer (once).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/audio/gst_audio.h"
#include "app/audio/memory_audio.h"
#include "app/audio/ptt_providers.h"
#include "app/features/chat/burst_views.h"
#include "app/features/chat/chat_screen_view.h"
#include "app/features/chat/composer_view.h"
#include "app/features/shells/tests/view_support.h"
#include "app/features/tests/view_support.h"
#include "app/ffi/opus_binding.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/mention_providers.h"
#include "app/providers/tests/chat_world.h"
#include "app/theme/theme_css.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/json/base64.h"
#include "toolkit/ui/style.h"

namespace velmarin::chat {
namespace {

using namespace std::chrono_literals;
using namespace providers;
using namespace providers::testing;
using jsonkit::Value;
using test::HostApiFake;
namespace vt = velmarin::shells::test;
namespace ft = velmarin::features::viewtest;

// 16 kHz mono samples of a spoken phrase (espeak-ng, resampled by sox),
// or of a tone where those are missing.
std::vector<int16_t> phraseSamples() {
    auto dir = std::filesystem::temp_directory_path() /
               ("velmarin_chat_phrase_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto wav = dir / "phrase.wav", raw = dir / "phrase.raw";
    std::vector<int16_t> samples;
    if (std::system(("espeak-ng -s 190 -w '" + wav.string() + "' 'Gate two is open.' && sox '" +
                     wav.string() + "' -r 16000 -c 1 -b 16 -e signed -t raw '" + raw.string() +
                     "' 2>/dev/null")
                        .c_str()) == 0) {
        std::ifstream in(raw, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        samples.resize(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    }
    std::filesystem::remove_all(dir);
    if (samples.empty()) {
        samples.resize(16000);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(5000 * std::sin(2 * M_PI * 400 * i / 16000.0));
    }
    return samples;
}

const std::vector<int16_t>& spokenSamples() {
    static const std::vector<int16_t> samples = phraseSamples();
    return samples;
}

double rmsOf(const int16_t* samples, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0;
}

std::string burstText(std::size_t maxFrames) {
    const std::vector<int16_t>& samples = spokenSamples();
    ffi::PttOpusEncoder encoder;
    audio::PttBurst burst;
    for (std::size_t at = 0; at + 320 <= samples.size() && burst.frames.size() < maxFrames;
         at += 320)
        burst.frames.push_back(encoder.encodeFrame(&samples[at], 320));
    return jsonkit::base64Encode(burst.toBytes());
}

Value burstMessage(const std::string& id, int64_t seq, const std::string& opus, int64_t ms) {
    Value m = HostApiFake::message(id, "c1", seq, "");
    models::AudioBurstBlock b;
    b.opus = opus;
    b.durationMs = ms;
    b.transcript = "Gate two is open.";
    m["blocks"] = Value::array({models::Block(b).toJson()});
    m["role"] = "user";
    return m;
}

struct ChatMediaTest : ChatWorld {
    Gtk::Window window;
    ui::ViewHost frame{clock};
    std::shared_ptr<audio::MemoryPlaybackEngine> engine =
        std::make_shared<audio::MemoryPlaybackEngine>();
    std::vector<state::Override> extra;
    std::unique_ptr<ChatRoutePage> page;

    ChatMediaTest() {
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(640, 720);
        window.add(frame);
        fake.conversations = {HostApiFake::conversation("c1", "ada.example")};
    }
    ~ChatMediaTest() override {
        if (page) frame.remove();
        page.reset();
    }
    void open(const std::string& id = "c1") {
        auto list = overrides();
        list.insert(list.begin(), plainChatRepositoryProvider.overrideWithValue(repo));
        list.insert(list.begin(), audio::pttPlaybackEngineProvider.overrideWithValue(
                                      std::static_pointer_cast<audio::PlaybackEngine>(engine)));
        list.insert(list.begin(), extra.begin(), extra.end());
        container = std::make_unique<state::ProviderContainer>(std::move(list));
        ChatScreenDeps deps;
        // The page keeps the container; the world owns it.
        deps.providers = std::shared_ptr<state::ProviderContainer>(
            container.get(), [](state::ProviderContainer*) {});
        deps.host = &frame;
        page = std::make_unique<ChatRoutePage>(deps, id, false);
        frame.setContent(*page);
        window.show_all();
        settle([&] { return page->chatScreen() && stateOf(id).load == ThreadLoad::loaded; },
               "loaded");
    }
    void settle(const std::function<bool()>& done, const char* what) {
        until(
            [&] {
                vt::pump();
                return done();
            },
            what);
    }
    std::shared_ptr<audio::PttPlaybackQueue> queue() {
        return container->read(audio::pttPlaybackQueueProvider);
    }
    // The built row of a message.
    Gtk::Widget* rowOf(const std::string& id) {
        auto order = page->chatScreen()->thread().order();
        auto at = std::find(order.begin(), order.end(), id);
        if (at == order.end()) return nullptr;
        return page->chatScreen()->thread().list().rowWidget(
            static_cast<std::size_t>(at - order.begin()));
    }
    template <class T>
    T* in(const std::string& id, const std::string& name) {
        Gtk::Widget* row = rowOf(id);
        return row ? dynamic_cast<T*>(ui::findByName(*row, name)) : nullptr;
    }
    void press(const std::string& id) {
        auto* play = in<Gtk::Button>(id, "audio-burst-play");
        ASSERT_NE(play, nullptr) << id;
        ASSERT_TRUE(play->get_sensitive()) << id;
        play->clicked();
    }
    std::string meta(const std::string& id) {
        auto* m = in<ui::RichText>(id, "audio-burst-meta");
        return m ? m->text() : "<missing>";
    }
    std::string playingId() {
        const auto& now = queue()->current();
        return now ? now->messageId : "";
    }
};

TEST_F(ChatMediaTest, BurstsPlayPauseResumeAndReplace) {
    const std::string spoken = burstText(100);  // at most 2 s
    const int64_t spokenMs =
        audio::PttBurst::fromBytes(*jsonkit::base64DecodeAnyAlphabet(spoken)).durationMs();
    fake.messages["c1"] = {burstMessage("m1", 1, spoken, spokenMs),
                           burstMessage("m2", 2, burstText(50), 1000),
                           burstMessage("m3", 3, "not a burst", 3000)};
    open();
    ASSERT_NE(rowOf("m1"), nullptr);
    EXPECT_EQ(meta("m1"), formatBurstClock(spokenMs));

    // Play: the queue plays the decoded sound and the bubble follows it.
    press("m1");
    settle([&] { return engine->playingNow() && playingId() == "m1"; }, "m1 plays");
    const auto first = *engine->playingNow();
    // The WAV holds the burst's samples: the player's length is the burst's.
    EXPECT_EQ(queue()->length(), std::chrono::milliseconds(spokenMs));
    engine->instances[first].position = 1000ms;
    advance(BurstProgress::kTick);
    vt::pump();
    EXPECT_EQ(meta("m1"), "0:01 of " + formatBurstClock(spokenMs));
    ft::saveShot(window, "ChatScreen-burst-playing");

    // The same control pauses and resumes the same sound.
    press("m1");
    settle([&] { return engine->instances[first].paused; }, "paused");
    advance(BurstProgress::kTick);
    vt::pump();
    EXPECT_EQ(meta("m1"), formatBurstClock(spokenMs));
    press("m1");
    settle([&] { return !engine->instances[first].paused; }, "resumed");
    EXPECT_EQ(*engine->playingNow(), first);

    // Another burst replaces it; the first bubble stops following.
    press("m2");
    settle([&] { return playingId() == "m2" && engine->playingNow() != first; }, "m2 plays");
    EXPECT_EQ(engine->instances.count(first), 0u);
    advance(BurstProgress::kTick);
    vt::pump();
    EXPECT_EQ(meta("m1"), formatBurstClock(spokenMs));
    EXPECT_EQ(meta("m2").rfind("0:00 of ", 0), 0u) << meta("m2");

    // Bytes that are no burst: the one snack bar, and what plays goes on.
    press("m3");
    settle([&] { return ft::shown(window, "snack-bar-text"); }, "snack");
    auto* snack = dynamic_cast<Gtk::Label*>(ui::findByName(window, "snack-bar-text"));
    ASSERT_NE(snack, nullptr);
    EXPECT_EQ(snack->get_text(), "That transmission could not be played.");
    EXPECT_EQ(playingId(), "m2");

    // Played to its end: nothing is current and no bubble ticks.
    engine->finish(*engine->playingNow());
    settle([&] { return playingId().empty(); }, "finished");
    auto* progress = in<BurstProgress>("m2", "audio-burst-progress");
    ASSERT_NE(progress, nullptr);
    EXPECT_FALSE(progress->ticking());
}

TEST_F(ChatMediaTest, NoAudioOutputShowsTheSnackBar) {
    engine->initError = "no sound card";
    fake.messages["c1"] = {burstMessage("m1", 1, burstText(10), 200)};
    open();
    press("m1");
    settle([&] { return ft::shown(window, "snack-bar-text"); }, "snack");
    EXPECT_TRUE(playingId().empty());
    EXPECT_TRUE(engine->sounds.empty());
}

TEST_F(ChatMediaTest, SpokenBurstPlaysThroughGStreamerToItsEnd) {
    // The sound card's place: the decoded sound written out as a WAV file.
    const auto out = std::filesystem::temp_directory_path() /
                     ("velmarin_chat_played_" + std::to_string(getpid()) + ".wav");
    extra.push_back(audio::pttPlaybackEngineProvider.overrideWithValue(
        audio::makeGstPlaybackEngine("wavenc ! filesink location=" + out.string())));
    const std::string spoken = burstText(100);
    const std::size_t frames =
        audio::PttBurst::fromBytes(*jsonkit::base64DecodeAnyAlphabet(spoken)).frames.size();
    fake.messages["c1"] = {burstMessage("m1", 1, spoken, static_cast<int64_t>(frames) * 20)};
    open();
    // Without a clock to keep, the sink takes the sound as fast as it comes.
    bool started = false;
    auto sub = queue()->nowPlaying().listen(
        [&](const audio::QueuedBurstRef& q) { started |= q && q->messageId == "m1"; });
    press("m1");
    settle([&] { return started && playingId().empty(); }, "played to its end");
    EXPECT_FALSE(ft::shown(window, "snack-bar-text"));
    std::ifstream in(out, std::ios::binary);
    std::vector<char> wav((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(out);
    ASSERT_GE(wav.size(), 44u);
    uint32_t rate = 0;
    std::memcpy(&rate, wav.data() + 24, 4);
    EXPECT_EQ(rate, 16000u);
    const std::size_t played = (wav.size() - 44) / 2;
    EXPECT_NEAR(static_cast<double>(played), static_cast<double>(frames * 320), 32);
    // The phrase comes out as loud as it went in, within 3 dB.
    std::vector<int16_t> samples(played);
    std::memcpy(samples.data(), wav.data() + 44, played * 2);
    const double source = rmsOf(spokenSamples().data(), std::min(frames * 320, played));
    const double heard = rmsOf(samples.data(), samples.size());
    ASSERT_GT(source, 0);
    ASSERT_GT(heard, 0);
    EXPECT_LT(std::abs(20 * std::log10(heard / source)), 3.0) << source << " " << heard;
}

struct MentionTapTest : ChatMediaTest {
    std::vector<MentionCandidate> candidates = {{"scout", std::string("laptop"), true, true}};
    MentionTapTest() {
        extra.push_back(mentionCandidatesProvider.overrideWith(
            [this](state::Ref&, const std::string&) { return candidates; }));
    }
    // The mention runs of a message's text that a click acts on.
    std::vector<const ui::TextRun*> clickable(const std::string& id) {
        std::vector<const ui::TextRun*> runs;
        if (auto* text = in<ui::RichText>(id, "block-text"))
            for (const ui::TextRun& r : text->runs())
                if (r.action) runs.push_back(&r);
        return runs;
    }
    // The middle of the run in its text's coordinates.
    std::pair<double, double> middleOf(ui::RichText& text, const ui::TextRun& run) {
        Pango::Rectangle from = text.layout()->index_to_pos(static_cast<int>(run.start));
        Pango::Rectangle to = text.layout()->index_to_pos(static_cast<int>(run.end) - 1);
        return {(from.get_x() + to.get_x()) / 2.0 / PANGO_SCALE,
                (from.get_y() + from.get_height() / 2.0) / PANGO_SCALE};
    }
    // A pointer click in the middle of the run, as the X server sends it.
    void click(const std::string& id, const ui::TextRun& run) {
        auto* text = in<ui::RichText>(id, "block-text");
        ASSERT_NE(text, nullptr);
        auto [x, y] = middleOf(*text, run);
        ASSERT_EQ(text->runAt(x, y), &run);
        vt::deliver(vt::pointerEvent(GDK_BUTTON_PRESS, *text, x, y));
        vt::deliver(vt::pointerEvent(GDK_BUTTON_RELEASE, *text, x, y));
    }
    std::string composerText() {
        auto* field = dynamic_cast<Gtk::TextView*>(ui::findByName(window, "composer-field"));
        return field ? field->get_buffer()->get_text().raw() : "<missing>";
    }
};

TEST_F(MentionTapTest, ClickAddsTheNameToTheComposerOnce) {
    fake.messages["c1"] = {HostApiFake::message("m1", "c1", 1, "Ask @Scout, not @nobody")};
    candidates.clear();
    open();
    EXPECT_TRUE(clickable("m1").empty());
    // The names arrive after the rows were built: the rows follow.
    candidates = {{"scout", std::string("laptop"), true, true}};
    container->invalidate(mentionCandidatesProvider("c1"));
    vt::pump();
    // Only the known name is a mention; the composer knows it too.
    auto runs = clickable("m1");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(page->chatScreen()->thread().order().front(), "m1");
    auto* composer = dynamic_cast<MessageInputBar*>(ui::findByName(window, "composer"));
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->composer().inputs().mentionCandidates.size(), 1u);

    // Resting on it shows the card with the candidate's second line.
    const ui::TextRun* mention = runs.front();
    auto* text = in<ui::RichText>("m1", "block-text");
    auto [x, y] = middleOf(*text, *mention);
    int rootX = 0, rootY = 0;
    text->get_window()->get_origin(rootX, rootY);
    if (!text->get_has_window()) {
        rootX += text->get_allocation().get_x();
        rootY += text->get_allocation().get_y();
    }
    mention->hover(true, rootX + x, rootY + y);
    advance(MentionInteractions::kHoverDelay);
    vt::pump();
    ASSERT_TRUE(ft::shown(window, "mention-hover-card"));
    auto* detail = dynamic_cast<ui::RichText*>(ui::findByName(window, "mention-card-detail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(), "laptop");
    ft::saveShot(window, "ChatScreen-mention-card");

    // A click adds the name at the caret and hides the card; a second one
    // finds it there and adds no copy.
    click("m1", *mention);
    settle([&] { return composerText() == "@Scout "; }, "inserted");
    EXPECT_FALSE(ft::shown(window, "mention-hover-card"));
    EXPECT_TRUE(composer->field().is_focus());
    click("m1", *clickable("m1").front());
    vt::pump();
    EXPECT_EQ(composerText(), "@Scout ");
}

TEST_F(MentionTapTest, HomeMentionsAreColouredButInert) {
    Value home = HostApiFake::conversation("h1", "hub.example");
    home["counterparty_kind"] = "home";
    fake.conversations.push_back(home);
    fake.messages["h1"] = {HostApiFake::message("m1", "h1", 1, "@scout checked the door")};
    open("h1");
    auto* text = in<ui::RichText>("m1", "block-text");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(clickable("m1").empty());
    // Still coloured: a run with its own colour covers the mention.
    bool coloured = false;
    for (const ui::TextRun& r : text->runs())
        coloured |= r.start == 0 && r.end == 6 && r.foreground.has_value() && !r.hover;
    EXPECT_TRUE(coloured);
}

}  // namespace
}  // namespace velmarin::chat

// The key at the end of a conversation's composer row, without GTK: the send
// key and the push-to-talk key at once. It turns pointer presses, moves and
// releases into calls on the conversation's transmitter and tells its view
// what to show (role, label, fill, the talk button's state, the hold
// overlay, notices and the talk pad).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/ptt_providers.h"
#include "app/audio/ptt_session.h"
#include "app/features/ptt/ptt_button_state.h"
#include "app/l10n/app_localizations.h"
#include "app/models/conversation.h"
#include "toolkit/async/clock.h"
#include "toolkit/state/container.h"

namespace velmarin::ptt {

enum class TalkKeyRole { send, holdSendToTalk, talk };
enum class TalkKeyFill { accent, success, warning, muted, info };

struct TalkNotice {
    std::string text;
    std::string action;  // no action when empty
    async::Duration duration = std::chrono::seconds(4);
    // Stays until acted on or dismissed.
    bool persistent = false;
    friend bool operator==(const TalkNotice&, const TalkNotice&) = default;
};

class ComposerTalkControl : public std::enable_shared_from_this<ComposerTalkControl> {
public:
    static constexpr async::Duration kHold = std::chrono::milliseconds(300);
    static constexpr async::Duration kCutOffShown = std::chrono::seconds(2);
    static constexpr async::Duration kRetryShown = std::chrono::seconds(10);
    static constexpr double kPadUp = -48;
    static constexpr double kPadRight = 64;

    // What the view does for the control.
    struct Hooks {
        // Role, fill, display state, overlay or pad changed.
        std::function<void()> changed;
        // Completes with true when the notice's action was taken.
        std::function<async::Future<bool>(TalkNotice)> notice;
        // Pushes the talk pad; completes when it is closed.
        std::function<async::Future<void>()> openPad;
    };

    static std::shared_ptr<ComposerTalkControl> create(
        std::shared_ptr<state::ProviderContainer> container, models::Conversation conversation,
        l10n::AppLocalizations l10n, std::shared_ptr<async::Clock> clock);
    ~ComposerTalkControl();
    ComposerTalkControl(const ComposerTalkControl&) = delete;
    ComposerTalkControl& operator=(const ComposerTalkControl&) = delete;

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // The composer's has-text flag and send action, at every build of the key.
    void setInputs(bool hasText, std::function<void()> onSend);

    // Pointer input on the key.
    void press();
    void move(double dx, double dy);
    void release() { end(false); }
    // A press ended otherwise than by letting go (grab broken, unfocused).
    void cancel() { end(true); }
    // Keyboard activation: sends in the send role; nothing talks by keyboard.
    void activate();

    // The talk pad's calls.
    void padDown(audio::PttPriority priority);
    void padUp();
    void setPriority(audio::PttPriority priority);

    bool sessionOpen() const;
    bool talkable() const;
    bool hasText() const { return hasText_; }
    TalkKeyRole role() const;
    std::string label() const;
    TalkKeyFill fill() const;
    PttButtonState display() const { return display_; }
    audio::PttPriority priority() const { return priority_; }
    bool overlayShown() const { return overlay_; }
    bool padOpen() const { return padOpen_; }
    bool active() const { return active_; }
    const std::string& padTitle() const { return padTitle_; }
    const l10n::AppLocalizations& l10n() const { return l10n_; }

private:
    ComposerTalkControl(std::shared_ptr<state::ProviderContainer> container,
                        models::Conversation conversation, l10n::AppLocalizations l10n,
                        std::shared_ptr<async::Clock> clock);
    void subscribe();
    void end(bool interrupted);
    void setDisplay(PttButtonState state);
    void showOverlay(bool shown);
    void changed();
    void notify(TalkNotice notice);
    std::shared_ptr<audio::PttTransmitter> transmitter() const;
    std::shared_ptr<audio::PttRecorder> recorder() const;

    static async::Future<void> starting(std::weak_ptr<ComposerTalkControl> weak,
                                        audio::PttPriority priority);
    // `keyedUnseen`: a start keyed the transmitter without showing it.
    static async::Future<void> stopping(std::weak_ptr<ComposerTalkControl> weak, bool interrupted,
                                        bool keyedUnseen = false);
    static async::Future<void> padding(std::weak_ptr<ComposerTalkControl> weak);
    static async::Future<void> offering(std::weak_ptr<ComposerTalkControl> weak, std::string text,
                                        std::string action);
    static async::Future<void> resending(std::weak_ptr<ComposerTalkControl> weak);

    std::shared_ptr<state::ProviderContainer> container_;
    models::Conversation conversation_;
    l10n::AppLocalizations l10n_;
    std::shared_ptr<async::Clock> clock_;
    std::string padTitle_;
    Hooks hooks_;
    bool hasText_ = false;
    std::function<void()> onSend_;
    // Read on every state change: kept, so an arrival reads only itself.
    mutable audio::PttThreadNotice notice_;

    PttButtonState display_ = PttButtonState::idle;
    audio::PttPriority priority_ = audio::PttPriority::routine;
    bool active_ = false;
    // A start still waits (permission, key down); a stop asked meanwhile.
    bool starting_ = false;
    std::optional<bool> stopWanted_;
    bool pressed_ = false;
    bool offeredAtPress_ = false;
    async::Timer holdTimer_;
    async::Timer cutOffTimer_;
    double dragX_ = 0, dragY_ = 0;
    bool overlay_ = false;
    bool padOpen_ = false;
    std::optional<audio::PttFloorLostReason> lastLost_;
    std::optional<audio::PendingResend> pendingResend_;
    // The transmitter an attempt keyed, for the microphone's sake at disposal.
    std::shared_ptr<audio::PttTransmitter> keyedBy_;
    std::shared_ptr<std::vector<state::ProviderSubscription>> keepAlive_;
    std::optional<async::Subscription> lost_;
};

}  // namespace velmarin::ptt

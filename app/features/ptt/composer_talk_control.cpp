/*
 * Turns the press, drag and release of one key into a plain send, a push-to-talk transmission or
 * the opening of the talk pad. press and end decide at once from recorded state and launch static
 * coroutines: starting asks for the microphone and keys the transmitter, stopping gives it back,
 * and offering and resending deal with a burst that was not delivered. The coroutines drop their
 * strong pointer before waiting, so the control can be destroyed meanwhile; while a transmitter
 * call is pending, a copy of `keepAlive_` holds the state entries instead. `active_`, `starting_`
 * and `stopWanted_` let one start run at a time and keep a release that arrives during it.
 */
#include "app/features/ptt/composer_talk_control.h"

#include "app/audio/ptt_session.h"
#include "app/providers/chat_state.h"
#include "toolkit/log/logger.h"

namespace velmarin::ptt {

namespace {

using audio::PttFloorLostReason;
using audio::PttPriority;
using Subscriptions = std::shared_ptr<std::vector<state::ProviderSubscription>>;

// Lets go of a transmitter the control keyed when nobody is left to let go,
// holding its state entries until the floor is given back.
async::Future<void> lettingGo(std::shared_ptr<audio::PttTransmitter> tx, Subscriptions held) {
    // A failure ends here in the log: the callers are a destructor and a start whose control is
    // gone, so there is no view left to tell.
    try {
        auto up = tx->keyUp(true);
        co_await up;
    } catch (...) {
        log::Logger("ptt.session").info("key up after the talk key went: failed");
    }
    // The parameter lives in the coroutine's frame, so the subscriptions outlast the wait and go
    // only after the key up has finished or failed.
    held.reset();
}

// The other fields keep their defaults: no action, four seconds, not persistent.
TalkNotice plainNotice(std::string text) {
    TalkNotice notice;
    notice.text = std::move(text);
    return notice;
}

}  // namespace

// Subscribing is a second step because weak_from_this yields an empty pointer until a shared_ptr
// owns the object; called from the constructor, the listeners would never find the control.
std::shared_ptr<ComposerTalkControl> ComposerTalkControl::create(
    std::shared_ptr<state::ProviderContainer> container, models::Conversation conversation,
    l10n::AppLocalizations l10n, std::shared_ptr<async::Clock> clock) {
    std::shared_ptr<ComposerTalkControl> control(new ComposerTalkControl(
        std::move(container), std::move(conversation), std::move(l10n), std::move(clock)));
    control->subscribe();
    return control;
}

// A null clock stands for the system clock. The container must not be null, as subscribe
// dereferences it without a check.
ComposerTalkControl::ComposerTalkControl(std::shared_ptr<state::ProviderContainer> container,
                                         models::Conversation conversation,
                                         l10n::AppLocalizations l10n,
                                         std::shared_ptr<async::Clock> clock)
    : container_(std::move(container)),
      conversation_(std::move(conversation)),
      l10n_(std::move(l10n)),
      clock_(clock ? std::move(clock) : async::Clock::system()) {
    // Settled once from the control's own copy of the conversation. A missing title and an empty
    // one are treated alike and fall back to the idle talk label.
    padTitle_ = conversation_.title && !conversation_.title->empty() ? *conversation_.title
                                                                     : l10n_.pttLabelIdle();
}

// `keyedBy_` is set from a successful key down until stopping takes it, so a non-null value here
// means a key up is still owed. Weak pointers to the control have already expired, so the detached
// coroutine gets the transmitter and the subscriptions themselves.
ComposerTalkControl::~ComposerTalkControl() {
    if (lost_) lost_->cancel();
    holdTimer_.cancel();
    cutOffTimer_.cancel();
    // The microphone never stays open once the key is gone.
    if (keyedBy_) async::detach(lettingGo(keyedBy_, keepAlive_), "talk key let go");
}

// The listeners capture a weak pointer because the control owns both the container and the
// subscriptions; a strong one would make a cycle and the destructor would not run.
void ComposerTalkControl::subscribe() {
    keepAlive_ = std::make_shared<std::vector<state::ProviderSubscription>>();
    const std::string id = conversation_.id;
    std::weak_ptr<ComposerTalkControl> weak = weak_from_this();
    // Generic so that one lambda fits providers of different value types. The values are ignored,
    // since role, label and fill read the container afresh.
    auto onChange = [weak](const auto*, const auto&) {
        if (auto self = weak.lock()) self->changed();
    };
    auto& c = *container_;
    keepAlive_->push_back(c.listen(audio::pttEnabledProvider, onChange));
    keepAlive_->push_back(c.listen(audio::pttSessionProvider, onChange));
    keepAlive_->push_back(c.listen(providers::chatStateProvider(id), onChange));
    keepAlive_->push_back(c.listen(audio::pttTransmitterProvider(id), onChange));
    // Nothing shown depends on the recorder, so its callback is empty; the subscription is there
    // to hold the entry until a start reads it.
    keepAlive_->push_back(
        c.listen(audio::pttRecorderProvider(id), [](const auto*, const auto&) {}));
    // Follows the floor controller when its entry is replaced. The old subscription is cancelled
    // first, so a reason from a former controller cannot overwrite `lastLost_`; a null controller
    // leaves no subscription.
    auto watchLost = [weak](const std::shared_ptr<audio::PttFloorController>& floor) {
        auto self = weak.lock();
        if (!self) return;
        if (self->lost_) self->lost_->cancel();
        self->lost_.reset();
        if (!floor) return;
        self->lost_ = floor->lost().listen([weak](const PttFloorLostReason& reason) {
            if (auto s = weak.lock()) s->lastLost_ = reason;
        });
    };
    keepAlive_->push_back(
        c.listen(audio::pttFloorProvider(id),
                 [watchLost](const auto*, const std::shared_ptr<audio::PttFloorController>& floor) {
                     watchLost(floor);
                 }));
    // Attaches to the controller that is there now, without waiting for a change.
    watchLost(c.read(audio::pttFloorProvider(id)));
}

// Signals no change by itself; whoever calls it redraws afterwards, as TalkSurface::build does.
void ComposerTalkControl::setInputs(bool hasText, std::function<void()> onSend) {
    hasText_ = hasText;
    onSend_ = std::move(onSend);
}

// Read anew at each use, because the entry can be replaced or hold null. Callers check for null
// and keep their own pointer while they wait.
std::shared_ptr<audio::PttTransmitter> ComposerTalkControl::transmitter() const {
    return container_->read(audio::pttTransmitterProvider(conversation_.id));
}

std::shared_ptr<audio::PttRecorder> ComposerTalkControl::recorder() const {
    return container_->read(audio::pttRecorderProvider(conversation_.id));
}

// Two sources count: a session known to the provider, or else what the conversation's messages
// say. The messages are looked at only when the first has no entry.
bool ComposerTalkControl::sessionOpen() const {
    const audio::PttSessions sessions = container_->read(audio::pttSessionProvider);
    if (sessions.count(conversation_.id) != 0) return true;
    const providers::ChatScreenState chat =
        container_->read(providers::chatStateProvider(conversation_.id));
    return notice_.saysOpen(chat.messages, l10n_);
}

bool ComposerTalkControl::talkable() const {
    const auto enabled = container_->read(audio::pttEnabledProvider);
    // A null pointer, meaning there is no value at the moment, counts as switched off.
    const bool* on = enabled.valueOrNull();
    return audio::pttAvailableFor(conversation_, on != nullptr && *on) && sessionOpen();
}

TalkKeyRole ComposerTalkControl::role() const {
    const bool offered = talkable();
    if (!offered) return TalkKeyRole::send;
    return hasText_ ? TalkKeyRole::holdSendToTalk : TalkKeyRole::talk;
}

std::string ComposerTalkControl::label() const {
    switch (role()) {
        case TalkKeyRole::send:
            return l10n_.composerSend();
        case TalkKeyRole::holdSendToTalk:
            return l10n_.talkKeyHoldSendToTalk();
        case TalkKeyRole::talk:
            return l10n_.pttLabelIdle();
    }
    return l10n_.composerSend();
}

// Text wins over the talk state: with text in the composer the key stays in the accent colour even
// while transmitting, and the overlay's button shows the state instead.
TalkKeyFill ComposerTalkControl::fill() const {
    if (hasText_ || !sessionOpen()) return TalkKeyFill::accent;
    switch (display_) {
        case PttButtonState::transmitting:
            return TalkKeyFill::success;
        case PttButtonState::busy:
        case PttButtonState::preempted:
            return TalkKeyFill::warning;
        case PttButtonState::offline:
            return TalkKeyFill::muted;
        case PttButtonState::idle:
        case PttButtonState::micDenied:
            return TalkKeyFill::info;
    }
    // Reached only by a value outside the enumerators.
    return TalkKeyFill::info;
}

void ComposerTalkControl::changed() {
    if (hooks_.changed) hooks_.changed();
}

// Signals even when the state stays the same, unlike showOverlay, so listeners must bear repeated
// calls.
void ComposerTalkControl::setDisplay(PttButtonState state) {
    display_ = state;
    changed();
}

void ComposerTalkControl::showOverlay(bool shown) {
    if (overlay_ == shown) return;
    overlay_ = shown;
    changed();
}

// For notices whose answer does not matter: the returned flag is dropped. Without a hook the
// notice is dropped too.
void ComposerTalkControl::notify(TalkNotice notice) {
    if (hooks_.notice) async::detach(hooks_.notice(std::move(notice)), "talk key notice");
}

// `offeredAtPress_` fixes the meaning of the whole press. If talk becomes available or goes away
// before the release, move and end still treat the press as it began.
void ComposerTalkControl::press() {
    if (pressed_) return;
    pressed_ = true;
    dragX_ = dragY_ = 0;
    offeredAtPress_ = talkable();
    // While talk is not offered the key is a plain send key.
    if (!offeredAtPress_) return;
    std::weak_ptr<ComposerTalkControl> weak = weak_from_this();
    // With text a press may mean send or talk, and 300 ms decide. Released after 200 ms, the timer
    // is still active and end sends; released after 400 ms, it has fired and end stops the
    // transmission.
    if (hasText_) {
        holdTimer_ = clock_->startTimer(kHold, [weak] {
            auto self = weak.lock();
            if (!self) return;
            // Asked again because the session can close or talk be switched off during the hold
            // time.
            if (!self->pressed_ || !self->talkable()) return;
            self->showOverlay(true);
            async::detach(starting(weak, self->priority_), "talk key start");
        });
        return;
    }
    // Without text there is nothing to send, so talking starts with no hold time.
    showOverlay(true);
    async::detach(starting(weak, priority_), "talk key start");
}

// Takes steps, not positions, and sums them: three moves of -20 upwards give -60, which is past
// `kPadUp` at -48.
void ComposerTalkControl::move(double dx, double dy) {
    if (!pressed_ || !offeredAtPress_) return;
    dragX_ += dx;
    dragY_ += dy;
}

// The order of the checks matters: a plain send key first, then the drag to the pad, then the
// short tap that sends, and last the end of a transmission.
void ComposerTalkControl::end(bool interrupted) {
    if (!pressed_) return;
    pressed_ = false;
    // Must be read before the cancel, which would make every release look like one after the hold
    // time.
    const bool waiting = holdTimer_.isActive();
    holdTimer_.cancel();
    if (!offeredAtPress_) {
        if (hasText_ && !interrupted && onSend_) onSend_();
        return;
    }
    showOverlay(false);
    // Either direction is enough: 10 right and 50 up opens the pad, 60 right and 40 up does not.
    // It comes before the send check, so a quick drag with text opens the pad and sends nothing.
    // padding stops a running transmission itself.
    if ((dragY_ <= kPadUp || dragX_ >= kPadRight) && sessionOpen()) {
        async::detach(padding(weak_from_this()), "talk pad");
        return;
    }
    if (hasText_ && waiting && !interrupted) {
        if (onSend_) onSend_();
        return;
    }
    // Harmless when no start ran, since stopping returns while `active_` is false.
    async::detach(stopping(weak_from_this(), interrupted), "talk key stop");
}

// Ignored during a pointer press, so one press cannot send twice. Where talk is not offered the
// send action is called even with an empty composer.
void ComposerTalkControl::activate() {
    if (pressed_) return;
    if ((hasText_ || !talkable()) && onSend_) onSend_();
}

// The pad bypasses `pressed_`, the hold time and the overlay, but shares starting and stopping
// with the key, so `active_` also keeps the two from keying at once.
void ComposerTalkControl::padDown(PttPriority priority) {
    async::detach(starting(weak_from_this(), priority), "talk pad start");
}

void ComposerTalkControl::padUp() {
    async::detach(stopping(weak_from_this(), false), "talk pad stop");
}

// Counts from the next key down; a start already under way has its own copy of the priority.
void ComposerTalkControl::setPriority(PttPriority priority) {
    priority_ = priority;
    changed();
}

// Runs in stages: claim the attempt, get permission, key down, show the outcome. After each wait
// the control is locked again and may be gone.
async::Future<void> ComposerTalkControl::starting(std::weak_ptr<ComposerTalkControl> weak,
                                                  PttPriority priority) {
    auto self = weak.lock();
    if (!self || self->active_) co_return;
    // Claimed before the first wait, so a second start returns at the check above. It stays set
    // after a failed start as well; the release clears it through stopping, which brings the
    // display back to idle.
    self->active_ = true;
    self->starting_ = true;
    self->stopWanted_.reset();
    // Cleared so that a reason found after the key down belongs to this attempt and not to an
    // earlier one.
    self->lastLost_.reset();
    self->priority_ = priority;
    self->cutOffTimer_.cancel();
    Subscriptions held = self->keepAlive_;
    auto tx = self->transmitter();
    auto rec = self->recorder();
    // Ends the start: a release that came meanwhile is handled now.
    auto ended = [](const std::shared_ptr<ComposerTalkControl>& s) {
        // Must come first, or stopping would only note the request again. The exchange empties the
        // request as it is read, so it is handled once.
        s->starting_ = false;
        if (auto wanted = std::exchange(s->stopWanted_, std::nullopt)) {
            const bool interrupted = s->display_ == PttButtonState::transmitting || *wanted;
            async::detach(stopping(s, interrupted), "talk key stop");
        }
    };
    if (!tx) {
        self->setDisplay(PttButtonState::offline);
        ended(self);
        co_return;
    }
    // A strong pointer held across the wait would put off the destructor, and with it the release
    // of the timers and the floor subscription.
    self.reset();
    // Without a recorder the permission question is skipped and the key down decides.
    if (rec) {
        bool permitted = true;
        try {
            auto asking = rec->isPermitted();
            permitted = co_await asking;
            if (!permitted) {
                auto requesting = rec->requestPermission();
                permitted = co_await requesting;
            }
        } catch (...) {
            // A failed question counts as a refusal.
            permitted = false;
        }
        self = weak.lock();
        if (!self) co_return;
        if (!permitted) {
            self->setDisplay(PttButtonState::micDenied);
            ended(self);
            co_return;
        }
        self.reset();
    }
    bool keyed = false;
    std::exception_ptr error;
    try {
        auto down = tx->keyDown(priority);
        keyed = co_await down;
    } catch (...) {
        // Kept for later, because the control has to be locked again before the failure can be
        // shown.
        error = std::current_exception();
    }
    self = weak.lock();
    if (!self) {
        // The destructor found no `keyedBy_`, as the key down was still pending then, so this is
        // the one place left that can give the floor back.
        if (keyed) co_await lettingGo(tx, held);
        co_return;
    }
    if (error) {
        bool denied = false;
        std::string text;
        try {
            std::rethrow_exception(error);
        } catch (const audio::PttCaptureException& e) {
            text = e.what();
            // The causes are told apart by their wording, so these phrases must match what the
            // audio code throws. This one counts only in a PttCaptureException, while "already
            // held by" is looked for in any standard exception.
            denied = text.find("permission not granted") != std::string::npos;
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
        }
        log::Logger("ptt.session").info("talk key: key down failed: " + text);
        self->setDisplay(denied ? PttButtonState::micDenied : PttButtonState::offline);
        if (denied)
            self->notify(plainNotice(self->l10n_.pttMicNeeded()));
        else if (text.find("already held by") != std::string::npos)
            self->notify(plainNotice(self->l10n_.pttMicHeldElsewhere()));
        else
            self->notify(plainNotice(self->l10n_.pttMicOpenFailed()));
        ended(self);
        co_return;
    }
    if (keyed) {
        // Recorded before the check for a release, since stopping takes the transmitter from here.
        self->keyedBy_ = tx;
        // The finger came up while the floor was asked for: the transmission
        // ends now, before the key shows it and before the microphone hears
        // anything, however long the host takes to hear of the release.
        if (self->stopWanted_) {
            self->starting_ = false;
            self->stopWanted_.reset();
            // The last argument is needed because the display does not say transmitting yet;
            // without it stopping would go back to idle and skip the key up.
            async::detach(stopping(self, true, true), "talk key stop");
            co_return;
        }
        self->setDisplay(PttButtonState::transmitting);
    } else if (self->lastLost_ == PttFloorLostReason::busy) {
        // No key and no exception means the floor was not granted. The floor listener noted the
        // reason during the wait; none, or any reason but busy and preempted, is shown as offline.
        self->setDisplay(PttButtonState::busy);
    } else if (self->lastLost_ == PttFloorLostReason::preempted) {
        self->setDisplay(PttButtonState::preempted);
    } else {
        self->setDisplay(PttButtonState::offline);
    }
    ended(self);
}

// Ends an attempt from the key or the pad. It returns at once when none is active, so callers need
// not check.
async::Future<void> ComposerTalkControl::stopping(std::weak_ptr<ComposerTalkControl> weak,
                                                  bool interrupted, bool keyedUnseen) {
    auto self = weak.lock();
    if (!self || !self->active_) co_return;
    if (self->starting_) {
        // The start picks this up when it finishes. A later stop overwrites an earlier one.
        self->stopWanted_ = interrupted;
        co_return;
    }
    // Cleared before the wait, so a second stop during the key up finds nothing to do.
    self->active_ = false;
    // The transmitter that was keyed, even when its entry has been replaced.
    auto tx = std::exchange(self->keyedBy_, nullptr);
    if (!tx) tx = self->transmitter();
    // After a busy, denied or offline start there is nothing to key up, and the release just
    // resets the display.
    if (!tx || (!keyedUnseen && self->display_ != PttButtonState::transmitting)) {
        self->setDisplay(PttButtonState::idle);
        co_return;
    }
    Subscriptions held = self->keepAlive_;
    self.reset();
    // Stays empty when the key up throws, which sets a failed delivery apart from every reported
    // outcome.
    std::optional<audio::PttTransmission> result;
    try {
        auto up = tx->keyUp(interrupted);
        result = co_await up;
    } catch (...) {
        log::Logger("ptt.session")
            .info("talk key: key up failed: " + log::describeException(std::current_exception()));
    }
    self = weak.lock();
    if (!self) co_return;
    if (!result) {
        self->setDisplay(PttButtonState::offline);
        async::detach(offering(weak, self->l10n_.pttSendFailed(), self->l10n_.pttRetry()),
                      "talk key retry");
        co_return;
    }
    bool cutOff = false;
    if (std::holds_alternative<audio::PttNothingCaptured>(*result)) {
        self->notify(plainNotice(self->l10n_.pttNothingRecorded()));
    } else if (const auto* cut = std::get_if<audio::PttCutOff>(&*result)) {
        cutOff = true;
        // Only an interrupted burst is offered for sending; for other reasons the display alone
        // shows the cut.
        if (cut->reason == PttFloorLostReason::interrupted)
            async::detach(offering(weak, self->l10n_.pttCutShort(), self->l10n_.pttSendAnyway()),
                          "talk key send anyway");
    } else if (const auto* refused = std::get_if<audio::PttRefused>(&*result)) {
        self->notify(plainNotice(refused->reason == PttFloorLostReason::busy
                                     ? self->l10n_.pttHintBusy()
                                     : self->l10n_.pttHintOffline()));
    }
    if (!cutOff) {
        self->setDisplay(PttButtonState::idle);
        co_return;
    }
    self->setDisplay(PttButtonState::preempted);
    // The cut-off stays visible for two seconds. A new attempt owns the display by then, so the
    // callback leaves it alone while one is active.
    self->cutOffTimer_ = self->clock_->startTimer(kCutOffShown, [weak] {
        if (auto s = weak.lock()) {
            if (!s->active_) s->setDisplay(PttButtonState::idle);
        }
    });
}

// Ends a running transmission, opens the pad and waits until it closes. If a start is still
// waiting, stopping returns at once and the noted stop follows later.
async::Future<void> ComposerTalkControl::padding(std::weak_ptr<ComposerTalkControl> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    self->showOverlay(false);
    self->holdTimer_.cancel();
    if (self->active_) {
        self.reset();
        auto stop = stopping(weak, false);
        co_await stop;
        self = weak.lock();
        if (!self) co_return;
    }
    if (!self->hooks_.openPad || self->padOpen_) co_return;
    // Set before the wait, so a second drag does not open another pad.
    self->padOpen_ = true;
    self->changed();
    auto open = self->hooks_.openPad();
    self.reset();
    co_await open;
    self = weak.lock();
    if (!self) co_return;
    self->padOpen_ = false;
    // A press on the pad still under way ends with the pad.
    if (self->active_) async::detach(stopping(weak, false), "talk pad stop");
    self->changed();
}

async::Future<void> ComposerTalkControl::offering(std::weak_ptr<ComposerTalkControl> weak,
                                                  std::string text, std::string action) {
    auto self = weak.lock();
    if (!self) co_return;
    auto tx = self->transmitter();
    // With a burst to resend, the notice gets its action and stays; without one it is plain text
    // for ten seconds.
    self->pendingResend_ = tx ? tx->pendingResend() : std::nullopt;
    TalkNotice notice{std::move(text), "", kRetryShown, false};
    if (self->pendingResend_) {
        notice.action = std::move(action);
        notice.persistent = true;
    }
    if (!self->hooks_.notice) co_return;
    auto shown = self->hooks_.notice(std::move(notice));
    self.reset();
    const bool acted = co_await shown;
    // Covers a notice that ran out or was dismissed; the loop with resending ends here.
    if (!acted) co_return;
    auto again = resending(weak);
    co_await again;
}

async::Future<void> ComposerTalkControl::resending(std::weak_ptr<ComposerTalkControl> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    auto tx = self->transmitter();
    if (!self->pendingResend_ || !tx) co_return;
    // A copy, so the member keeps the burst until the resend has succeeded.
    audio::PendingResend pending = *self->pendingResend_;
    Subscriptions held = self->keepAlive_;
    self.reset();
    bool sent = false;
    try {
        auto sending = tx->resend(std::move(pending.burst), pending.durationMs);
        co_await sending;
        sent = true;
    } catch (...) {
        log::Logger("ptt.session")
            .info("talk key: resend failed: " + log::describeException(std::current_exception()));
    }
    self = weak.lock();
    if (!self) co_return;
    if (sent) {
        self->pendingResend_.reset();
        self->setDisplay(PttButtonState::idle);
        co_return;
    }
    // The texts are read through the control, so the call comes before the reset; the reset comes
    // before the wait, so an open notice does not keep the control alive.
    auto again = offering(weak, self->l10n_.pttSendFailed(), self->l10n_.pttRetry());
    self.reset();
    co_await again;
}

}  // namespace velmarin::ptt

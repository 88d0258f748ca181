/*
 * Shows one message's facts as labelled rows and, with developer mode and technical details both
 * on, its technical fields and raw JSON. render() finds the message in the chat state, gathers it,
 * the pairing and the conversation in a MessageInfoInput, and hands that to messageFactRows,
 * messageTechnicalRows and rawMessageText. These return plain data; factRow and monoRow turn the
 * rows into widgets. A change in a listened provider leads to a full rebuild, so no widget of the
 * body is updated in place.
 */
#include "app/features/chat/message_info_screen.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <ctime>

#include "app/features/conversations/conversation_list_model.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/chat_state.h"
#include "app/providers/clients_providers.h"
#include "app/providers/conversations.h"
#include "app/providers/preferences.h"
#include "toolkit/ui/style.h"

namespace velmarin::chat {
namespace {

using l10n::AppLocalizations;

// Points into the pairing state, so the result lasts only as long as that state is held. Null
// means no pairing value or one that is not authenticated; the custody row and the raw text then
// show custody as absent.
const models::Session* sessionOf(const providers::ChatPairingState* pairing) {
    const auto* a = pairing ? std::get_if<providers::PairingAuthenticated>(pairing) : nullptr;
    return a ? &a->session : nullptr;
}

std::string displayName(const models::Conversation* conversation) {
    return conversation ? conversations::displayTitleOf(*conversation) : std::string();
}

// These spellings go into the raw JSON; the served-by row spells its values differently. The last
// case breaks to the final return, so the function has a result on every path.
std::string_view nameOf(ServingRepository r) {
    switch (r) {
        case ServingRepository::apiChatRepository:
            return "apiChatRepository";
        case ServingRepository::clientHeldChatRepository:
            return "clientHeldChatRepository";
        case ServingRepository::clientHeldPrincipalBypass:
            break;
    }
    return "clientHeldPrincipalBypass";
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Wrapping by word, then by character, lets a long id or JSON token without spaces break.
// Otherwise its full width would become the label's minimum, and the screen's scroller does not
// scroll sideways. The halign places the label, xalign the text inside it.
Gtk::Label* rowLabel(const std::string& text, ui::TextStyle style, const std::string& name) {
    auto* l = ui::makeLabel(text, style, name);
    l->set_halign(Gtk::ALIGN_START);
    l->set_xalign(0);
    l->set_line_wrap(true);
    l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    return l;
}

// Label, value and an optional note, padded 20 by 10.
Gtk::Widget* factRow(const InfoRow& row) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    box->set_name("info-" + row.id);
    box->set_margin_start(20);
    box->set_margin_end(20);
    box->set_margin_top(10);
    box->set_margin_bottom(10);
    box->pack_start(*rowLabel(row.label, ui::TextStyle::caption, "info-label-" + row.id), false,
                    false);
    box->pack_start(*rowLabel(row.value, ui::TextStyle::body, "info-value-" + row.id), false,
                    false);
    if (row.note) {
        auto* note = rowLabel(*row.note, ui::TextStyle::bodyMuted, "info-note-" + row.id);
        note->set_margin_top(2);
        box->pack_start(*note, false, false);
    }
    return box;
}

// Label, a selectable monospace value, and the note when it is not empty.
Gtk::Widget* monoRow(const InfoRow& row) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    box->set_name("info-" + row.id);
    box->set_margin_start(20);
    box->set_margin_end(20);
    box->set_margin_top(5);
    box->set_margin_bottom(5);
    box->pack_start(*rowLabel(row.label, ui::TextStyle::caption, "info-label-" + row.id), false,
                    false);
    auto* value = rowLabel(row.value, ui::TextStyle::mono, "info-value-" + row.id);
    value->set_selectable(true);
    box->pack_start(*value, false, false);
    if (row.note && !row.note->empty()) {
        auto* note = rowLabel(*row.note, ui::TextStyle::caption, "info-note-" + row.id);
        note->set_margin_top(2);
        box->pack_start(*note, false, false);
    }
    return box;
}

// Splits the margin between both sides: 32 gives 16 above and 16 below. The halves are whole
// pixels, so an odd margin loses one, 15 giving 7 and 7.
Gtk::Widget* divider(int margin) {
    auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
    line->set_margin_top(margin / 2);
    line->set_margin_bottom(margin / 2);
    return line;
}

Gtk::Widget* heading(const std::string& text, const std::string& name) {
    auto* l = rowLabel(text, ui::TextStyle::headline, name);
    l->set_margin_start(20);
    l->set_margin_end(20);
    l->set_margin_top(8);
    l->set_margin_bottom(4);
    return l;
}

}  // namespace

// Follows the same split as resolveLaneProtection: without keys on this device the kind does not
// matter, and the three kinds tested here are the ones it calls operatorHeld. A change to one list
// has to reach the other, or the served-by and protection rows would disagree.
ServingRepository servingRepositoryOf(const MessageInfoInput& input) {
    if (!sessionKeepsKeys(input.pairing)) return ServingRepository::apiChatRepository;
    // The conditional yields a temporary optional, whose life the const reference extends to the
    // end of the function. With no conversation it is empty, equals none of the kinds and leads to
    // clientHeldChatRepository.
    const auto& kind = input.conversation ? input.conversation->counterpartyKind : std::nullopt;
    if (kind == "principal" || kind == "surface" || kind == "home")
        return ServingRepository::clientHeldPrincipalBypass;
    return ServingRepository::clientHeldChatRepository;
}

// Joins a date in the locale's own order and a 24-hour local clock, such as March 5, 2024 14:07:09
// in US English. When ICU fails at a step, the clock stands alone.
std::string sentTimeText(const jsonkit::DateTime& at, const AppLocalizations& texts) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(texts.localeName().c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    // ICU counts milliseconds since the epoch, the C library seconds: 1,700,000,000,123,456
    // microseconds become 1,700,000,000,123 here and 1,700,000,000 below.
    const UDate when = static_cast<UDate>(at.unixMicros() / 1000);
    std::string date;
    if (U_SUCCESS(status) && generator) {
        // The skeleton asks for year, full month name and day; the generator picks their order and
        // punctuation for the locale. ICU calls do nothing once status holds an error, so the one
        // check after the format is built covers both steps.
        const icu::UnicodeString pattern = generator->getBestPattern("yMMMMd", status);
        icu::SimpleDateFormat format(pattern, locale, status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString text;
            format.format(when, text);
            date = utf8(text);
        }
    }
    std::time_t seconds = static_cast<std::time_t>(at.unixMicros() / 1'000'000);
    std::tm local{};
    char clock[16] = "--:--:--";
    if (localtime_r(&seconds, &local) != nullptr)
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    return date.empty() ? std::string(clock) : date + " " + clock;
}

std::vector<InfoRow> messageFactRows(const MessageInfoInput& input, const AppLocalizations& t) {
    std::vector<InfoRow> rows;
    if (input.message == nullptr) return rows;
    const models::ChatMessage& m = *input.message;
    const SenderAttribution a = resolveSenderAttribution(m, input.ownPrincipalId);

    InfoRow from{"from", t.messageInfoFrom(), {}, std::nullopt};
    // The absent ids are tested before the verdict because the role fallback may still have set
    // outgoing: a user-role message without a sender id must read as not recorded, not as the
    // user's own. When both ids are absent, the sender's text wins.
    if (a.senderIdMissing) {
        from.value = t.messageInfoNotRecorded();
        from.note = t.messageInfoSenderNotRecordedNote();
    } else if (a.ownIdMissing) {
        from.value = t.messageInfoCouldntCheck();
        from.note = t.messageInfoSenderUndeterminedNote();
    } else if (a.outgoing) {
        from.value = t.messageInfoYou();
    } else {
        from.value =
            input.conversation ? displayName(input.conversation) : t.messageInfoNotRecorded();
    }
    rows.push_back(std::move(from));

    rows.push_back({"sent", t.messageInfoSent(), sentTimeText(m.createdAt, t), std::nullopt});

    InfoRow status{"status", t.messageInfoStatus(), {}, std::nullopt};
    switch (m.status) {
        case models::DeliveryStatus::sending:
            status.value = t.messageInfoSending();
            break;
        case models::DeliveryStatus::sent:
            status.value = t.messageInfoStatusSent();
            status.note = t.messageInfoSentNote();
            break;
        case models::DeliveryStatus::delivered:
            status.value = t.messageInfoDelivered();
            break;
        case models::DeliveryStatus::read:
            status.value = t.messageInfoRead();
            break;
        case models::DeliveryStatus::failed:
            status.value = t.messageInfoNotSent();
            break;
    }
    rows.push_back(std::move(status));

    InfoRow protection{"protection", t.messageInfoProtection(), {}, std::nullopt};
    switch (chatProtection(input.conversation, input.pairing)) {
        case LaneProtection::endToEndPeer:
            protection.value = t.messageInfoEndToEnd();
            protection.note = t.messageInfoPeerNote(displayName(input.conversation));
            break;
        case LaneProtection::endToEndSelf:
            protection.value = t.messageInfoEndToEnd();
            protection.note = t.messageInfoSelfNote();
            break;
        case LaneProtection::endToEndAgent:
            protection.value = t.messageInfoEndToEndAgent();
            protection.note = t.messageInfoAgentNote();
            break;
        case LaneProtection::operatorHeld:
            protection.value = t.messageInfoOperatorHeld();
            protection.note = t.messageInfoOperatorNote();
            break;
    }
    rows.push_back(std::move(protection));
    return rows;
}

// Some labels are untranslated field names, the others come from the texts. render() places
// dividers by the ids "id" and "mls-group", so renaming or moving those two rows changes the
// grouping.
std::vector<InfoRow> messageTechnicalRows(const MessageInfoInput& input,
                                          const AppLocalizations& t) {
    std::vector<InfoRow> rows;
    if (input.message == nullptr) return rows;
    const models::ChatMessage& m = *input.message;
    const SenderAttribution a = resolveSenderAttribution(m, input.ownPrincipalId);
    const models::Session* session = sessionOf(input.pairing);
    // Tests presence only: an optional holding an empty string shows an empty value, not the text
    // for a missing one.
    auto orMissing = [&](const std::optional<std::string>& v) {
        return v ? *v : t.messageInfoMissing();
    };
    rows.push_back({"sender-principal", "sender_principal_id", orMissing(m.senderPrincipalId), {}});
    rows.push_back(
        {"own-principal", t.messageInfoOwnPrincipal(), orMissing(input.ownPrincipalId), {}});
    // Unlike the sender row among the facts, this gives the verdict even when it rests on the role
    // alone; the next row tells which it was.
    rows.push_back({"verdict",
                    t.messageInfoVerdict(),
                    a.outgoing ? t.messageInfoOutgoing() : t.messageInfoIncoming(),
                    {}});
    InfoRow by{"attributed-by", t.messageInfoAttributedBy(), {}, std::nullopt};
    if (a.source == SenderAttributionSource::principalId) {
        by.value = t.messageInfoByComparison();
    } else {
        by.value = t.messageInfoByRole();
        // At least one id is absent on this path. With both absent the two notes are joined by one
        // space; with only the own id absent the note starts without one.
        std::string note;
        if (a.senderIdMissing) note = t.messageInfoNoSenderNote();
        if (a.ownIdMissing) note += (note.empty() ? "" : " ") + t.messageInfoNoMeNote();
        by.note = note;
    }
    rows.push_back(std::move(by));
    rows.push_back({"id", "id", m.id, {}});
    rows.push_back({"conversation-id", "conversation_id", m.conversationId, {}});
    rows.push_back({"seq", "seq", std::to_string(m.seq), {}});
    rows.push_back({"role", "role", std::string(models::nameOf(m.role)), {}});
    rows.push_back({"idempotency-key", "idempotency_key", orMissing(m.idempotencyKey), {}});
    rows.push_back(
        {"counterparty-kind",
         "counterparty_kind",
         orMissing(input.conversation ? input.conversation->counterpartyKind : std::nullopt),
         {}});
    rows.push_back(
        {"key-custody",
         "key_custody",
         orMissing(session ? std::optional<std::string>(session->keyCustody) : std::nullopt),
         {}});
    InfoRow served{"served-by", t.messageInfoServedBy(), {}, std::nullopt};
    switch (servingRepositoryOf(input)) {
        case ServingRepository::apiChatRepository:
            served.value = "ApiChatRepository";
            break;
        case ServingRepository::clientHeldChatRepository:
            served.value = "ClientHeldChatRepository";
            break;
        case ServingRepository::clientHeldPrincipalBypass:
            served.value = "ClientHeldChatRepository \u2192 ApiChatRepository";
            served.note = t.messageInfoBypassNote();
            break;
    }
    rows.push_back(std::move(served));
    InfoRow delivered{"delivered-by", t.messageInfoDeliveredBy(), {}, std::nullopt};
    switch (m.arrival) {
        case models::MessageArrival::live:
            delivered.value = t.messageInfoArrivalLive();
            delivered.note = t.messageInfoLiveNote();
            break;
        case models::MessageArrival::history:
            delivered.value = t.messageInfoArrivalHistory();
            break;
        case models::MessageArrival::localSend:
            delivered.value = t.messageInfoArrivalLocal();
            break;
        case models::MessageArrival::unknown:
            delivered.value = t.messageInfoArrivalUnknown();
            break;
    }
    rows.push_back(std::move(delivered));
    // The MLS values come from the conversation's snapshot, not from the message, so they need not
    // match the group as it was when the message was sent. The epoch is tested for presence, so
    // epoch 0 prints as 0.
    rows.push_back({"mls-group", "mls group_id (live)", orMissing(input.mls.groupIdHex), {}});
    rows.push_back({"mls-epoch",
                    "mls epoch (live)",
                    input.mls.epoch ? std::to_string(*input.mls.epoch) : t.messageInfoMissing(),
                    {}});
    rows.push_back(
        {"mls-scope", t.messageInfoScope(), orMissing(input.mls.scope), t.messageInfoMlsNote()});
    return rows;
}

// Starts from the message's own JSON and adds what this client knows about it under keys prefixed
// _client_, which keeps them apart from the message's fields. A null message gives an empty
// string.
std::string rawMessageText(const MessageInfoInput& input) {
    if (input.message == nullptr) return {};
    jsonkit::Value raw = input.message->toJson();
    // The keys below are set by name, which needs an object; any other result is replaced by an
    // empty one, leaving just the client's keys.
    if (!raw.is_object()) raw = jsonkit::Value::object();
    auto textOrNull = [](const std::optional<std::string>& v) {
        return v ? jsonkit::Value(*v) : jsonkit::Value();
    };
    const models::Session* session = sessionOf(input.pairing);
    raw["_client_arrival"] = std::string(models::nameOf(input.message->arrival));
    raw["_client_repository"] = std::string(nameOf(servingRepositoryOf(input)));
    raw["_client_my_principal_id"] = textOrNull(input.ownPrincipalId);
    raw["_client_counterparty_kind"] =
        textOrNull(input.conversation ? input.conversation->counterpartyKind : std::nullopt);
    raw["_client_key_custody"] =
        textOrNull(session ? std::optional<std::string>(session->keyCustody) : std::nullopt);
    return jsonkit::writeIndented(raw);
}

// bar_ is built from texts_, so the class must declare texts_ before it: members are initialised
// in declaration order, whatever the order written here.
MessageInfoScreen::MessageInfoScreen(std::shared_ptr<state::ProviderContainer> providers,
                                     const AppLocalizations& texts, std::string conversationId,
                                     std::string messageId,
                                     std::function<services::ClipboardContext()> clipboardContext)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      providers_(std::move(providers)),
      texts_(texts),
      conversationId_(std::move(conversationId)),
      messageId_(std::move(messageId)),
      clipboardContext_(std::move(clipboardContext)),
      bar_(texts_.messageInfoTitle()) {
    set_name("message-info-screen");
    pack_start(bar_, false, false);
    scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    pack_start(scroll_, true, true);
    // One generic callback serves providers of different value types; it ignores the values
    // passed, since render() reads what it needs again. It holds a bare this, so no subscription
    // may outlive the screen.
    auto again = [this](const auto*, const auto&) { render(); };
    auto& p = *providers_;
    subscriptions_.push_back(p.listen(providers::chatStateProvider(conversationId_), again));
    subscriptions_.push_back(p.listen(providers::chatPairingProvider, again));
    subscriptions_.push_back(p.listen(providers::visibleConversationsProvider, again));
    subscriptions_.push_back(p.listen(providers::myPrincipalIdProvider, again));
    subscriptions_.push_back(p.listen(providers::devModeProvider, again));
    subscriptions_.push_back(p.listen(providers::technicalDetailsProvider, again));
    subscriptions_.push_back(p.listen(providers::mlsGroupSnapshotProvider(conversationId_), again));
    show_all();
    render();
}

// Builds a new body each time; a text selection in the old labels goes with them, and nothing may
// keep a pointer to a body widget across calls.
void MessageInfoScreen::render() {
    auto& p = *providers_;
    // message will point into the list held by this copy, so the copy has to live until the last
    // use of input.
    const providers::ChatScreenState state = p.read(providers::chatStateProvider(conversationId_));
    const models::ChatMessage* message = nullptr;
    for (const models::ChatMessage& m : *state.messages)
        if (m.id == messageId_) message = &m;

    // A scrolled window takes one child, so the old body must leave before the new one is added.
    if (scroll_.get_child() != nullptr) scroll_.remove();
    body_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    scroll_.add(*body_);
    // The chat state may not hold the message. The listener on that state stays, so the rows
    // replace this text once the message appears there.
    if (message == nullptr) {
        auto* gone = ui::makeLabel(texts_.messageInfoNotLoaded(), ui::TextStyle::bodyMuted,
                                   "message-info-not-loaded");
        gone->set_valign(Gtk::ALIGN_CENTER);
        gone->set_halign(Gtk::ALIGN_CENTER);
        ui::centerText(*gone);
        gone->set_margin_start(24);
        gone->set_margin_end(24);
        body_->pack_start(*gone, true, true);
        scroll_.show_all();
        return;
    }

    // These values stay in named locals because input takes bare pointers obtained from them;
    // reading one inline could leave its pointer dangling after the statement.
    const auto pairing = p.read(providers::chatPairingProvider);
    const auto conversations = p.read(providers::visibleConversationsProvider);
    const auto principal = p.read(providers::myPrincipalIdProvider);
    const auto devMode = p.read(providers::devModeProvider);
    const auto technical = p.read(providers::technicalDetailsProvider);
    MessageInfoInput input;
    input.message = message;
    input.pairing = pairing.valueOrNull();
    input.conversation =
        providers::conversationById(conversations.valueOrNull(), message->conversationId);
    // Without a loaded id the field stays unset, and the attribution falls back to the role.
    if (const auto* id = principal.valueOrNull()) input.ownPrincipalId = *id;

    body_->set_margin_top(8);
    body_->set_margin_bottom(8);
    for (const InfoRow& row : messageFactRows(input, texts_))
        body_->pack_start(*factRow(row), false, false);

    // A setting without a value yet counts as off; the technical part needs both to be true.
    const bool dev = devMode.valueOrNull() && *devMode.valueOrNull();
    const bool details = technical.valueOrNull() && *technical.valueOrNull();
    if (dev && details) {
        const auto snapshot = p.read(providers::mlsGroupSnapshotProvider(conversationId_));
        if (const auto* mls = snapshot.valueOrNull()) input.mls = *mls;
        body_->pack_start(*divider(32), false, false);
        body_->pack_start(*heading(texts_.messageInfoTechnical(), "info-technical"), false, false);
        const std::vector<InfoRow> rows = messageTechnicalRows(input, texts_);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Dividers before the message's own facts and before the live MLS state.
            if (rows[i].id == "id" || rows[i].id == "mls-group")
                body_->pack_start(*divider(16), false, false);
            body_->pack_start(*monoRow(rows[i]), false, false);
        }
        body_->pack_start(*divider(16), false, false);
        // One string serves the label and the button, so what is copied is what this render
        // showed. The click handler keeps its own copy, as the local ends with render().
        const std::string raw = rawMessageText(input);
        auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
        head->pack_start(*heading(texts_.messageInfoRaw(), "info-raw-heading"), true, true);
        auto* copy = Gtk::make_managed<Gtk::Button>();
        copy->set_name("info-raw-copy");
        copy->set_image_from_icon_name("edit-copy-symbolic", Gtk::ICON_SIZE_BUTTON);
        copy->set_relief(Gtk::RELIEF_NONE);
        copy->set_tooltip_text(texts_.messageInfoRaw());
        copy->set_margin_end(12);
        copy->signal_clicked().connect([this, raw] {
            services::CopyOptions options;
            // Asked at the click, not at render time, so the context is the current one. The
            // function may be empty, and calling an empty one would throw.
            if (clipboardContext_) options.context = clipboardContext_();
            async::detach(services::AppClipboard::instance().copy(raw, std::move(options)),
                          "copy raw message");
        });
        head->pack_start(*copy, false, false);
        body_->pack_start(*head, false, false);
        auto* note = rowLabel(texts_.messageInfoRawNote(), ui::TextStyle::caption, "info-raw-note");
        note->set_margin_start(20);
        note->set_margin_end(20);
        body_->pack_start(*note, false, false);
        auto* frame = Gtk::make_managed<Gtk::Frame>();
        frame->set_margin_start(20);
        frame->set_margin_end(20);
        frame->set_margin_top(8);
        // Goes through rowLabel so that long ids in the JSON break inside the frame instead of
        // widening it.
        auto* text = rowLabel(raw, ui::TextStyle::mono, "info-raw-message");
        text->set_selectable(true);
        text->set_margin_start(8);
        text->set_margin_end(8);
        text->set_margin_top(8);
        text->set_margin_bottom(8);
        frame->add(*text);
        body_->pack_start(*frame, false, false);
    }
    // GTK 3 widgets start hidden, so those built above stay unseen until this call; the
    // constructor's show_all ran before any of them existed.
    scroll_.show_all();
}

}  // namespace velmarin::chat

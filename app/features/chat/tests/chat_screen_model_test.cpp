// The chat screen's decisions and the bubble's rules, as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/features/chat/chat_screen_model.h"
#include "app/features/chat/message_bubble_model.h"
#include "app/features/chat/message_detail.h"

namespace velmarin::chat {
namespace {

using models::ChatMessage;
using models::ChatRole;
using models::Conversation;
using models::DateTime;
using providers::ConnectionStatus;
using providers::ThreadLoad;

// Builds a conversation whose peer address is the fixed ada.example. Its creation time is 2 s
// after the epoch, one second later than the default of session(), so a conversation counts as
// newer than the session unless a test moves createdAt back.
Conversation conv(std::optional<std::string> kind, std::string id = "c1") {
    Conversation c;
    c.id = std::move(id);
    c.targetVelmarin = "ada.example";
    c.counterpartyKind = std::move(kind);
    // Reads the member, because the kind parameter has already been moved from. A missing kind
    // compares unequal to "agent" and gives false. The flag is set only here: a test that changes
    // counterpartyKind on a copy keeps the old isAgent.
    c.isAgent = c.counterpartyKind == "agent";
    c.createdAt = DateTime::fromUnixMicros(2'000'000);
    return c;
}

models::TextBlock textBlock(std::string text) {
    models::TextBlock b;
    b.text = std::move(text);
    return b;
}

// A message m1 in c1 with one text block. Leaving out the sender gives a message without a
// principal id, which is what sends the attribution rules to the role.
ChatMessage msg(ChatRole role, std::optional<std::string> sender = std::nullopt) {
    ChatMessage m;
    m.id = "m1";
    m.conversationId = "c1";
    m.role = role;
    m.senderPrincipalId = std::move(sender);
    m.blocks.push_back(textBlock("hello"));
    return m;
}

// The custody string is passed on as it is; the tests use "client_held" and "operator_held". The
// default creation time of 1 s lies between the two conversation ages used below, 0.5 s and 2 s.
models::Session session(const char* custody, int64_t createdMicros = 1'000'000) {
    models::Session s;
    s.velmarin = "me.example";
    s.keyCustody = custody;
    s.createdAt = DateTime::fromUnixMicros(createdMicros);
    return s;
}

// Wraps a session in the signed-in pairing state, so that a test of a rule that reads the pairing
// state varies only the custody.
providers::ChatPairingState authenticated(const char* custody) {
    return providers::PairingAuthenticated{session(custody)};
}

// Checks who a message is attributed to. The ids decide only when both the sender's and the own
// one are known: an assistant message from p-me is outgoing when the own id is p-me. If either is
// missing, the role decides. The last two flags of the expected value tell which id was missing,
// first the sender's, then the own.
TEST(ChatScreenSenderAttribution, Table) {
    struct Case {
        ChatRole role;
        std::optional<std::string> sender, own;
        SenderAttribution want;
    };
    using S = SenderAttributionSource;
    const std::vector<Case> cases = {
        // Before /v1/me: by role, whatever the ids say.
        {ChatRole::user, "p-other", std::nullopt, {true, S::roleFallback, false, true}},
        {ChatRole::assistant, "p-me", std::nullopt, {false, S::roleFallback, false, true}},
        {ChatRole::assistant, "p-me", "p-me", {true, S::principalId, false, false}},
        {ChatRole::user, "p-other", "p-me", {false, S::principalId, false, false}},
        {ChatRole::assistant, std::nullopt, "p-me", {false, S::roleFallback, true, false}},
        {ChatRole::user, std::nullopt, std::nullopt, {true, S::roleFallback, true, true}},
    };
    for (const Case& c : cases) {
        ChatMessage m = msg(c.role, c.sender);
        EXPECT_EQ(resolveSenderAttribution(m, c.own), c.want)
            << c.sender.value_or("-") << "/" << c.own.value_or("-");
        // The short form must give the same direction as the full attribution for each row, or a
        // bubble's side and its author could disagree.
        EXPECT_EQ(messageIsOutgoing(m, c.own), c.want.outgoing);
    }
}

// Checks the protection claimed for a lane. A key held on the device is necessary but not enough:
// principal, surface and home stay operator-held with it, while a group or a missing kind counts
// as a peer lane.
TEST(ChatScreenProtection, Table) {
    struct Case {
        std::optional<std::string> kind;
        bool deviceHeld;
        LaneProtection want;
    };
    using P = LaneProtection;
    const std::vector<Case> cases = {
        {"agent", false, P::operatorHeld},    {"agent", true, P::endToEndAgent},
        {"self", true, P::endToEndSelf},      {"velmarin", true, P::endToEndPeer},
        {"group", true, P::endToEndPeer},     {std::nullopt, true, P::endToEndPeer},
        {"principal", true, P::operatorHeld}, {"surface", true, P::operatorHeld},
        {"home", true, P::operatorHeld},      {"velmarin", false, P::operatorHeld},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveLaneProtection(c.kind, c.deviceHeld), c.want) << c.kind.value_or("-");

    // The screen's rule reads the pairing state.
    Conversation agent = conv("agent");
    // The same agent lane under three pairing states. Only client_held custody yields the
    // end-to-end result; an unpaired app has no session to read and falls to operator-held.
    EXPECT_EQ(protectionOf(agent, authenticated("client_held")), P::endToEndAgent);
    EXPECT_EQ(protectionOf(agent, authenticated("operator_held")), P::operatorHeld);
    EXPECT_EQ(protectionOf(agent, providers::PairingUnpaired{}), P::operatorHeld);
}

// Checks which panel an empty thread shows, where no value means no panel. The rows also fix the
// order of the rules: messages or a failed load suppress the panel, then come loading, an
// unrecognised kind, unread messages and last the comparison of ages.
TEST(ChatScreenEmptyState, Table) {
    struct Case {
        const char* name;
        Conversation c;
        ThreadLoad load;
        std::size_t count;
        std::optional<models::Session> s;
        std::optional<ThreadEmptyState> want;
    };
    using E = ThreadEmptyState;
    // Three unread messages beside a count of zero mean that messages exist but none can be shown,
    // hence contentWithheld.
    Conversation unread = conv("velmarin");
    unread.unreadCount = 3;
    // Created at 0.5 s, before the session's 1 s, so with a device-held key the thread predates
    // this device. The plain conv() at 2 s gives nothingYet with the same session.
    Conversation older = conv("velmarin");
    older.createdAt = DateTime::fromUnixMicros(500'000);
    // Has the same early date as older, but on a surface lane, which is operator-held even with a
    // client_held session. The age must then not matter, and the row expects nothingYet.
    Conversation olderSurface = older;
    olderSurface.counterpartyKind = "surface";
    auto held = session("client_held");
    const std::vector<Case> cases = {
        {"messages with failed load", conv("velmarin"), ThreadLoad::failed, 4, held, std::nullopt},
        {"failed, empty", conv("velmarin"), ThreadLoad::failed, 0, held, std::nullopt},
        {"messages present", conv("velmarin"), ThreadLoad::loaded, 1, held, std::nullopt},
        {"loading", conv("velmarin"), ThreadLoad::loading, 0, held, E::loading},
        {"group", conv("group"), ThreadLoad::loaded, 0, held, E::laneNotRecognised},
        {"strange kind beats unread",
         [&] {
             // The copy keeps its unread count of 3, which alone would give contentWithheld, so
             // the row passes only if the kind is judged first.
             Conversation c = unread;
             c.counterpartyKind = "<b>x";
             return c;
         }(),
         ThreadLoad::loaded, 0, held, E::laneNotRecognised},
        {"unread", unread, ThreadLoad::loaded, 0, held, E::contentWithheld},
        {"no session", older, ThreadLoad::loaded, 0, std::nullopt, E::nothingYet},
        {"operator held", older, ThreadLoad::loaded, 0, session("operator_held"), E::nothingYet},
        {"surface", olderSurface, ThreadLoad::loaded, 0, held, E::nothingYet},
        {"predates", older, ThreadLoad::loaded, 0, held, E::predatesThisDevice},
        {"after the session", conv("velmarin"), ThreadLoad::loaded, 0, held, E::nothingYet},
        {"no kind", conv(std::nullopt), ThreadLoad::loaded, 0, held, E::nothingYet},
    };
    for (const Case& c : cases)
        EXPECT_EQ(threadEmptyState(c.c, c.load, c.count, c.s), c.want) << c.name;
    EXPECT_EQ(toString(E::predatesThisDevice), "ThreadEmptyState.predatesThisDevice");
}

// Checks the words of the panel. The loading state has none, a home lane gets its own title, and
// the kind, which comes from outside the app, is put into the sentence as plain text.
TEST(ChatScreenEmptyState, PanelTextsKeepPeerTextPlain) {
    l10n::AppLocalizations en(l10n::Language::en), de(l10n::Language::de);
    EXPECT_FALSE(emptyPanelTexts(en, ThreadEmptyState::loading, "velmarin"));
    EXPECT_EQ(emptyPanelTexts(en, ThreadEmptyState::nothingYet, "home")->title,
              "Nothing from your home yet");
    EXPECT_EQ(emptyPanelTexts(en, ThreadEmptyState::nothingYet, "velmarin")->body,
              "Write the first one.");
    // The kind must come out character for character: the tag is not escaped and the entity is not
    // decoded. A label that parsed markup would show something else.
    EXPECT_EQ(emptyPanelTexts(en, ThreadEmptyState::laneNotRecognised, "<b>&amp;")->body,
              "It's a <b>&amp; conversation, which this app doesn't recognise.");
    // A missing kind still has to give a whole sentence, so a question mark takes its place.
    EXPECT_EQ(emptyPanelTexts(en, ThreadEmptyState::laneNotRecognised, std::nullopt)->body,
              "It's a ? conversation, which this app doesn't recognise.");
    EXPECT_EQ(emptyPanelTexts(de, ThreadEmptyState::contentWithheld, "velmarin")->title,
              "Nachrichten, die dieses Gerät nicht zeigen kann");
}

// Checks the line under the title. A connection state other than connected speaks for itself,
// whatever the kind; unpaired and unknown give no text. Only when connected does the kind matter:
// an agent is online, a peer gets the last-seen text.
TEST(ChatScreenPresence, Table) {
    l10n::AppLocalizations en(l10n::Language::en);
    struct Case {
        std::optional<ConnectionStatus> status;
        bool agent;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {ConnectionStatus::connecting, false, "connecting…"},
        {ConnectionStatus::stale, false, "not responding"},
        {ConnectionStatus::offline, true, "not reachable"},
        {ConnectionStatus::signedOut, false, "signed out"},
        {ConnectionStatus::unpaired, false, std::nullopt},
        {std::nullopt, true, std::nullopt},
        {ConnectionStatus::connected, true, "online"},
        {ConnectionStatus::connected, false, "last seen today"},
    };
    for (const Case& c : cases) {
        Conversation conversation = conv(c.agent ? "agent" : "velmarin");
        EXPECT_EQ(presenceText(en, conversation, c.status), c.want);
    }
    l10n::AppLocalizations de(l10n::Language::de);
    EXPECT_EQ(presenceText(de, conv("agent"), ConnectionStatus::connected), "online");

    // Operator-held lanes show the lock line and no presence.
    for (const char* kind : {"principal", "surface", "home"}) {
        // Key custody and connection are both at their best here, so only the kind of the lane can
        // bring up the lock line.
        StatusLine line = statusLineFor(en, conv(kind), authenticated("client_held"),
                                        ConnectionStatus::connected);
        EXPECT_TRUE(line.operatorHeld) << kind;
        EXPECT_EQ(line.text, "Your operator can read this chat");
    }
    // The other way to the lock line: a peer lane whose session is operator_held. The same lane
    // with client_held, next, shows presence again.
    StatusLine held = statusLineFor(en, conv("velmarin"), authenticated("operator_held"),
                                    ConnectionStatus::connected);
    EXPECT_TRUE(held.operatorHeld);
    StatusLine e2e = statusLineFor(en, conv("velmarin"), authenticated("client_held"),
                                   ConnectionStatus::connected);
    EXPECT_FALSE(e2e.operatorHeld);
    EXPECT_EQ(e2e.text, "last seen today");
}

// Covers several small rules: the title shown for a chat, which banner wins, which errors offer a
// retry and the space kept below the thread.
TEST(ChatScreenTitlesAndBanners, Table) {
    Conversation agent = conv("agent");
    EXPECT_EQ(chatDisplayName(agent), "Operator");
    EXPECT_EQ(chatDisplayName(conv("velmarin")), "ada.example");
    EXPECT_EQ(chatDisplayName(conv("home")), "Home");
    EXPECT_EQ(chatDisplayName(conv("group")), "Group");
    // A title set on the conversation beats the name derived from the kind, here "Operator", and
    // is returned without touching its markup characters.
    agent.title = "<b>&amp;";
    EXPECT_EQ(chatDisplayName(agent), "<b>&amp;");

    // The same set is passed in both places, so c1 qualifies for both banners and the first check
    // shows that rejoin wins. A set that is absent counts as not containing the id.
    std::set<std::string> both = {"c1"};
    EXPECT_EQ(epochBannerFor("c1", both, both), EpochBanner::rejoin);
    EXPECT_EQ(epochBannerFor("c1", std::nullopt, both), EpochBanner::catchingUp);
    EXPECT_EQ(epochBannerFor("c2", both, both), EpochBanner::none);
    EXPECT_EQ(epochBannerFor("c1", std::nullopt, std::nullopt), EpochBanner::none);

    l10n::AppLocalizations en(l10n::Language::en);
    using providers::ChatScreenError;
    EXPECT_TRUE(errorBannerFor(en, ChatScreenError::loadFailed).retry);
    EXPECT_EQ(errorBannerFor(en, ChatScreenError::loadFailed).text,
              "Couldn't load this conversation.");
    // Of the errors tested, only loadFailed offers a retry. The others must still carry a text, so
    // that no banner appears blank.
    for (ChatScreenError e :
         {ChatScreenError::sendFailed, ChatScreenError::encryptionUnavailable,
          ChatScreenError::targetUnreachable, ChatScreenError::selfConversationUnavailable}) {
        ErrorBanner b = errorBannerFor(en, e);
        EXPECT_FALSE(b.retry);
        EXPECT_FALSE(b.text.empty());
    }

    // The inset depends on whether a reply target is set, not on its content: a
    // default-constructed one already raises it from 0 to 56.
    providers::ChatScreenState state;
    EXPECT_EQ(bottomInsetFor(state), 0);
    state = state.copyWith({.replyTarget = std::make_shared<const providers::ReplyTarget>()});
    EXPECT_EQ(bottomInsetFor(state), 56);
}

// Checks which page a conversation id leads to, and when the caller is told to refresh the list.
TEST(ChatScreenRoutePage, Choice) {
    Conversation pending = conv("velmarin", "p");
    pending.requestState = "pending";
    Conversation group = conv("group", "g");
    Conversation plain = conv("velmarin", "c");
    Conversation declined = conv("velmarin", "d");
    declined.requestState = "declined";
    // The declined conversation is missing here and present only in all, so d can be found only
    // through the second list. The cases keep pointers to both vectors, which must therefore
    // outlive them.
    std::vector<Conversation> visible = {pending, group, plain};
    std::vector<Conversation> all = {pending, group, plain, declined};

    // Rows come in pairs that differ in one flag. For x, the second flag turns a pending page with
    // a refresh request into notAvailable, so a missing id asks for one refresh and does not loop.
    // For d, the first flag decides whether the full list may supply the conversation. While the
    // list is still loading, the page waits without asking for a refresh.
    struct Case {
        const char* name;
        ChatRouteInputs in;
        ChatRouteView view;
        bool refresh;
        std::string shown;
    };
    using V = ChatRouteView;
    const std::vector<Case> cases = {
        {"pending request",
         {"p", true, false, &visible, false, &all},
         V::requestScreen,
         false,
         "p"},
        {"group", {"g", true, false, &visible, false, &all}, V::groupScreen, false, "g"},
        {"plain", {"c", false, false, &visible, true, &all}, V::chatScreen, false, "c"},
        {"loading", {"x", false, false, nullptr, true, nullptr}, V::pending, false, ""},
        {"missing: one refresh", {"x", false, false, &visible, false, &all}, V::pending, true, ""},
        {"missing after refresh",
         {"x", false, true, &visible, false, &all},
         V::notAvailable,
         false,
         ""},
        {"declined with write",
         {"d", true, true, &visible, false, &all},
         V::chatScreen,
         false,
         "d"},
        {"declined without write",
         {"d", false, true, &visible, false, &all},
         V::notAvailable,
         false,
         ""},
        {"list failed", {"x", false, true, nullptr, false, nullptr}, V::notAvailable, false, ""},
    };
    for (const Case& c : cases) {
        ChatRouteChoice got = chooseChatRoutePage(c.in);
        EXPECT_EQ(got.view, c.view) << c.name;
        EXPECT_EQ(got.requestRefresh, c.refresh) << c.name;
        // A choice without a conversation is compared as an empty string, which is what the
        // pending and notAvailable rows expect.
        EXPECT_EQ(got.conversation ? got.conversation->id : "", c.shown) << c.name;
    }
}

// Checks the fallbacks for the own name: display name, then email, then the session's address, and
// an empty string when unpaired.
TEST(ChatScreenAuthorNames, OwnAndPeer) {
    l10n::AppLocalizations en(l10n::Language::en);
    models::AccountProfile profile;
    profile.email = "me@example.org";
    EXPECT_EQ(ownNameOf(profile, authenticated("client_held")), "me@example.org");
    profile.displayName = "Me";
    EXPECT_EQ(ownNameOf(profile, authenticated("client_held")), "Me");
    EXPECT_EQ(ownNameOf(std::nullopt, authenticated("client_held")), "me.example");
    EXPECT_EQ(ownNameOf(std::nullopt, providers::PairingUnpaired{}), "");

    // The inputs are the own principal id, the own name and the peer's name. The first two
    // messages share the assistant role, so only the sender id can tell them apart.
    AuthorNameInputs in{"p-me", "Me", "Ada"};
    EXPECT_EQ(senderName(en, msg(ChatRole::assistant, "p-me"), in), "Me");
    EXPECT_EQ(senderName(en, msg(ChatRole::assistant, "p-ada"), in), "Ada");
    // This message has no sender id, and a system role is expected to read as the own side, not
    // the peer's.
    EXPECT_EQ(senderName(en, msg(ChatRole::system), in), "Me");
    // For an own message no name is returned, unlike senderName, so the caller has to handle the
    // empty case.
    EXPECT_EQ(replyAuthorName(en, msg(ChatRole::assistant, "p-me"), in), std::nullopt);
    EXPECT_EQ(replyAuthorName(en, msg(ChatRole::assistant, "p-ada"), in), "Ada");
}

// Checks the reply entry, the address a reply refers to and the target of a report.
TEST(ChatScreenBubbleRules, ReplyAndReport) {
    l10n::AppLocalizations en(l10n::Language::en);
    Conversation principal = conv("principal");
    Conversation peer = conv("velmarin");
    ChatMessage text = msg(ChatRole::assistant, "p-ada");
    ChatMessage broken = text;
    // The readable text block is still there; one undecryptable block is enough to remove the
    // reply entry.
    broken.blocks.push_back(models::UndecryptableBlock{});

    struct Case {
        const char* name;
        const ChatMessage* m;
        bool allow, clientHeld;
        const Conversation* c;
        // Three outcomes in one value: true is a usable entry, false is an entry shown disabled
        // with a reason, and none means that the menu has no reply entry.
        std::optional<bool> enabled;  // none: no entry at all
    };
    const std::vector<Case> cases = {
        {"peer, device held", &text, true, true, &peer, true},
        {"not in the list", &text, true, true, nullptr, true},
        {"principal", &text, true, true, &principal, false},
        {"operator held", &text, true, false, &peer, false},
        {"undecryptable", &broken, true, true, &peer, std::nullopt},
        {"replies off", &text, false, true, &peer, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<ReplyEntry> entry = replyEntryFor(en, *c.m, c.allow, c.clientHeld, c.c);
        // Presence has to match before either value is dereferenced. Where both are absent the row
        // is finished, hence the continue below.
        ASSERT_EQ(entry.has_value(), c.enabled.has_value()) << c.name;
        if (!entry) continue;
        EXPECT_EQ(entry->enabled, *c.enabled) << c.name;
        EXPECT_EQ(entry->reason.has_value(), !*c.enabled) << c.name;
        if (entry->reason) {
            EXPECT_EQ(*entry->reason, "Replies aren't available in this conversation yet");
        }
    }

    // With the flag set the own address is used, otherwise the peer's. Without a conversation
    // there is no peer address to take, and the own one is the fallback.
    EXPECT_EQ(replyAddressFor(true, "me.example", &peer), "me.example");
    EXPECT_EQ(replyAddressFor(false, "me.example", &peer), "ada.example");
    EXPECT_EQ(replyAddressFor(false, "me.example", nullptr), "me.example");

    // No report target exists for an own message, here recognised by its user role, nor without a
    // conversation or with an empty peer address.
    EXPECT_FALSE(reportTargetFor(msg(ChatRole::user), &peer));
    EXPECT_FALSE(reportTargetFor(text, nullptr));
    Conversation empty = peer;
    empty.targetVelmarin.clear();
    EXPECT_FALSE(reportTargetFor(text, &empty));
    std::optional<ReportTarget> target = reportTargetFor(text, &peer);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->target, "ada.example");
    EXPECT_EQ(target->name, "ada.example");
    EXPECT_EQ(target->messageId, "m1");
    // Changed last, because the checks above expect the name to fall back to the address while
    // there is no title. The message and its target stay the same.
    peer.title = "Ada";
    EXPECT_EQ(reportTargetFor(text, &peer)->name, "Ada");
}

// Checks when a reply counts as text only, and which author and snippet its quote shows before and
// after the original is found.
TEST(ChatScreenBubbleRules, TextOnlyReplyAndQuote) {
    l10n::AppLocalizations en(l10n::Language::en);
    ChatMessage reply = msg(ChatRole::assistant, "p-ada");
    EXPECT_FALSE(isTextOnlyReply(reply));
    models::ReplyRef ref;
    ref.from = "ada.example";
    ref.kind = models::ReplyKind::image;
    reply.replyTo = ref;
    // A code block still counts as text. The image goes into a copy below, so reply itself stays
    // text only for the quote checks.
    reply.blocks.push_back(models::CodeBlock{"x", std::nullopt});
    EXPECT_TRUE(isTextOnlyReply(reply));
    ChatMessage withImage = reply;
    withImage.blocks.push_back(models::ImageBlock{"https://a.b/c.png", std::nullopt});
    EXPECT_FALSE(isTextOnlyReply(withImage));

    Conversation peer = conv("velmarin");
    peer.title = "Ada";
    QuoteContext context{"p-me", "me.example", &peer};
    // No resolution yet, so the quote is built from the stored reference alone: the peer's title
    // for the author and "Photo" from the image kind. These become the sizing texts to compare
    // with later.
    QuoteInput stored = quoteInputFor(en, reply, nullptr, true, context);
    EXPECT_EQ(stored.sizingAuthor, "Ada");
    EXPECT_EQ(stored.sizingSnippet, "Photo");
    EXPECT_EQ(stored.author, "Ada");
    EXPECT_TRUE(stored.fill);
    EXPECT_FALSE(stored.missing);

    providers::QuoteResolution missing = providers::QuoteMissing{};
    EXPECT_TRUE(quoteInputFor(en, reply, &missing, true, context).missing);

    // Found: the shown texts change, the sizing ones never do.
    ChatMessage original = msg(ChatRole::assistant, "p-me");
    // The original was sent by p-me, the own principal in the context, so its author becomes "You"
    // although its role is assistant.
    original.blocks = {textBlock("the original words")};
    providers::QuoteResolution found = providers::QuoteFound{original};
    QuoteInput resolved = quoteInputFor(en, reply, &found, false, context);
    EXPECT_EQ(resolved.author, "You");
    EXPECT_EQ(resolved.snippet, "the original words");
    // The shown texts went from "Ada" and "Photo" to "You" and the original words, while the
    // sizing texts stay at the first pair. A bubble measured by them keeps its size when the
    // original arrives.
    EXPECT_EQ(resolved.sizingAuthor, stored.sizingAuthor);
    EXPECT_EQ(resolved.sizingSnippet, stored.sizingSnippet);

    // A reference from the own address reads "You" before it resolves.
    reply.replyTo->from = "me.example";
    EXPECT_EQ(quoteInputFor(en, reply, nullptr, false, context).sizingAuthor, "You");
    // The reference still comes from the own address, so this shows that a session name takes
    // precedence over "You".
    reply.replyTo->bySession = "scribe";
    EXPECT_EQ(quoteInputFor(en, reply, nullptr, false, context).sizingAuthor, "scribe");
}

}  // namespace
}  // namespace velmarin::chat

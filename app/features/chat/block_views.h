// The view of one message block, and the sheet every link opens through.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/chat/block_spans.h"
#include "app/l10n/app_localizations.h"
#include "app/models/block.h"
#include "app/models/chat_message.h"
#include "app/services/app_clipboard.h"
#include "app/services/mentions.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/async/clock.h"
#include "toolkit/json/date_time.h"
#include "toolkit/ui/rich_text.h"

namespace velmarin::ui {
class ViewHost;
}
namespace velmarin::state {
class ProviderContainer;
}

namespace velmarin::chat {

class ImageLoader;
class MentionInteraction;
class ThreadJumpController;
class UrlLauncher;

// A link span's destination and how it opens; the thread selection's menu
// copies or opens it.
struct LinkTarget {
    std::string url;
    std::function<void()> open;
    // Where the link is drawn in its RichText, in bytes.
    std::size_t start = 0, end = 0;
};

// What the screen hands every bubble and block builder. A missing piece
// leaves its feature out: no interaction means mentions are only coloured,
// no launcher means links open nothing, no loader means images show the
// broken-image box.
struct ThreadContext {
    l10n::AppLocalizations l10n{l10n::Language::en};
    theme::VelmarinTokens tokens = theme::VelmarinTokens::light();
    NameSet knownNames;
    std::shared_ptr<MentionInteraction> mentions;
    std::shared_ptr<UrlLauncher> launcher;
    std::function<services::ClipboardContext()> clipboardContext;
    std::function<ui::ViewHost*()> host;
    std::shared_ptr<ImageLoader> images;
    std::shared_ptr<async::Clock> clock = async::Clock::system();
    // Ends a text selection; true when there was one (the tap then does
    // nothing else). None while the thread has no selection scope.
    std::function<bool()> clearIfSelected;
    // A block view changed its height after it was built (a late image):
    // the list remeasures that row.
    std::function<void(Gtk::Widget&)> rowResized;
    // Width a bubble gives its blocks.
    int bubbleWidth = 480;
    // A message's actions: the report sheet reads the providers and info
    // pushes its route. None leaves report out and info disabled.
    std::shared_ptr<state::ProviderContainer> providers;
    std::function<void(const std::string& location)> push;
    // The screen's jump controller (none outside a chat screen) and its
    // author names: any message's, and a reply's (none for the own).
    ThreadJumpController* jump = nullptr;
    std::function<std::string(const models::ChatMessage&)> senderName;
    std::function<std::optional<std::string>(const models::ChatMessage&)> replyAuthorName;
};

// The named inputs only some blocks read.
struct BlockArgs {
    Gtk::Widget* burstAvatar = nullptr;  // managed, or none
    std::optional<std::string> burstElapsed;
    bool burstPlaying = false;
    std::optional<double> burstProgress;
    std::optional<jsonkit::DateTime> messageTime;
    std::function<void()> onOpenLive;
    std::function<void(const models::PlaceBlock&)> onOpenPlace;
    std::function<void(const models::AudioBurstBlock&)> onPlayBurst;
};

// The view of a block (managed), or none for a kind this build does not show.
Gtk::Widget* buildBlockWidget(const models::Block& block, const ThreadContext& context,
                              const BlockArgs& args = {});

// Text pieces drawn into a RichText with the thread's colours, links and
// mentions. Link targets of the drawn text are appended to `targets`.
void showPieces(ui::RichText& view, const std::vector<TextPiece>& pieces,
                const ThreadContext& context, ui::RichTextStyle style,
                std::vector<LinkTarget>* targets = nullptr);

// The pieces of a text with its web links and known mentions marked.
std::vector<TextPiece> linkedSpans(const ThreadContext& context, std::string_view text,
                                   bool skipBacktickCode = false);
// One autolink piece.
TextPiece autolinkSpan(std::string_view url);

// "Open this link?" over the page. `text` is what the message showed.
void confirmLink(const ThreadContext& context, const std::string& text, const std::string& url);
// Whether the sheet warns: the URL does not contain the trimmed text.
bool linkTextWarns(std::string_view text, std::string_view url);

// The link targets of a block view built by buildBlockWidget.
const std::vector<LinkTarget>* linkTargetsOf(Gtk::Widget& view);

}  // namespace velmarin::chat

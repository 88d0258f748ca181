// What the apps screen, the app detail screen and the apps card show, as
// plain values without GTK; the views only lay these out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/features/apps/apps_model.h"
#include "app/features/apps/apps_provider.h"
#include "app/features/apps/apps_texts.h"
#include "toolkit/state/async_value.h"

namespace velmarin::apps {

// The text form of a failure: the exception's message.
std::string failureText(std::exception_ptr failure);

// ---- apps screen ----------------------------------------------------------

enum class AppsBodyKind { nothing, loading, failure, absent, empty, rows };
struct AppRowModel {
    std::string name;
    std::string glyph;
    CardColorRole color = CardColorRole::muted;
    std::string subtitle;
};
struct AppsBody {
    AppsBodyKind kind = AppsBodyKind::nothing;
    std::string failure;  // the failure's text form
    std::vector<AppRowModel> rows;
};
AppsBody appsBodyOf(const Texts& t, const state::AsyncValue<AppsState>& value);

// ---- detail screen --------------------------------------------------------

enum class LineLook { body, muted, mono, accent, semibold };
struct DetailLine {
    std::string text;
    LineLook look = LineLook::body;
    std::string name;  // widget name, optional
};
struct DetailSection {
    std::string name;  // "state", "connection", "needs", "steps", "storage", "definition"
    std::string title;
    std::vector<DetailLine> lines;
};
struct AppDetailModel {
    bool found = false;  // else only a progress indicator, no action bar
    std::string glyph;
    CardColorRole color = CardColorRole::muted;
    std::vector<DetailSection> sections;
    std::optional<std::string> error;
    bool startEnabled = false;
    bool stopEnabled = false;
    std::vector<std::string> disabledSentences;  // each once
};
// The last listed app of that name.
const models::AppView* appNamed(const AppsState* state, const std::string& name);
AppDetailModel appDetailOf(const Texts& t, const AppsState* state, const std::string& name,
                           bool busy, const std::optional<std::string>& error);

// ---- card -----------------------------------------------------------------

enum class CardAction { none, learnHow, start, open };
struct AppsCardModel {
    bool visible = false;
    CardState state = CardState::absent;
    std::string glyph;
    CardColorRole color = CardColorRole::muted;
    std::string sentence;
    CardAction action = CardAction::none;
    std::string actionLabel;
    std::string subject;                    // the app the card talks about
    bool expandable = false;                // at least one app
    std::vector<AppRowModel> expandedRows;  // the first two, unit subtitles
    std::optional<std::string> more;        // "and <n> more"
};
AppsCardModel appsCardOf(const Texts& t, const state::AsyncValue<AppsState>& value);

}  // namespace velmarin::apps

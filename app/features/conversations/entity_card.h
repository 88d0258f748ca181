// The card of the agents tab: a tinted card whose colours follow its
// identity, with an icon by kind, two lines and further lines under them.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "app/features/conversations/conversation_tile.h"
#include "app/theme/velmarin_tokens.h"

namespace velmarin::conversations {

enum class EntityKind { agent, poolMember, app, screen, home };
// "EntityKind.agent", ...
std::string toString(EntityKind kind);
const char* iconOf(EntityKind kind);

struct EntityCardSpec {
    std::string identity;
    EntityKind kind = EntityKind::agent;
    std::string title, subtitle;
    std::optional<std::string> glyph;
    std::optional<theme::Color> glyphColour;
    std::optional<std::string> trailing, badge, key;
    int64_t unreadCount = 0;
};

// Widget names: "card-icon", "card-glyph", "card-title", "card-trailing",
// "card-badge", "card-subtitle", "card-unread". `children` are managed.
// A list item to assistive technology, named by its lines; its owner gives
// it the row's actions (`rowActions`).
class EntityCard : public ui::AccessibleItem {
public:
    EntityCard(const theme::VelmarinTokens& tokens, const EntityCardSpec& spec,
               RowGestures gestures, std::vector<Gtk::Widget*> children = {});
    theme::Color ground() const { return ground_; }
    theme::Color mark() const { return mark_; }

private:
    RowGestureBinding gestures_;
    theme::Color ground_, mark_;
    Glib::RefPtr<Gtk::CssProvider> css_;
};

}  // namespace velmarin::conversations

// What assistive technology (ATK, read through AT-SPI) is told about a
// widget beyond what GTK gives it: names, the labels that name a field,
// images that only decorate, and rows that are list items with actions.
#pragma once

#include <glibmm/extraclassinit.h>
#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

namespace velmarin::ui {

void setAccessibleName(Gtk::Widget& widget, const std::string& name);
void setAccessibleDescription(Gtk::Widget& widget, const std::string& description);
// `label` names `control` (ATK's labelled-by, and label-for back).
void labelWith(Gtk::Widget& control, Gtk::Widget& label);
// An image that only decorates what stands beside it: no name of its own
// (not its icon's file name) and a role screen readers pass over.
void hideFromAssistiveTech(Gtk::Widget& widget);

// One action a screen reader offers on an item: its key ("activate",
// "menu"), the name it reads and what it does.
struct ItemAction {
    std::string key;
    std::string label;
    std::function<void()> run;
};

// A row of a list as assistive technology sees it: a list item with a name
// and actions. The most derived class names its GType first, as gtkmm's
// custom classes do: `Glib::ObjectBase("VelmarinConversationTile")`.
class AccessibleItem : public Glib::ExtraClassInit, public Gtk::EventBox {
public:
    ~AccessibleItem() override;
    // The name read for the row, and its actions, first the default one.
    void setItemName(const std::string& name);
    void setItemActions(std::vector<ItemAction> actions);
    const std::vector<ItemAction>& itemActions() const { return actions_; }

protected:
    AccessibleItem();

private:
    std::vector<ItemAction> actions_;
};

}  // namespace velmarin::ui

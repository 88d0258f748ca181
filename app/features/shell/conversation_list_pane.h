// The list pane of the two-pane window: a compact header with the segmented
// list switch over the list content, in step with the shell's list index.
#pragma once

#include <gtkmm.h>

#include <vector>

#include "app/features/conversations/conversation_list_screen.h"
#include "app/features/shell/desktop_pane_model.h"

namespace velmarin::features {

class DesktopListPane : public Gtk::Box {
public:
    DesktopListPane(conversations::ListContext context, DesktopListController& controller);
    ~DesktopListPane() override;
    conversations::ConversationListPane& content() { return *content_; }
    int tab() const { return content_->tab(); }
    int tabCount() const { return static_cast<int>(segments_.size()); }
    // The selection changed: rows redraw their selected state.
    void refreshScope() { content_->refreshScope(); }
    void focusList();

protected:
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int height, int& minimum,
                                              int& natural) const override;

private:
    Gtk::Widget* header();
    void fromShell();
    void choose(int index);
    void syncRows();

    conversations::ListContext context_;
    DesktopListController& controller_;
    conversations::ConversationListPane* content_ = nullptr;
    std::vector<Gtk::ToggleButton*> segments_;
    bool syncing_ = false;
    std::uint64_t indexListener_ = 0;
    state::ProviderSubscription visible_, view_, agents_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace velmarin::features

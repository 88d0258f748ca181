// "/inference/:memberName/:model": finds the member in the pool and shows
// its chat, the pool's retry text or the missing member's text.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/features/inference/inference_chat_screen.h"

namespace velmarin::inference {

// "No pool member named "<name>" is available." (English in both languages).
std::string missingMemberText(const std::string& name);

// Widget names: "inference-route-page", "inference-pool-loading",
// "inference-pool-retry", "inference-missing" and the chat screen's own.
class InferenceRoutePage : public Gtk::Box {
public:
    InferenceRoutePage(InferenceChatDeps deps, std::string memberName, std::string model);
    ~InferenceRoutePage() override;

    InferenceChatScreen* chatScreen() const { return chat_; }

private:
    void scheduleRender();
    void render();
    void showOnly(Gtk::Widget* child);

    InferenceChatDeps deps_;
    std::string memberName_;
    std::string model_;
    std::unique_ptr<Gtk::Widget> child_;
    InferenceChatScreen* chat_ = nullptr;
    std::vector<state::ProviderSubscription> subscriptions_;
    sigc::connection pendingRender_;
};

}  // namespace velmarin::inference

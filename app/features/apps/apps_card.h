// The one-line apps card of agent conversations: the list's state, its
// sentence and action; a tap shows the first two apps.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"

namespace velmarin::apps {

class AppsCard : public Gtk::Box {
public:
    AppsCard(std::shared_ptr<state::ProviderContainer> container, l10n::AppLocalizations texts,
             std::function<void(const std::string& name)> onOpen, std::function<void()> onLearnHow);
    ~AppsCard() override;

    bool expanded() const { return expanded_; }
    void toggle();

private:
    void rebuild();
    static async::Future<void> startSubject(std::weak_ptr<bool> alive, AppsCard* self,
                                            std::string name);

    std::shared_ptr<state::ProviderContainer> container_;
    l10n::AppLocalizations texts_;
    std::function<void(const std::string&)> onOpen_;
    std::function<void()> onLearnHow_;
    bool expanded_ = false;
    bool running_ = false;
    state::ProviderSubscription apps_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::apps

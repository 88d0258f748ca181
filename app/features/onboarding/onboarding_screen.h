// The three first-run slides ("/onboarding"): what stays on the device, why
// a second device matters, and what the server does not do.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/l10n/app_localizations.h"
#include "toolkit/state/container.h"

namespace velmarin::features {

// The pager without GTK: the current slide of three.
class OnboardingPager {
public:
    static constexpr int kPages = 3;
    int index() const { return index_; }
    bool last() const { return index_ == kPages - 1; }
    // Moves to `page` when it is one of the slides; true when it changed.
    bool goTo(int page);
    bool next() { return goTo(index_ + 1); }

private:
    int index_ = 0;
};

class OnboardingScreen : public Gtk::Box {
public:
    OnboardingScreen(const l10n::AppLocalizations& texts, std::function<void()> done);

    int page() const { return pager_.index(); }
    // What a swipe does: the slide after or before the current one.
    void swipeTo(int page);

private:
    void showPage();

    l10n::AppLocalizations texts_;
    std::function<void()> done_;
    OnboardingPager pager_;
    Gtk::Stack slides_;
    Gtk::Box dots_;
    Gtk::Button* next_ = nullptr;
    Gtk::Button* getStarted_ = nullptr;
    Glib::RefPtr<Gtk::GestureSwipe> swipe_;
};

// The page of "/onboarding": its done action marks the slides as seen.
std::unique_ptr<Gtk::Widget> makeOnboardingRoutePage(state::ProviderContainer& providers,
                                                     const l10n::AppLocalizations& texts);

}  // namespace velmarin::features

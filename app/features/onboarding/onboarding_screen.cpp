/*
 * Builds a three-slide introduction with a skip button, a row of dots and a button at the bottom,
 * and supplies the action that records it as seen. The current slide is held in pager_ alone:
 * swipes and the next button ask it to move through swipeTo, and showPage then brings the stack,
 * dots and buttons in line with it. Skip and the closing button both run done_, which for the
 * routed page stores the seen mark.
 */
#include "app/features/onboarding/onboarding_screen.h"

#include "app/providers/onboarding.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/accessible.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

// Refusing the current page as well as those out of range lets the caller redraw only on a real
// change. With three pages, -1 and 3 return false and leave index_ alone.
bool OnboardingPager::goTo(int page) {
    if (page < 0 || page >= kPages || page == index_) return false;
    index_ = page;
    return true;
}

namespace {

Gtk::Widget* slide(int index, const std::string& iconName, const std::string& title,
                   const std::string& body) {
    const std::string id = std::to_string(index);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Width never scrolls, so the slide has to fit sideways; height scrolls once the text outgrows
    // the window.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_name("onboarding-slide-" + id);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
    column->set_border_width(32);
    column->set_halign(Gtk::ALIGN_CENTER);
    column->set_valign(Gtk::ALIGN_CENTER);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(iconName, Gtk::ICON_SIZE_DIALOG);
    // An explicit pixel size takes precedence over the dialog icon size given just above.
    image->set_pixel_size(72);
    image->set_name("onboarding-icon-" + id);
    column->pack_start(*image, false, false);
    auto* t = ui::makeLabel(title, ui::TextStyle::headline, "onboarding-title-" + id);
    ui::centerText(*t);
    column->pack_start(*t, false, false);
    auto* b = ui::makeLabel(body, ui::TextStyle::body, "onboarding-body-" + id);
    ui::centerText(*b);
    b->set_max_width_chars(56);
    column->pack_start(*b, false, false);
    scroller->add(*column);
    return scroller;
}

}  // namespace

OnboardingScreen::OnboardingScreen(const l10n::AppLocalizations& texts, std::function<void()> done)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      texts_(texts),
      done_(std::move(done)),
      dots_(Gtk::ORIENTATION_HORIZONTAL, 8) {
    set_name("onboarding-screen");
    auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    top->set_border_width(8);
    auto* skip = ui::makeButton(texts_.onboardingSkip(), ui::ButtonStyle::text, "onboarding-skip");
    // Skipping runs the same callback as finishing, so both count as done. An empty callback makes
    // the click do nothing.
    skip->signal_clicked().connect([this] {
        if (done_) done_();
    });
    top->pack_end(*skip, false, false);
    pack_start(*top, false, false);

    slides_.set_name("onboarding-slides");
    slides_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
    slides_.set_transition_duration(300);
    // The child names "0", "1" and "2" must equal the pager's indexes, because showPage finds a
    // slide by turning the index into text.
    slides_.add(*slide(0, "changes-prevent-symbolic", texts_.onboardingYoursTitle(),
                       texts_.onboardingYoursBody()),
                "0");
    slides_.add(*slide(1, "video-display-symbolic", texts_.onboardingPairTitle(),
                       texts_.onboardingPairBody()),
                "1");
    slides_.add(*slide(2, "security-high-symbolic", texts_.onboardingServerTitle(),
                       texts_.onboardingServerBody()),
                "2");
    pack_start(slides_, true, true);
    // The member reference keeps the gesture alive; the widget does not own it.
    swipe_ = Gtk::GestureSwipe::create(slides_);
    swipe_->signal_swipe().connect([this](double vx, double) {
        // Leftward speed is negative. At -350 on slide 0 the pager moves to 1; speeds between -200
        // and 200 are ignored, and at either end the pager refuses the step.
        if (vx < -200) swipeTo(pager_.index() + 1);
        if (vx > 200) swipeTo(pager_.index() - 1);
    });

    auto* bottom = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    bottom->set_border_width(16);
    dots_.set_name("onboarding-dots");
    for (int i = 0; i < OnboardingPager::kPages; ++i) {
        auto* dot =
            ui::makeLabel("●", ui::TextStyle::caption, "onboarding-dot-" + std::to_string(i));
        ui::hideFromAssistiveTech(*dot);
        dots_.pack_start(*dot, false, false);
    }
    // Read as one line, "Page 1 of 3", not as three dots.
    if (AtkObject* a = gtk_widget_get_accessible(GTK_WIDGET(dots_.gobj())))
        atk_object_set_role(a, ATK_ROLE_LABEL);
    bottom->pack_start(dots_, false, false);
    next_ = ui::makeButton(texts_.onboardingNext(), ui::ButtonStyle::text, "onboarding-next");
    next_->signal_clicked().connect([this] { swipeTo(pager_.index() + 1); });
    getStarted_ = ui::makeButton(texts_.onboardingGetStarted(), ui::ButtonStyle::filled,
                                 "onboarding-get-started");
    getStarted_->signal_clicked().connect([this] {
        if (done_) done_();
    });
    bottom->pack_end(*getStarted_, false, false);
    bottom->pack_end(*next_, false, false);
    pack_end(*bottom, false, false);
    show_all();
    // The order matters: show_all has to reach the buttons' contents first, since it skips widgets
    // with this flag. From here on, a later show_all by a parent cannot reveal the button that
    // showPage has hidden.
    next_->set_no_show_all(true);
    getStarted_->set_no_show_all(true);
    showPage();
}

void OnboardingScreen::swipeTo(int page) {
    if (pager_.goTo(page)) showPage();
}

void OnboardingScreen::showPage() {
    slides_.set_visible_child(std::to_string(pager_.index()));
    int i = 0;
    for (Gtk::Widget* dot : dots_.get_children()) {
        auto context = dot->get_style_context();
        // Children come in packing order, so the counter matches the slide index. Both classes are
        // set on each dot because styles from the previous page persist.
        if (i++ == pager_.index()) {
            context->add_class("vm-link");
            context->remove_class("vm-body-muted");
        } else {
            context->add_class("vm-body-muted");
            context->remove_class("vm-link");
        }
    }
    // The index counts from 0 but people count from 1, so index 0 is passed as "1" of "3".
    ui::setAccessibleName(dots_, texts_.a11yPageOf(std::to_string(pager_.index() + 1),
                                                   std::to_string(OnboardingPager::kPages)));
    next_->set_visible(!pager_.last());
    getStarted_->set_visible(pager_.last());
}

// The callback holds a plain pointer to the container, so the container must outlive the page. A
// failed store is only logged as a warning; the user is not told.
std::unique_ptr<Gtk::Widget> makeOnboardingRoutePage(state::ProviderContainer& providers,
                                                     const l10n::AppLocalizations& texts) {
    auto* container = &providers;
    return std::make_unique<OnboardingScreen>(texts, [container] {
        auto marked = providers::markOnboardingSeen(*container);
        marked.onComplete([marked] {
            if (marked.hasError())
                log::Logger("velmarin.onboarding")
                    .warning("onboarding flag not stored", log::describeException(marked.error()));
        });
    });
}

}  // namespace velmarin::features

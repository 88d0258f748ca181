// The presence confirmation dialog under a real X server, in both languages.
#include "app/features/shells/presence/presence_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/theme/theme_css.h"
#include "app/theme/velmarin_tokens.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {
namespace {

// Handling a GTK event can queue a microtask and a microtask can queue GTK events, so the two
// queues are drained in turn for five rounds. iteration(false) does not block when nothing is
// pending.
void pump() {
    for (int i = 0; i < 5; ++i) {
        while (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
        async::runUntilIdle();
    }
}

// Searches the toplevels by widget name. The visibility check skips a dialog that is hidden but
// still listed; null means that none is showing.
Gtk::Dialog* openDialog() {
    for (Gtk::Window* w : Gtk::Window::list_toplevels())
        if (w->get_name() == "shell-presence-dialog" && w->get_visible())
            return dynamic_cast<Gtk::Dialog*>(w);
    return nullptr;
}

// A missing widget, or one that is neither label nor button, yields a marker text, so a failed
// comparison names the widget instead of crashing.
std::string labelOf(Gtk::Widget& root, const std::string& name) {
    Gtk::Widget* w = ui::findByName(root, name);
    if (auto* label = dynamic_cast<Gtk::Label*>(w)) return label->get_text();
    if (auto* button = dynamic_cast<Gtk::Button*>(w)) return button->get_label();
    return "<missing " + name + ">";
}

// A screenshot for the eye: VELMARIN_SHOT_DIR, when set, receives it.
void shoot(Gtk::Window& window, const std::string& name) {
    const char* dir = std::getenv("VELMARIN_SHOT_DIR");
    if (dir == nullptr) return;
    // Lets pending drawing finish before the pixels are read from the window.
    pump();
    GdkWindow* gdk = window.get_window()->gobj();
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk, 0, 0, window.get_width(), window.get_height());
    if (shot == nullptr) return;
    gdk_pixbuf_save(shot, (std::string(dir) + "/" + name + ".png").c_str(), "png", nullptr,
                    nullptr);
    g_object_unref(shot);
}

class PresenceDialogTest : public ::testing::Test {
protected:
    Gtk::Window window;
    l10n::Language language = l10n::Language::en;
    // Both callbacks read the fixture's members when they are called, so a test can change
    // `language` after construction and the next question follows it.
    platform::PresenceVerifier verifier = dialogPresenceVerifier(
        [this] { return &window; }, [this] { return l10n::AppLocalizations(language); });

    void SetUp() override {
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(800, 600);
        window.show_all();
        pump();
    }

    // Asks one question, checks the dialog's texts, answers it and returns the verdict. `button`
    // is a widget name; an empty one closes the dialog through its delete event instead. A
    // non-empty `shot` names a screenshot.
    platform::PresenceVerdict answer(const std::string& button, const std::string& shot = {}) {
        auto asking =
            verifier("Unlock the shell on “studio”", "Confirm that it is you at this desk.");
        pump();
        Gtk::Dialog* dialog = openDialog();
        // A fatal assertion cannot be used in a function that returns a value, so the null case is
        // checked again and returns a verdict that no caller expects.
        EXPECT_NE(dialog, nullptr);
        if (dialog == nullptr) return platform::PresenceVerdict::unavailable;
        EXPECT_EQ(dialog->get_title(), "Unlock the shell on “studio”");
        EXPECT_TRUE(dialog->get_modal());
        EXPECT_EQ(labelOf(*dialog, "shell-presence-title"), "Unlock the shell on “studio”");
        EXPECT_EQ(labelOf(*dialog, "shell-presence-subtitle"),
                  "Confirm that it is you at this desk.");
        if (!shot.empty()) shoot(*dialog, shot);
        if (button.empty()) {
            dialog->response(Gtk::RESPONSE_DELETE_EVENT);
        } else {
            auto* b = dynamic_cast<Gtk::Button*>(ui::findByName(*dialog, button));
            EXPECT_NE(b, nullptr);
            if (b != nullptr) b->clicked();
        }
        pump();
        // The answer must have settled the future within the pump, without further waiting.
        EXPECT_TRUE(asking.isReady());
        return async::waitFor(asking);
    }
};

TEST_F(PresenceDialogTest, UnlockConfirmsAndCancelOrClosingDeclines) {
    EXPECT_EQ(answer("shell-presence-unlock", "shell-presence-en"),
              platform::PresenceVerdict::verified);
    EXPECT_EQ(answer("shell-presence-cancel"), platform::PresenceVerdict::cancelled);
    EXPECT_EQ(answer(""), platform::PresenceVerdict::cancelled);
}

TEST_F(PresenceDialogTest, TheButtonsSpeakTheCataloguesLanguage) {
    for (auto [lang, unlock, cancel] :
         std::vector<std::tuple<l10n::Language, std::string, std::string>>{
             {l10n::Language::en, "Unlock", "Cancel"},
             {l10n::Language::de, "Entsperren", "Abbrechen"}}) {
        language = lang;
        // The empty subtitle is deliberate: the check below expects no subtitle widget at all,
        // rather than an empty label.
        auto asking = verifier("Titel", "");
        pump();
        Gtk::Dialog* dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(labelOf(*dialog, "shell-presence-unlock"), unlock);
        EXPECT_EQ(labelOf(*dialog, "shell-presence-cancel"), cancel);
        EXPECT_EQ(ui::findByName(*dialog, "shell-presence-subtitle"), nullptr);
        if (lang == l10n::Language::de) shoot(*dialog, "shell-presence-de");
        // The dialog is closed before the next language, so that openDialog() cannot find the old
        // one again.
        dialog->response(Gtk::RESPONSE_DELETE_EVENT);
        pump();
        EXPECT_EQ(async::waitFor(asking), platform::PresenceVerdict::cancelled);
    }
}

// With no parent window the verifier answers unavailable, and no dialog has to be answered for the
// future to finish.
TEST(PresenceDialogWithoutWindow, CannotAsk) {
    auto verifier = dialogPresenceVerifier(
        [] { return nullptr; }, [] { return l10n::AppLocalizations(l10n::Language::en); });
    EXPECT_EQ(async::waitFor(verifier("t", "s")), platform::PresenceVerdict::unavailable);
}

}  // namespace
}  // namespace velmarin::features

/*
 * Builds the theme's style sheet for the light and dark tokens, each with and without the desktop
 * option, and feeds it to GTK's own parser. Text searches then check that token colours, fixed
 * sizes and the desktop-only rule ended up in it.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/theme/theme_css.h"

namespace velmarin::theme {
namespace {

// Returns whether GTK accepts the text; error is written only on failure, so the caller can print
// it with the failed check.
bool parses(const std::string& css, std::string* error) {
    GtkCssProvider* provider = gtk_css_provider_new();
    GError* e = nullptr;
    bool ok =
        gtk_css_provider_load_from_data(provider, css.data(), static_cast<gssize>(css.size()), &e);
    // The message is copied into the string before the GError that owns it is freed.
    if (!ok && e != nullptr) *error = e->message;
    if (e != nullptr) g_error_free(e);
    g_object_unref(provider);
    return ok;
}

TEST(ThemeCssTest, EachTokenSetGivesValidCssWithItsColours) {
    struct Case {
        const VelmarinTokens* tokens;
        bool desktop;
        const char* ground;
        const char* accent;
    };
    for (Case c : {Case{&VelmarinTokens::light(), false, "#ECEEF0", "#0F8A72"},
                   Case{&VelmarinTokens::light(), true, "#ECEEF0", "#0F8A72"},
                   Case{&VelmarinTokens::dark(), false, "#111110", "#00D4AA"},
                   Case{&VelmarinTokens::dark(), true, "#111110", "#00D4AA"}}) {
        // Two cases share each ground colour, so the trace adds the desktop flag to tell them
        // apart.
        SCOPED_TRACE(std::string(c.ground) + (c.desktop ? " desktop" : ""));
        std::string css = velmarinTheme(*c.tokens, c.desktop);
        std::string error;
        EXPECT_TRUE(parses(css, &error)) << error;
        EXPECT_NE(css.find("background-color: " + std::string(c.ground)), std::string::npos);
        EXPECT_NE(css.find("button.vm-filled { background-image: none; background-color: " +
                           std::string(c.accent)),
                  std::string::npos);
        // This colour is expected in all four cases, the dark ones included.
        EXPECT_NE(css.find("@define-color vm_primary #182533;"), std::string::npos);
        EXPECT_NE(css.find("font-size: 20px; font-weight: 500"), std::string::npos);
        EXPECT_NE(css.find("border-radius: 10px"), std::string::npos);
        // Comparing with the flag checks both directions: the rule must be present for desktop and
        // absent otherwise.
        EXPECT_EQ(css.find("transition: none") != std::string::npos, c.desktop);
        // No placeholder is left unfilled.
        EXPECT_EQ(css.find("@ground@"), std::string::npos);
        // Without a closing "@" this catches every leftover placeholder whose name begins with
        // "text".
        EXPECT_EQ(css.find("@text"), std::string::npos);
    }
    EXPECT_NE(velmarinTheme(VelmarinTokens::dark(), true).find("#363634"), std::string::npos);
}

}  // namespace
}  // namespace velmarin::theme

/*
 * Drives the kit's widgets in real GTK windows and checks what a user or a caller would see: which
 * page is on top, where the back button sits, how dialogs, snack bars and sheets complete, and
 * what colours are drawn. The tests act on a widget, call pump() to let events, microtasks and
 * layout settle, then look widgets up by name or peek at a future. A future is asserted to have a
 * value before it is peeked at, because the peeked result is dereferenced. Time moves by hand
 * where a timeout is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "toolkit/async/clock.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/page_stack.h"
#include "toolkit/ui/scaffold.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/themed_icon.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::ui {
namespace {

// Runs what is ready and lays out every window now, not at the next frame.
void pump() {
    // One round may not settle everything: a microtask can queue GTK events, and a layout can
    // queue more work. Three rounds let such follow-ups run while keeping the loop bounded.
    for (int i = 0; i < 3; ++i) {
        // iteration(false) does not block, so the loop ends once the queue is empty.
        while (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
        async::runUntilIdle();
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            w->check_resize();
    }
}

std::unique_ptr<Gtk::Widget> labelled(const std::string& name) {
    auto label = std::make_unique<Gtk::Label>(name);
    // Named after its text, so findByName can find a page by its key.
    label->set_name(name);
    return label;
}

TEST(PageStackTest, KeepsPagesWhoseKeyStaysAndBuildsTheRest) {
    Gtk::Window window;
    PageStack stack;
    window.add(stack);
    int builds = 0;
    auto page = [&](const std::string& key) {
        // The key is captured by value because the factory outlives this call's argument; builds
        // is shared by reference, so every factory counts into the same total.
        return PageStack::Page{key, [&builds, key] {
                                   ++builds;
                                   return labelled(key);
                               }};
    };
    stack.setPages({page("/"), page("/c/a")});
    window.show_all();
    pump();
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(stack.topKey(), "/c/a");
    EXPECT_EQ(stack.get_visible_child(), stack.top());
    // Kept to compare addresses later: a rebuilt home page would have the same name but be another
    // widget.
    Gtk::Widget* home = findByName(stack, "/");

    stack.setPages({page("/"), page("/settings")});
    // Only "/settings" is new, so the count goes from 2 to 3; rebuilding "/" as well would make it
    // 4.
    EXPECT_EQ(builds, 3);
    EXPECT_EQ(findByName(stack, "/"), home);
    EXPECT_EQ(findByName(stack, "/c/a"), nullptr);
    EXPECT_EQ(stack.topKey(), "/settings");

    EXPECT_TRUE(stack.pop());
    EXPECT_EQ(stack.topKey(), "/");
    EXPECT_EQ(stack.get_visible_child(), home);
    // The last page stays, and pop answers false.
    EXPECT_FALSE(stack.pop());
}

TEST(ScaffoldTest, PutsTheBackButtonFirstInThePagesBarOrInABarOfItsOwn) {
    struct Case {
        std::string what;
        std::function<std::unique_ptr<Gtk::Widget>()> body;
        bool ownBar;
    };
    // The first two bodies bring a bar the scaffold must find by its CSS class; the third is a
    // bare label, which forces it to make one.
    for (const Case& c :
         std::vector<Case>{{"an app bar",
                            [] {
                                auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
                                page->pack_start(*Gtk::make_managed<AppBar>("Title"), false, false);
                                return page;
                            },
                            false},
                           {"a bar styled its own way",
                            [] {
                                auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
                                auto* bar = Gtk::make_managed<Gtk::Box>();
                                bar->get_style_context()->add_class("vm-page-header");
                                bar->pack_start(*Gtk::make_managed<Gtk::Label>("Chat"));
                                page->pack_start(*bar, false, false);
                                return page;
                            },
                            false},
                           {"no bar", [] { return labelled("body"); }, true}}) {
        SCOPED_TRACE(c.what);
        Gtk::Window window;
        // Declared after the window, so it is destroyed first, while the window that contains it
        // still exists.
        Scaffold page(c.body());
        window.add(page);
        window.show_all();
        EXPECT_TRUE(page.get_style_context()->has_class("vm-page"));
        // show_all has already run, so this also covers the button staying out of sight until
        // setBack is called.
        EXPECT_EQ(page.backButton(), nullptr);
        int backs = 0;
        page.setBack(std::string("Back"), [&backs] { ++backs; });
        pump();
        Gtk::Button* back = page.backButton();
        ASSERT_NE(back, nullptr);
        // Drawable means visible and mapped, which a button left in an unshown bar would not be.
        EXPECT_TRUE(back->get_is_drawable());
        EXPECT_EQ(back->get_tooltip_text(), "Back");
        EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(back->gobj()))),
                     "Back");
        Gtk::Box* bar = page.header();
        ASSERT_NE(bar, nullptr);
        // The first two bars already held a title or label, so being first shows that the button
        // was moved ahead of it.
        EXPECT_EQ(bar->get_children().front(), back);
        // A bar of the scaffold's own is its direct child; a bar found in the body has the body's
        // box as parent.
        EXPECT_EQ(bar->get_parent() == &page, c.ownBar);
        // The page's first focus, unless the focus is already inside it.
        page.focusPage();
        EXPECT_EQ(window.get_focus(), back);
        back->clicked();
        EXPECT_EQ(backs, 1);
        page.setBack(std::nullopt);
        EXPECT_EQ(page.backButton(), nullptr);
        // The pointer is still valid here: the button is a member of the scaffold and is hidden,
        // not destroyed.
        EXPECT_FALSE(back->get_visible());
    }
}

TEST(DialogTest, CompletesWithThePressedButtonOrNothing) {
    Gtk::Window window;
    window.show();
    // The empty string stands for closing the dialog without pressing a button.
    for (const char* press : {"dialog-ok", "dialog-cancel", ""}) {
        SCOPED_TRACE(press);
        auto future =
            showDialog(window, DialogSpec{"test-dialog",
                                          "Title",
                                          makeLabel("Body", TextStyle::body, "body"),
                                          {{"OK", "ok", "dialog-ok", {}, ButtonStyle::filled},
                                           {"Cancel", "cancel", "dialog-cancel"}}});
        pump();
        Gtk::Window* dialog = nullptr;
        // showDialog hands back only a future, so the dialog is looked for among the toplevels.
        // The visibility check passes over a hidden one of the same name from an earlier round.
        for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
            if (w->get_name() == "test-dialog" && w->get_visible()) dialog = w;
        }
        ASSERT_NE(dialog, nullptr);
        ASSERT_NE(findByName(*dialog, "body"), nullptr);
        // Its buttons are the kit's: text ones unless one is asked filled.
        for (auto [name, cls] :
             {std::pair{"dialog-ok", "vm-filled"}, std::pair{"dialog-cancel", "vm-text-button"}}) {
            Gtk::Widget* button = findByName(*dialog, name);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->get_style_context()->has_class(cls)) << name;
        }
        if (*press != '\0') {
            auto* button = dynamic_cast<Gtk::Button*>(findByName(*dialog, press));
            ASSERT_NE(button, nullptr);
            button->clicked();
        } else {
            // The response GTK gives when a dialog's window is closed.
            static_cast<Gtk::Dialog*>(dialog)->response(Gtk::RESPONSE_DELETE_EVENT);
        }
        pump();
        ASSERT_TRUE(future.hasValue());
        // Stays empty for the closed dialog. Cancel is not the same as closing: it completes with
        // its own result, "cancel".
        std::optional<std::string> expected;
        if (std::string(press) == "dialog-ok") expected = "ok";
        if (std::string(press) == "dialog-cancel") expected = "cancel";
        EXPECT_EQ(*future.peek(), expected);
    }
}

TEST(ViewHostTest, SnackBarsTimeOutGetReplacedAndReportTheirAction) {
    // The host's timeouts follow this clock, so the test waits for no real time.
    auto clock = std::make_shared<async::FakeClock>();
    Gtk::Window window;
    ViewHost host(clock);
    Gtk::Label content("page");
    host.setContent(content);
    window.add(host);
    window.show_all();

    auto first = host.showSnackBar({"Copied", "", "snack-bar"});
    pump();
    ASSERT_NE(findByName(host, "snack-bar"), nullptr);
    // Shown while the first is still up, which must complete the first as replaced.
    auto second = host.showSnackBar({"Deleted", "Undo", "snack-bar"});
    pump();
    ASSERT_TRUE(first.hasValue());
    EXPECT_EQ(*first.peek(), SnackBarClosedReason::replaced);
    auto* text = dynamic_cast<Gtk::Label*>(findByName(host, "snack-bar-text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->get_text(), "Deleted");
    auto* action = dynamic_cast<Gtk::Button*>(findByName(host, "snack-bar-action"));
    ASSERT_NE(action, nullptr);
    action->clicked();
    pump();
    ASSERT_TRUE(second.hasValue());
    EXPECT_EQ(*second.peek(), SnackBarClosedReason::action);
    EXPECT_EQ(host.snackBar(), nullptr);

    auto third = host.showSnackBar({"Saved", "", "snack-bar"});
    // 3999 ms is one short of the timeout, so the bar must still be pending; the next single
    // millisecond reaches 4000 and closes it.
    clock->advance(std::chrono::milliseconds(3999));
    pump();
    EXPECT_FALSE(third.isReady());
    clock->advance(std::chrono::milliseconds(1));
    pump();
    ASSERT_TRUE(third.hasValue());
    EXPECT_EQ(*third.peek(), SnackBarClosedReason::timeout);
}

TEST(ViewHostTest, BottomSheetCompletesWithItsResultOrNothingOnEscape) {
    Gtk::Window window;
    ViewHost host;
    Gtk::Label content("page");
    host.setContent(content);
    window.add(host);
    window.show_all();

    auto* pick = makeButton("Pick", ButtonStyle::filled, "pick");
    auto chosen = host.showBottomSheet(*pick, "test-sheet");
    // The sheet's content closes it through the host, and the string passed becomes the future's
    // value.
    pick->signal_clicked().connect([&host] { host.closeSheet(std::string("picked")); });
    pump();
    ASSERT_NE(findByName(host, "test-sheet"), nullptr);
    pick->clicked();
    pump();
    ASSERT_TRUE(chosen.hasValue());
    EXPECT_EQ(*chosen.peek(), std::optional<std::string>("picked"));
    EXPECT_EQ(findByName(host, "test-sheet"), nullptr);

    // The same name is used again, which works because the first sheet has left the tree.
    auto dismissed = host.showBottomSheet(*makeLabel("x", TextStyle::body), "test-sheet");
    pump();
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference to the event's window, so the event needs one of its own;
    // without it the window would lose a reference it still needs.
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.keyval = GDK_KEY_Escape;
    // An event made by hand carries no device, so the seat's keyboard is set as its source.
    gdk_event_set_device(
        event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    // Given straight to the host, so the result does not depend on which widget has the focus.
    host.event(event);
    gdk_event_free(event);
    pump();
    ASSERT_TRUE(dismissed.hasValue());
    // The future has completed, but with an empty optional: dismissed, not still pending.
    EXPECT_EQ(*dismissed.peek(), std::nullopt);
}

TEST(StyleTest, InstalledCssStylesThemedLabels) {
    Gtk::Window window;
    Gtk::Label* label = makeLabel("Title", TextStyle::title, "styled");
    window.add(*label);
    window.show_all();
    // Installed after the label is shown, so a label already on screen must pick the style up.
    installScreenCss(".vm-title { color: #102030; }");
    pump();
    Gdk::RGBA colour = label->get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
    // 0x10 is 16, so red should be about 0.063, and blue, 0x30 or 48, about 0.188. One 8-bit step
    // is about 0.004, so the tolerance is about half a step.
    EXPECT_NEAR(colour.get_red(), 0x10 / 255.0, 0.002);
    EXPECT_NEAR(colour.get_blue(), 0x30 / 255.0, 0.002);
    installScreenCss(".vm-title { color: #FFFFFF; }");
    colour = label->get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
    EXPECT_NEAR(colour.get_red(), 1.0, 0.002);
    EXPECT_THROW(installScreenCss(".vm-title { color: nonsense-colour; "), Glib::Error);
}

// An icon at a size the theme has no picture of comes from the nearest
// symbolic picture, scaled to the size and drawn in the style's colour, not
// from the theme's SVG (which would load librsvg); a name the theme has no
// picture of keeps GTK's own lookup.
TEST(ThemedIconTest, TakesTheThemesNearestPictureAtTheAskedSize) {
    struct Case {
        const char* name;
        int pixels;
        bool picture;
    } cases[] = {
        {"mail-send-symbolic", 20, true},
        {"avatar-default-symbolic", 22, true},
        {"dialog-error-symbolic", 13, true},
        {"no-such-icon-anywhere-symbolic", 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gtk::Window window;
        Gtk::Image image;
        window.add(image);
        // Pure red is easy to tell apart in the pixels from a picture drawn in its own colours.
        image.override_color(Gdk::RGBA("#ff0000"), Gtk::STATE_FLAG_NORMAL);
        setThemedIcon(image, c.name, c.pixels);
        window.show_all();
        pump();
        // A picture that was found is set as a file icon; a name without one stays an icon name
        // for GTK to look up.
        ASSERT_EQ(image.get_storage_type(), c.picture ? Gtk::IMAGE_GICON : Gtk::IMAGE_ICON_NAME);
        if (!c.picture) continue;
        GIcon* icon = nullptr;
        // The icon is borrowed from the image and must not be released here, unlike the path
        // below, which the caller frees.
        gtk_image_get_gicon(image.gobj(), &icon, nullptr);
        ASSERT_TRUE(G_IS_FILE_ICON(icon));
        char* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
        ASSERT_NE(path, nullptr);
        EXPECT_TRUE(std::string(path).ends_with(".symbolic.png")) << path;
        g_free(path);
        // The allocation can be larger than the icon, so the drawn area is measured from the
        // pixels instead.
        const int w = image.get_allocated_width(), h = image.get_allocated_height();
        auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
        auto cr = Cairo::Context::create(surface);
        gtk_widget_draw(GTK_WIDGET(image.gobj()), cr->cobj());
        // Cairo may hold drawing back, so it is flushed before the pixel memory is read directly.
        surface->flush();
        // The drawn pixels: within a square of the asked size, red.
        int left = w, right = -1, top = h, bottom = -1;
        // Holds while every counted pixel is mostly red: at alpha 200, red must be at least 150
        // and green and blue at most 50.
        bool red = true;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows are stepped by the stride, which may be wider than four bytes times the
                // width.
                const auto* px = surface->get_data() + y * surface->get_stride() + x * 4;
                // Skips the background and faint antialiased edges, which would widen the measured
                // box.
                if (px[3] < 128) continue;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
                // Premultiplied BGRA.
                red = red && px[2] >= px[3] * 3 / 4 && px[1] <= px[3] / 4 && px[0] <= px[3] / 4;
            }
        // With no pixel counted, right is still -1 and left still the width, so this fails before
        // the sizes are compared.
        ASSERT_GE(right, left) << "nothing drawn";
        EXPECT_LE(right - left + 1, c.pixels);
        EXPECT_LE(bottom - top + 1, c.pixels);
        // A picture may have a margin, so the longer side need only reach three quarters of the
        // size: 15 of 20 pixels, or 9 of 13 after integer division. A small picture left unscaled
        // would fall short.
        EXPECT_GE(std::max(right - left, bottom - top) + 1, c.pixels * 3 / 4);
        EXPECT_TRUE(red) << "not drawn in the style's colour";
    }
}

}  // namespace
}  // namespace velmarin::ui

// One PangoLayout drawn from a text and styled runs given as Pango
// attributes, never markup, so no text is read as markup. Offsets are
// Pango's UTF-8 byte offsets; the app maps its UTF-16 offsets onto them.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::ui {

struct TextRun {
    std::size_t start = 0;  // bytes
    std::size_t end = 0;
    std::optional<int> weight;
    bool italic = false;
    bool strike = false;
    bool underline = false;
    bool monospace = false;
    std::optional<Gdk::RGBA> foreground;
    std::optional<Gdk::RGBA> background;
    std::optional<double> points;
    // A click on the run runs this; the pointer shows the click cursor.
    std::function<void()> action;
    // Pointer entering (true, with root coordinates) or leaving the run.
    std::function<void(bool entered, double rootX, double rootY)> hover;
};

struct RichTextStyle {
    double points = 15;
    int weight = 400;
    bool italic = false;
    bool monospace = false;
    double lineHeight = 0;  // a factor of the font size; 0 the font's own
    Gdk::RGBA colour = Gdk::RGBA("#000000");
    bool wrap = true;
    Pango::Alignment alignment = Pango::ALIGN_LEFT;
};

// The width of `text` on one line in "Sans" at `points` and `weight`, laid
// out as a RichText lays out its text: with a context for the screen, so no
// widget's style is computed to measure it.
int lineWidthOnScreen(const std::string& text, double points, int weight = 400);

class RichText : public Gtk::DrawingArea {
public:
    RichText();

    void set(std::string text, std::vector<TextRun> runs, RichTextStyle style);
    const std::string& text() const { return text_; }
    const std::vector<TextRun>& runs() const { return runs_; }
    const RichTextStyle& style() const { return style_; }

    // Unwrapped text scrolls sideways through this adjustment instead of
    // growing the widget (GTK cannot allocate more than 32,767 pixels).
    void setHorizontalAdjustment(Glib::RefPtr<Gtk::Adjustment> adjustment);

    // The byte index under a point in widget coordinates (none outside the
    // text) and the run there.
    std::optional<std::size_t> indexAt(double x, double y) const;
    const TextRun* runAt(double x, double y) const;
    // The byte index nearest a point, anywhere: clamped into the text, past
    // a character's middle counted after it (for drags).
    std::size_t indexNear(double x, double y) const;
    // The painted selection, in bytes; empty to clear.
    void setSelection(std::size_t start, std::size_t end);
    std::pair<std::size_t, std::size_t> selection() const { return {selStart_, selEnd_}; }
    std::string selectedText() const;

    // The laid-out size at a width (for tests and measuring).
    int heightForWidth(int width) const;
    int naturalWidth() const;
    // The layout, to change how it lays out (ellipsizing, height): measures
    // again after that.
    Glib::RefPtr<Pango::Layout> layout() const {
        naturalWidth_.reset();
        heightAt_.reset();
        return layout_;
    }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    bool on_motion_notify_event(GdkEventMotion* event) override;
    bool on_leave_notify_event(GdkEventCrossing* event) override;
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_button_release_event(GdkEventButton* event) override;
    bool on_scroll_event(GdkEventScroll* event) override;
    // Tab goes from run to run that acts; Enter or Space runs it.
    bool on_focus(Gtk::DirectionType direction) override;
    bool on_key_press_event(GdkEventKey* event) override;
    bool on_focus_out_event(GdkEventFocus* event) override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    // Named when first asked for: most texts of a thread never are.
    Glib::RefPtr<Atk::Object> get_accessible_vfunc() override;
    void on_style_updated() override;

private:
    std::string accessibleName() const;
    Pango::Direction baseDirection() const;
    void rebuild();
    void layoutAt(int width) const;
    double offsetX() const;
    void updateAdjustment();

    std::string text_;
    std::vector<TextRun> runs_;
    RichTextStyle style_;
    bool accessibleMade_ = false;
    Glib::RefPtr<Pango::Context> context_;
    Glib::RefPtr<Pango::Layout> layout_;
    // Sizes measured since the last rebuild: a row measured again (a list
    // laying out, a row rebuilt around this widget) lays nothing out.
    mutable std::optional<int> naturalWidth_;
    mutable std::optional<std::pair<int, int>> heightAt_;  // width, height
    Glib::RefPtr<Gtk::Adjustment> hadj_;
    std::size_t selStart_ = 0, selEnd_ = 0;
    bool clickCursor_ = false;
    const TextRun* hovered_ = nullptr;
    void setHovered(const TextRun* run, double rootX, double rootY);
    std::optional<std::pair<double, double>> pressAt_;
    // The run that acts which holds the keyboard focus, by index in runs_.
    std::optional<std::size_t> focusedRun_;
};

}  // namespace velmarin::ui

#pragma once

#include <gtkmm.h>

#include <string>

namespace velmarin::features {

// Where the brand mark image lies: "assets/brand/velmarin-mark.png" beside
// the application library.
std::string brandMarkPath();

// The splash shown while the app is starting: the brand mark centred on a
// dark ground with the accent bar below it. No text, no input, no motion.
class BrandSplash : public Gtk::Fixed {
public:
    BrandSplash();

protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    Gtk::Widget* mark_ = nullptr;
    Gtk::DrawingArea bar_;
};

}  // namespace velmarin::features

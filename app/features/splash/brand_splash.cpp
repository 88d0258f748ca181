#include "app/features/splash/brand_splash.h"

#include <dlfcn.h>

#include <filesystem>

namespace velmarin::features {

namespace {

constexpr int kMarkSize = 288;
constexpr int kBarWidth = 96;
constexpr int kBarHeight = 2;

void fill(const Cairo::RefPtr<Cairo::Context>& cr, uint32_t rgb, int w, int h) {
    cr->set_source_rgb(((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                       (rgb & 0xFF) / 255.0);
    cr->rectangle(0, 0, w, h);
    cr->fill();
}

// The mark decoded for a splash that still shows it: the app's first frame
// and the splash route's page are both a splash, one built while the other
// stands, and decoding the mark takes 4-5 ms. Nothing holds it beyond the
// splashes themselves.
GdkPixbuf* sharedMark = nullptr;

void markGone(gpointer, GObject*) {
    sharedMark = nullptr;
}

Glib::RefPtr<Gdk::Pixbuf> loadMark() {
    if (sharedMark != nullptr) return Glib::wrap(GDK_PIXBUF(g_object_ref(sharedMark)));
    auto pixbuf = Gdk::Pixbuf::create_from_file(brandMarkPath(), kMarkSize, kMarkSize, true);
    sharedMark = pixbuf->gobj();
    g_object_weak_ref(G_OBJECT(sharedMark), markGone, nullptr);
    return pixbuf;
}

}  // namespace

std::string brandMarkPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&brandMarkPath), &info) != 0 && info.dli_fname != nullptr) {
        std::filesystem::path lib = std::filesystem::absolute(info.dli_fname);
        return (lib.parent_path() / "assets" / "brand" / "velmarin-mark.png").string();
    }
    return "assets/brand/velmarin-mark.png";
}

BrandSplash::BrandSplash() {
    set_name("brand-splash");
    try {
        auto pixbuf = loadMark();
        auto* image = Gtk::manage(new Gtk::Image(pixbuf));
        image->set_size_request(kMarkSize, kMarkSize);
        mark_ = image;
    } catch (const Glib::Error&) {
        // No image: an empty box of the same size keeps the layout.
        auto* empty = Gtk::manage(new Gtk::Box());
        empty->set_size_request(kMarkSize, kMarkSize);
        mark_ = empty;
    }
    mark_->set_name("brand-mark");
    bar_.set_name("brand-accent-bar");
    bar_.set_size_request(kBarWidth, kBarHeight);
    bar_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
        fill(cr, 0x00D4AA, bar_.get_allocated_width(), bar_.get_allocated_height());
        return true;
    });
    put(*mark_, 0, 0);
    put(bar_, 0, 0);
    show_all();
}

void BrandSplash::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::Fixed::on_size_allocate(allocation);
    const int x = allocation.get_x(), y = allocation.get_y();
    const int w = allocation.get_width(), h = allocation.get_height();
    // The mark's centre at mid-height; the bar's top 90 below the middle.
    Gtk::Allocation mark(x + (w - kMarkSize) / 2, y + h / 2 - kMarkSize / 2, kMarkSize, kMarkSize);
    mark_->size_allocate(mark);
    Gtk::Allocation bar(x + (w - kBarWidth) / 2, y + h / 2 + 90, kBarWidth, kBarHeight);
    bar_.size_allocate(bar);
}

bool BrandSplash::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    fill(cr, 0x111110, get_allocated_width(), get_allocated_height());
    return Gtk::Fixed::on_draw(cr);
}

}  // namespace velmarin::features

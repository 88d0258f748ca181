/*
 * Lets the user choose or photograph a picture, check it and send it with a fit and a caption to
 * one of the listed display screens. Free functions hold the rules on a SendToSurfaceState, and
 * the widget keeps one such state and redraws itself from it in refresh. A picture from a file or
 * the camera goes through picking and withPicture into the state; send turns the state into a
 * SurfaceSend, which is uploaded and then posted. Both coroutines hold a weak reference to alive_
 * and must check it after waiting, before they touch the screen again.
 */
#include "app/features/surfaces/send_to_surface_screen.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/features/chat/painted.h"
#include "app/models/text.h"
#include "app/platform/camera/camera_still.h"
#include "toolkit/async/microtask.h"
#include "toolkit/async/worker.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::surfaces {

// Takes the state by value, so when the bytes have no readable size the throw leaves the caller's
// state as it was. A picture that can be measured but not sent is still stored, together with an
// error: a GIF gets no content type, and 100000 bytes are refused as "98 KB" against "64 KB".
// Exactly 65520 bytes pass.
SendToSurfaceState withPicture(const l10n::AppLocalizations& texts, SendToSurfaceState state,
                               std::string bytes) {
    const std::optional<FrameSize> frame = firstFrameSize(bytes);
    if (!frame) throw PictureUnreadable();
    state.contentType = _sniff(bytes);
    state.width = frame->width;
    state.height = frame->height;
    if (!state.contentType)
        state.error = texts.sendSurfaceNotAPicture();
    else if (bytes.size() > kSurfaceImageLimit)
        state.error = texts.sendSurfaceTooLarge(_kb(bytes.size()), _kb(kSurfaceImageLimit));
    else
        state.error.reset();
    // A notice about an earlier send does not apply to the new picture.
    state.notice.reset();
    state.bytes = std::move(bytes);
    return state;
}

// The chosen screen counts only while it is still listed; otherwise the first one listed stands
// in, and an empty list gives none. With "hall" selected but only "desk" and "door" listed, the
// result is "desk". The state's own selection is not changed, so "hall" comes back into effect if
// it is listed again.
std::optional<std::string> effectiveSurface(const SendToSurfaceState& state,
                                            const SurfacesState& surfaces) {
    if (state.selected)
        for (const auto& s : surfaces.surfaces)
            if (s.name == *state.selected) return s.name;
    if (surfaces.surfaces.empty()) return std::nullopt;
    return surfaces.surfaces.front().name;
}

// An error left by withPicture or by a failed send keeps the button disabled until a new picture
// replaces it.
bool sendEnabled(const SendToSurfaceState& state) {
    return state.bytes.has_value() && !state.error && !state.busy;
}

// Checks only that the parts of a send are present; the error and busy flags are the business of
// sendEnabled. The bytes are copied, so the state keeps its picture and the preview stays while
// the send runs.
std::optional<SurfaceSend> surfaceSendOf(const SendToSurfaceState& state,
                                         const std::optional<std::string>& surface,
                                         std::string_view caption) {
    if (!state.bytes || !state.contentType || !surface) return std::nullopt;
    return SurfaceSend{*surface,
                       *state.bytes,
                       *state.contentType,
                       state.width,
                       state.height,
                       state.fit,
                       std::string(models::trimWhiteSpace(caption))};
}

// Uploads first, because the post refers to the picture by the asset id the upload returns. If the
// upload fails, the exception leaves at the first co_await and nothing is posted. Both parameters
// are taken by value so that they live in the coroutine's frame across the waits.
async::Future<void> sendToSurface(std::shared_ptr<data::SurfacesApiClient> client,
                                  SurfaceSend send) {
    // Read before the bytes are moved into the upload, since the post needs the length afterwards.
    const auto length = static_cast<int64_t>(send.bytes.size());
    async::Future<std::string> uploading =
        client->uploadAsset(std::move(send.bytes), send.contentType);
    const std::string assetId = co_await uploading;
    async::Future<void> posting =
        client->sendImage(send.surface, assetId, send.contentType, send.width, send.height, length,
                          send.fit, send.caption);
    co_await posting;
}

// Passes the same limit that withPicture checks. It runs on a worker thread, so it must not touch
// the screen or its state.
std::optional<std::string> surfacePictureOf(const platform::camera::CameraFrame& frame) {
    return platform::camera::jpegWithin(frame, kSurfaceImageLimit);
}

// ---- the view -------------------------------------------------------------------

namespace {

constexpr int kPreviewHeight = 180;
// Bounds very wide pictures, which would otherwise get a huge preview at full height.
constexpr int kPreviewMaxWidth = 1200;
// Larger pictures get no preview: the loaders hold the full frame first.
constexpr long long kPreviewMaxPixels = 40'000'000;

// Has libwebp scale while it decodes, so the full-size frame is not handed over as a second large
// buffer. An empty pointer means no preview.
Glib::RefPtr<Gdk::Pixbuf> webpPreview(const std::string& bytes, int width, int height) {
    WebPDecoderConfig config;
    if (WebPInitDecoderConfig(&config) == 0) return {};
    config.options.use_scaling = 1;
    config.options.scaled_width = width;
    config.options.scaled_height = height;
    // RGBA byte order matches a pixbuf with alpha at 8 bits a sample, so rows can be copied
    // unchanged.
    config.output.colorspace = MODE_RGBA;
    if (WebPDecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &config) !=
        VP8_STATUS_OK)
        return {};
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, width, height);
    const WebPRGBABuffer& rgba = config.output.u.RGBA;
    // Row by row, because the pixbuf's rowstride and libwebp's stride may differ.
    for (int y = 0; y < height; ++y)
        std::memcpy(pixbuf->get_pixels() + y * pixbuf->get_rowstride(),
                    rgba.rgba + static_cast<std::size_t>(y) * rgba.stride,
                    static_cast<std::size_t>(width) * 4);
    WebPFreeDecBuffer(&config.output);
    return pixbuf;
}

// The picture at the preview's height; none when it cannot be drawn.
Glib::RefPtr<Gdk::Pixbuf> previewOf(const std::string& bytes) {
    // Measuring first rejects data without a readable header, including the oversized BMP headers
    // firstFrameSize turns away, before a full decoder sees it.
    const std::optional<FrameSize> frame = firstFrameSize(bytes);
    // The product is taken in long long: 50000 x 50000 is 2.5 billion, more than an int holds.
    if (!frame || static_cast<long long>(frame->width) * frame->height > kPreviewMaxPixels)
        return {};
    // The tighter of the two bounds wins. A 1920 x 1080 picture scales by 180/1080 to 320 x 180; a
    // 4000 x 100 one is held by the width, scales by 0.3 and becomes 1200 x 30. Small pictures are
    // enlarged.
    const double scale = std::min(static_cast<double>(kPreviewHeight) / frame->height,
                                  static_cast<double>(kPreviewMaxWidth) / frame->width);
    // At least one pixel each way: 4000 x 1 would otherwise round to a height of 0.
    const int width = std::max(1, static_cast<int>(std::lround(frame->width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(frame->height * scale)));
    try {
        if (_sniff(bytes) == std::optional<std::string>("image/webp"))
            return webpPreview(bytes, width, height);
        auto loader = Gdk::PixbufLoader::create();
        // The loader takes a target size only while it announces the picture's own, so the size is
        // set from inside this signal. Capturing the loader by reference holds because the signal
        // fires during the write below.
        loader->signal_size_prepared().connect(
            [&loader, width, height](int, int) { loader->set_size(width, height); });
        loader->write(reinterpret_cast<const guint8*>(bytes.data()), bytes.size());
        loader->close();
        return loader->get_pixbuf();
    } catch (const Glib::Error&) {
        return {};
    }
}

// Returns at once; the future completes when the user answers. Cancelling gives none, while a file
// that cannot be read fails the future.
async::Future<std::optional<std::string>> chooseFile(Gtk::Window* parent, std::string title) {
    auto dialog = Gtk::FileChooserNative::create(title, Gtk::FILE_CHOOSER_ACTION_OPEN);
    if (parent != nullptr) dialog->set_transient_for(*parent);
    auto filter = Gtk::FileFilter::create();
    filter->set_name(title);
    filter->add_mime_type("image/png");
    filter->add_mime_type("image/jpeg");
    filter->add_mime_type("image/webp");
    // Widens the filter to whatever gdk-pixbuf reads, so a picture of another type can be picked;
    // withPicture then explains why it cannot be sent.
    filter->add_pixbuf_formats();
    dialog->add_filter(filter);
    async::Completer<std::optional<std::string>> done;
    // The handler holds its own reference to the dialog, which keeps it alive after this function
    // has returned.
    dialog->signal_response().connect([dialog, done](int response) mutable {
        // A completer may be completed only once, so a further response is ignored.
        if (done.isCompleted()) return;
        if (response != Gtk::RESPONSE_ACCEPT) {
            done.complete(std::nullopt);
            return;
        }
        try {
            done.complete(
                std::optional<std::string>(Glib::file_get_contents(dialog->get_filename())));
        } catch (const Glib::Error& e) {
            // Passed on as a standard exception that carries the same message.
            done.completeErrorWith(std::runtime_error(e.what()));
        }
    });
    dialog->show();
    return done.future();
}

}  // namespace

SendToSurfaceScreen::SendToSurfaceScreen(std::shared_ptr<state::ProviderContainer> container,
                                         l10n::AppLocalizations texts,
                                         std::optional<std::string> surface,
                                         SendToSurfaceHooks hooks,
                                         std::function<void(const std::string&)> openDetail)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(std::move(container)),
      texts_(texts),
      hooks_(std::move(hooks)),
      openDetail_(std::move(openDetail)) {
    set_name("send-to-surface-screen");
    state_.selected = std::move(surface);
    // The service camera is filled in only along with the default picker. A caller that brings its
    // own pick and no camera gets both buttons routed to that pick.
    if (!hooks_.pick) {
        if (!hooks_.camera)
            hooks_.camera = container_->read(platform::camera::cameraServiceProvider);
        hooks_.pick = [this](PictureSource) {
            return chooseFile(dynamic_cast<Gtk::Window*>(get_toplevel()),
                              texts_.sendSurfaceChoose());
        };
    }
    // The widgets must exist before the two listeners below, whose callbacks write to them.
    // show_all comes before refresh for a similar reason: it reveals every alternative view, and
    // refresh then hides those that do not apply.
    build();
    if (hooks_.camera) cameraWatch_ = hooks_.camera->listen([this] { refreshCamera(); });
    surfaces_ =
        container_->listen(surfacesProvider, [this](const auto*, const auto&) { refresh(); });
    show_all();
    refresh();
    refreshCamera();
}

// alive_ goes first, so a pick or send that resumes later finds it expired and leaves the screen
// alone.
SendToSurfaceScreen::~SendToSurfaceScreen() {
    alive_.reset();
    cameraWatch_.reset();
    capture_.reset();
}

// Creates the widgets once, without data. The body stacks four alternatives (spinner, failure,
// explanation, form), of which refresh shows one at a time.
void SendToSurfaceScreen::build() {
    auto* bar = Gtk::make_managed<ui::AppBar>(texts_.sendSurfaceTitle());
    pack_start(*bar, false, false);
    pack_start(body_, true, true);

    loading_.set_name("send-surface-loading");
    loading_.set_halign(Gtk::ALIGN_CENTER);
    loading_.set_valign(Gtk::ALIGN_CENTER);
    loading_.set_size_request(32, 32);
    body_.pack_start(loading_, true, true);

    failure_ = ui::makeLabel("", ui::TextStyle::body, "send-surface-failure");
    failure_->set_xalign(0.5);
    failure_->set_width_chars(28);
    failure_->set_max_width_chars(48);
    ui::centerText(*failure_);
    failure_->set_margin_start(24);
    failure_->set_margin_end(24);
    body_.pack_start(*failure_, true, true);

    explain_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    explain_->set_name("send-surface-explain");
    explain_->set_valign(Gtk::ALIGN_CENTER);
    explain_->set_margin_start(32);
    explain_->set_margin_end(32);
    explainTitle_ = ui::makeLabel("", ui::TextStyle::title, "send-surface-explain-title");
    explainText_ = ui::makeLabel("", ui::TextStyle::bodyMuted, "send-surface-explain-text");
    for (Gtk::Label* l : {explainTitle_, explainText_}) {
        l->set_xalign(0.5);
        // A wrapped label's height at its narrowest would size the window.
        l->set_width_chars(28);
        l->set_max_width_chars(48);
        ui::centerText(*l);
        explain_->pack_start(*l, false, false);
    }
    body_.pack_start(*explain_, true, true);

    form_ = Gtk::make_managed<Gtk::ScrolledWindow>();
    form_->set_name("send-surface-form");
    form_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    column->set_border_width(16);
    form_->add(*column);
    body_.pack_start(*form_, true, true);

    dropdown_.set_name("send-surface-dropdown");
    dropdown_.signal_changed().connect([this] {
        // Refilling the list and setting the active entry from code also emit this signal. Without
        // the guard they would be recorded as the user's choice and call refresh from within
        // refresh.
        if (filling_ || dropdown_.get_active_id().empty()) return;
        state_.selected = dropdown_.get_active_id();
        refresh();
    });
    column->pack_start(dropdown_, false, false);

    auto* see =
        ui::makeButton(texts_.sendSurfaceSeeWhatsOn(), ui::ButtonStyle::text, "send-surface-see");
    see->set_halign(Gtk::ALIGN_START);
    see->signal_clicked().connect([this] {
        const auto surfaces = container_->read(surfacesProvider);
        if (!surfaces.isData() || !openDetail_) return;
        // Opens the screen the dropdown shows, even if the user never chose one.
        if (auto name = effectiveSurface(state_, *surfaces.valueOrNull())) openDetail_(*name);
    });
    column->pack_start(*see, false, false);

    preview_.set_name("send-surface-preview");
    preview_.set_size_request(-1, kPreviewHeight);
    preview_.signal_draw().connect(sigc::mem_fun(*this, &SendToSurfaceScreen::drawPreview));
    column->pack_start(preview_, false, false);

    auto* sources = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    sources->set_homogeneous(true);
    auto* choose = ui::makeButton(texts_.sendSurfaceChoose(), ui::ButtonStyle::outlined,
                                  "send-surface-choose");
    choose->signal_clicked().connect([this] { pick(PictureSource::gallery); });
    auto* camera = ui::makeButton(texts_.sendSurfaceCamera(), ui::ButtonStyle::outlined,
                                  "send-surface-camera");
    camera->signal_clicked().connect([this] { pick(PictureSource::camera); });
    sources->pack_start(*choose, true, true);
    sources->pack_start(*camera, true, true);
    column->pack_start(*sources, false, false);
    // Kept for later: openCapture places its panel by column_ and sources_, and refreshCamera and
    // closeCapture use the camera button.
    column_ = column;
    sources_ = sources;
    camera_ = camera;
    noCamera_ = ui::makeLabel(texts_.sendSurfaceNoCamera(), ui::TextStyle::caption,
                              "send-surface-no-camera");
    noCamera_->set_halign(Gtk::ALIGN_END);
    // Keeps the constructor's show_all from revealing the line; refreshCamera decides whether it
    // shows.
    noCamera_->set_no_show_all(true);
    column->pack_start(*noCamera_, false, false);
    cameraError_ = ui::makeLabel("", ui::TextStyle::danger, "send-surface-camera-error");
    cameraError_->set_no_show_all(true);
    column->pack_start(*cameraError_, false, false);

    column->pack_start(*ui::makeLabel(texts_.sendSurfaceFitHeading(), ui::TextStyle::label,
                                      "send-surface-fit-heading"),
                       false, false);
    Gtk::RadioButton::Group group;
    // Each radio button joins the shared group, so turning one on turns the other off.
    auto fitRow = [&](const std::string& title, const std::string& note, const std::string& name,
                      models::SurfaceFit fit) {
        auto* radio = Gtk::make_managed<Gtk::RadioButton>(group);
        radio->set_name(name);
        auto* words = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
        words->set_margin_start(6);
        words->pack_start(*ui::makeLabel(title, ui::TextStyle::body), false, false);
        words->pack_start(*ui::makeLabel(note, ui::TextStyle::caption), false, false);
        radio->add(*words);
        radio->signal_toggled().connect([this, radio, fit] {
            // Both buttons emit toggled when the choice moves, and only the one now active may
            // write the fit.
            if (radio->get_active()) state_.fit = fit;
        });
        column->pack_start(*radio, false, false);
        return radio;
    };
    contain_ = fitRow(texts_.sendSurfaceFitContain(), texts_.sendSurfaceFitContainNote(),
                      "send-surface-fit-contain", models::SurfaceFit::contain);
    cover_ = fitRow(texts_.sendSurfaceFitCover(), texts_.sendSurfaceFitCoverNote(),
                    "send-surface-fit-cover", models::SurfaceFit::cover);

    auto* field = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    Gtk::Label* captionLabel = ui::makeLabel(texts_.sendSurfaceCaption(), ui::TextStyle::caption,
                                             "send-surface-caption-label");
    captionLabel->set_mnemonic_widget(caption_);
    field->pack_start(*captionLabel, false, false);
    caption_.set_name("send-surface-caption");
    field->pack_start(caption_, false, false);
    column->pack_start(*field, false, false);

    error_ = ui::makeLabel("", ui::TextStyle::danger, "send-surface-error");
    notice_ = ui::makeLabel("", ui::TextStyle::body, "send-surface-notice");
    column->pack_start(*error_, false, false);
    column->pack_start(*notice_, false, false);

    send_ = ui::makeButton(texts_.sendSurfaceSend(), ui::ButtonStyle::filled, "send-surface-send");
    // Takes out the button's own label to make room for a box with label and spinner, of which
    // refresh shows one.
    send_->remove();
    auto* inside = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    inside->set_halign(Gtk::ALIGN_CENTER);
    sendLabel_ = Gtk::make_managed<Gtk::Label>(texts_.sendSurfaceSend());
    sendSpinner_ = Gtk::make_managed<Gtk::Spinner>();
    sendSpinner_->set_name("send-surface-send-spinner");
    sendSpinner_->set_size_request(16, 16);
    inside->pack_start(*sendLabel_, false, false);
    inside->pack_start(*sendSpinner_, false, false);
    send_->add(*inside);
    send_->signal_clicked().connect([this] { send(); });
    column->pack_start(*send_, false, false);
}

// Brings all widgets except the camera's and the preview's picture into line with the provider and
// state_. It can be called at any time after build, and must follow each change to state_ that
// should be seen.
void SendToSurfaceScreen::refresh() {
    const auto surfaces = container_->read(surfacesProvider);
    const bool data = surfaces.isData();
    const SurfacesState* list = data ? surfaces.valueOrNull() : nullptr;
    // Loading means neither data nor an error has arrived yet.
    const bool loading = !data && !surfaces.isError();
    const bool form = list != nullptr && !list->absent && !list->surfaces.empty();
    loading_.set_visible(loading);
    if (loading)
        loading_.start();
    else
        loading_.stop();

    failure_->set_visible(surfaces.isError() && !data);
    if (surfaces.isError() && !data) {
        // The stored exception can be read only by throwing it again; one not derived from
        // std::exception has no text to show.
        try {
            std::rethrow_exception(surfaces.error());
        } catch (const std::exception& e) {
            failure_->set_text(e.what());
        } catch (...) {
            failure_->set_text("?");
        }
    }

    // Two cases share this view: the list is marked absent, or it is there but has no screens.
    explain_->set_visible(list != nullptr && !form);
    if (list != nullptr && list->absent) {
        explainTitle_->set_text(texts_.sendSurfaceAbsentTitle());
        explainText_->set_text(texts_.sendSurfaceAbsentText());
    } else if (list != nullptr && !form) {
        explainTitle_->set_text(texts_.sendSurfaceNoScreensTitle());
        explainText_->set_text(texts_.sendSurfaceNoScreensText());
    }

    form_->set_visible(form);
    if (!form) return;
    // Refilled only when the list differs from the one shown, so that refreshes for other reasons,
    // such as a send starting, leave the entries alone.
    if (!listShown_ || *listShown_ != *list) {
        filling_ = true;
        dropdown_.remove_all();
        for (const auto& s : list->surfaces)
            dropdown_.append(s.name, s.displayName);
        filling_ = false;
        listShown_ = *list;
    }
    const std::optional<std::string> effective = effectiveSurface(state_, *list);
    // Refilling cleared the active entry, and the effective screen may have changed with the list.
    // Setting it under filling_ leaves state_.selected as the user left it.
    if (effective && dropdown_.get_active_id() != *effective) {
        filling_ = true;
        dropdown_.set_active_id(*effective);
        filling_ = false;
    }

    // Depends on the bytes alone, so a picture refused for its type or size is still shown beside
    // its error.
    preview_.set_visible(state_.bytes.has_value());
    (state_.fit == models::SurfaceFit::cover ? cover_ : contain_)->set_active(true);
    error_->set_visible(state_.error.has_value());
    error_->set_text(state_.error.value_or(""));
    notice_->set_visible(state_.notice.has_value());
    notice_->set_text(state_.notice.value_or(""));
    send_->set_sensitive(sendEnabled(state_));
    sendLabel_->set_visible(!state_.busy);
    sendSpinner_->set_visible(state_.busy);
    if (state_.busy)
        sendSpinner_->start();
    else
        sendSpinner_->stop();
}

// Decodes once per new picture and keeps the result, so that drawing does not have to decode.
void SendToSurfaceScreen::refreshPreview() {
    previewPixbuf_ = state_.bytes ? previewOf(*state_.bytes) : Glib::RefPtr<Gdk::Pixbuf>();
    preview_.queue_draw();
}

// Fits the stored pixbuf into the area, centred and with rounded corners. In an area of 360 x 180,
// a pixbuf of 320 x 180 keeps scale 1 and starts at x = 20. Without a pixbuf the rounded panel
// fills the whole area.
bool SendToSurfaceScreen::drawPreview(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double width = preview_.get_allocated_width();
    const double height = preview_.get_allocated_height();
    double w = width, h = height;
    if (previewPixbuf_) {
        const double scale =
            std::min(width / previewPixbuf_->get_width(), height / previewPixbuf_->get_height());
        w = previewPixbuf_->get_width() * scale;
        h = previewPixbuf_->get_height() * scale;
    }
    const double x = (width - w) / 2, y = (height - h) / 2;
    chat::roundedRect(cr, x, y, w, h, 12);
    cr->clip();
    if (previewPixbuf_) {
        // From here on the units are the pixbuf's own pixels, so it can be painted at 0, 0.
        cr->translate(x, y);
        cr->scale(w / previewPixbuf_->get_width(), h / previewPixbuf_->get_height());
        Gdk::Cairo::set_source_pixbuf(cr, previewPixbuf_, 0, 0);
        cr->paint();
    } else {
        // A picture that cannot be shown still counts: a muted panel stands in.
        Gdk::RGBA muted;
        if (!get_style_context()->lookup_color("vm_card", muted)) muted.set_rgba(0.5, 0.5, 0.5);
        Gdk::Cairo::set_source_rgba(cr, muted);
        cr->paint();
    }
    return true;
}

// The camera source opens the panel inside the form when there is a camera service; everything
// else goes to the pick hook, whose answer picking awaits.
void SendToSurfaceScreen::pick(PictureSource source) {
    if (source == PictureSource::camera && hooks_.camera) {
        // Without a camera the button says so and takes nothing.
        if (hooks_.camera->hasCamera()) openCapture();
        return;
    }
    async::detach(picking(alive_, this, hooks_.pick(source)), "surface picture pick");
}

// Runs at the start and whenever the camera service reports a change. The button's sensitivity is
// set before closeCapture, which reads it to decide whether the button may take the focus.
void SendToSurfaceScreen::refreshCamera() {
    if (!hooks_.camera || camera_ == nullptr) return;
    const bool none = !hooks_.camera->hasCamera();
    camera_->set_sensitive(!none);
    noCamera_->set_visible(none);
    if (none) closeCapture();
}

void SendToSurfaceScreen::openCapture() {
    // One panel at a time: a second press while it is open changes nothing.
    if (capture_) return;
    cameraError_->hide();
    capture_ = std::make_unique<platform::camera::CameraCapture>(
        hooks_.camera,
        platform::camera::CaptureTexts{texts_.sendSurfaceTakePicture(),
                                       texts_.sendSurfaceCameraBack()},
        240, "send-surface-capture");
    column_->pack_start(*capture_, false, false);
    // Below the two sources, where the preview of the picture will show.
    int at = 0;
    // Counts the children before the row of sources: dropdown, link and preview make 3, so the
    // panel moves from the end to position 4.
    for (Gtk::Widget* child : column_->get_children()) {
        if (child == sources_) break;
        ++at;
    }
    column_->reorder_child(*capture_, at + 1);
    capture_->signalCaptured().connect(
        [this](std::shared_ptr<const platform::camera::CameraFrame> frame) {
            closeCapture();
            // The lambda shares ownership of the frame, so the frame outlives the panel closed
            // above. Encoding happens on a worker, and the result takes the same path through
            // picking as a chosen file.
            async::detach(picking(alive_, this,
                                  async::runOnWorker([frame] { return surfacePictureOf(*frame); })),
                          "surface camera picture");
        });
    capture_->signalCancelled().connect([this] { closeCapture(); });
    capture_->signalFailed().connect([this](platform::camera::CameraError error) {
        closeCapture();
        cameraError_->set_text(error.kind == platform::camera::CameraErrorKind::noCamera
                                   ? texts_.sendSurfaceNoCamera()
                               : error.kind == platform::camera::CameraErrorKind::permissionDenied
                                   ? texts_.sendSurfaceCameraDenied()
                                   : texts_.sendSurfaceCameraFailed());
        cameraError_->show();
    });
}

// Clears capture_ at once, so a repeated call does nothing and a new panel can be opened, but
// deletes the old one only when the loop is idle. Until then the signal handler that led here
// still has a live panel to return into.
void SendToSurfaceScreen::closeCapture() {
    if (!capture_) return;
    // Not from inside the panel's own signal: it goes once that returned.
    auto* panel = capture_.release();
    panel->hide();
    column_->remove(*panel);
    Glib::signal_idle().connect_once([panel] { delete panel; });
    // The focus may have been in the panel that just went; a button disabled for lack of a camera
    // cannot take it.
    if (camera_->is_sensitive()) camera_->grab_focus();
}

// Static, with self as a plain pointer: self may be used only once alive has been checked after
// the wait. A cancelled pick changes nothing, and a failed one throws out to async::detach.
async::Future<void> SendToSurfaceScreen::picking(std::weak_ptr<bool> alive,
                                                 SendToSurfaceScreen* self,
                                                 async::Future<std::optional<std::string>> asking) {
    std::optional<std::string> picked = co_await asking;
    if (!picked || alive.expired()) co_return;
    // An unreadable file fails the pick here, before anything changed.
    self->state_ = withPicture(self->texts_, self->state_, std::move(*picked));
    // Decodes the new preview before refresh makes its area visible.
    self->refreshPreview();
    self->refresh();
}

// Needs loaded screens, a picture and a content type; if one is missing it returns without a word.
// busy is set before the coroutine starts, so a second click finds it and returns.
void SendToSurfaceScreen::send() {
    if (state_.busy) return;
    const auto surfaces = container_->read(surfacesProvider);
    if (!surfaces.isData()) return;
    // The caption's text is a temporary; surfaceSendOf makes its trimmed copy before this
    // statement ends.
    std::optional<SurfaceSend> sending = surfaceSendOf(
        state_, effectiveSurface(state_, *surfaces.valueOrNull()), caption_.get_text().raw());
    if (!sending) return;
    state_.busy = true;
    state_.error.reset();
    state_.notice.reset();
    refresh();
    async::detach(SendToSurfaceScreen::sending(alive_, this, std::move(*sending)),
                  "surface picture send");
}

async::Future<void> SendToSurfaceScreen::sending(std::weak_ptr<bool> alive,
                                                 SendToSurfaceScreen* self, SurfaceSend send) {
    // Whatever is needed from the screen is read before the first wait, since self may be gone
    // afterwards. The name is also copied before send is moved away.
    auto client = self->container_->read(surfacesApiClientProvider);
    const std::string name = send.surface;
    const std::string sent = self->texts_.sendSurfaceSent(name);
    std::optional<std::string> error, notice;
    std::exception_ptr other;
    try {
        async::Future<void> going = sendToSurface(std::move(client), std::move(send));
        co_await going;
        notice = sent;
    } catch (const data::SurfacesApiException& e) {
        error = e.message();
    } catch (...) {
        // Held back until the screen is updated, so that busy is cleared and the button works
        // again after such a failure too.
        other = std::current_exception();
    }
    if (!alive.expired()) {
        self->state_.busy = false;
        // Success leaves a notice and no error, a refusal an error and no notice, and another
        // failure neither.
        self->state_.error = error;
        self->state_.notice = notice;
        self->refresh();
    }
    // Anything but a refusal is the application's to report, not the screen's.
    if (other) std::rethrow_exception(other);
}

}  // namespace velmarin::surfaces

/*
 * Builds the row for a voice burst (play button, loudness meter, clock and transcript) and keeps
 * it in step with the playback queue. The free functions at the top turn milliseconds, levels and
 * progress into text and geometry for the view and its meter. AudioBurstView lays everything out
 * once in its constructor; afterwards update() alone changes the play icon, meter and clock.
 * BurstProgress wraps such a view for one message: a queue event or a clock tick runs refresh(),
 * which reads the queue and calls update(). Presses go the other way, through the callback in
 * BlockArgs.
 */
#include "app/features/chat/burst_views.h"

#include <algorithm>
#include <cmath>

#include "app/features/chat/painted.h"
#include "toolkit/ui/themed_icon.h"

namespace velmarin::chat {

// Minutes are not padded and do not roll over into hours. Part seconds count as whole ones: 61001
// ms is 62 seconds and gives "1:02", while zero or a negative time gives "0:00".
std::string formatBurstClock(int64_t ms) {
    int64_t seconds = burstWholeSeconds(ms);
    int64_t rest = seconds % 60;
    return std::to_string(seconds / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

int64_t burstWholeSeconds(int64_t ms) {
    if (ms <= 0) return 0;
    // Rounded up without overflowing near the top of the range.
    return std::max<int64_t>(1, ms / 1000 + (ms % 1000 != 0 ? 1 : 0));
}

// The width grows with the square root of the duration, from 40 up to the available width at 20
// seconds, so short bursts still differ visibly. With 320 available, 5000 ms gives f = 0.25, root
// 0.5, and 40 + 280 * 0.5 = 180. Longer bursts stay at the full width, and a space that is not
// finite counts as 40.
double railWidthFor(int64_t durationMs, double available) {
    double f =
        std::clamp(static_cast<double>(std::max<int64_t>(durationMs, 0)) / 20000.0, 0.0, 1.0);
    double a = std::isfinite(available) ? std::clamp(available, 40.0, 320.0) : 40.0;
    return 40 + (a - 40) * std::sqrt(f);
}

// Bars are 2 wide and start every 5 units. A bar counts as played once its centre is reached: at
// width 100 and progress 0.5, the bar at 45 is played (46 <= 50) and the one at 50 is not (51 >
// 50). Without progress none is.
std::vector<EnergyBar> energyBars(const std::vector<double>& levels, double width,
                                  std::optional<double> progress) {
    std::vector<EnergyBar> bars;
    const double boxHeight = 22;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        double x = 5.0 * static_cast<double>(i);
        if (x > width) break;
        double level = std::isfinite(levels[i]) ? std::clamp(levels[i], 0.0, 1.0) : 0.0;
        // Silence and levels that are not finite keep a bar 2 high, so the band has no gaps; a
        // level of 0.5 gives 11.
        double h = std::clamp(level * boxHeight, 2.0, boxHeight);
        bool played = progress && x + 1 <= *progress * width;
        bars.push_back({x, h, played});
    }
    return bars;
}

// Keeps the line, 1 wide, inside the meter: at width 180, progress 1 gives 179, not 180. The inner
// max keeps the upper bound from falling below the lower one when the width is under 1, which
// std::clamp does not allow.
double playheadX(double progress, double width) {
    return std::clamp(progress * width, 0.0, std::max(0.0, width - 1));
}

namespace {

// The loudness band, or the plain rail (`levels` empty), painted with cairo.
class BurstMeter : public Gtk::DrawingArea {
public:
    BurstMeter(double width, std::vector<double> levels, bool band, bool rule,
               const theme::VelmarinTokens& t)
        : width_(width), levels_(std::move(levels)), band_(band), rule_(rule), tokens_(t) {
        set_name(band ? "audio-burst-band" : rule ? "audio-burst-rule" : "audio-burst-rail");
        set_has_window(false);  // paint only
        int w = static_cast<int>(std::round(width));
        // Three heights for three looks: 22 matches the box height in energyBars, 1 is the rule
        // and 3 the rail. `band` wins over `rule` here, in the name and in on_draw.
        set_size_request(w, band ? 22 : rule ? 1 : 3);
        set_valign(Gtk::ALIGN_CENTER);
    }
    void setProgress(std::optional<double> progress) {
        // refresh() passes a value on every tick, so an unchanged one must not cost a repaint. An
        // empty value removes the playhead and the played colour.
        if (progress == progress_) return;
        progress_ = progress;
        queue_draw();
    }
    std::optional<double> progress() const { return progress_; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        double h = get_allocated_height();
        Gdk::RGBA unplayed = rgba(tokens_.text, 0.2), head = rgba(tokens_.text, 0.7);
        if (band_) {
            for (const EnergyBar& b : energyBars(levels_, width_, progress_)) {
                Gdk::Cairo::set_source_rgba(cr, b.played ? rgba(tokens_.accent) : unplayed);
                roundedRect(cr, b.x, (h - b.height) / 2, 2, b.height, 1);
                cr->fill();
            }
        } else if (rule_) {
            Gdk::Cairo::set_source_rgba(cr, rgba(tokens_.divider));
            cr->rectangle(0, 0, width_, 1);
            cr->fill();
            // The rule has no playhead, so it returns before the step that draws one for the band
            // and the rail.
            return true;
        } else {
            Gdk::Cairo::set_source_rgba(cr, unplayed);
            roundedRect(cr, 0, 0, width_, h, 2);
            cr->fill();
            if (progress_ && *progress_ > 0) {
                Gdk::Cairo::set_source_rgba(cr, rgba(tokens_.accent));
                roundedRect(cr, 0, 0, std::clamp(*progress_, 0.0, 1.0) * width_, h, 2);
                cr->fill();
            }
        }
        // Painted last so that it lies over the bars or the rail. Progress 0 still shows it at the
        // left edge, which sets a burst that is current apart from one that is not.
        if (progress_) {
            Gdk::Cairo::set_source_rgba(cr, head);
            cr->rectangle(playheadX(*progress_, width_), 0, 1, h);
            cr->fill();
        }
        return true;
    }

private:
    double width_;
    std::vector<double> levels_;
    bool band_, rule_;
    theme::VelmarinTokens tokens_;
    std::optional<double> progress_;
};

// The play or pause icon, drawn as an image of the theme's picture would
// draw it (the picture nearest the size, scaled to it, in the button's
// colour and state, with the style's icon effects), from the theme's own
// icon info, which keeps its coloured pictures: an image given the
// picture's file reads, decodes and colours the file again for each view.
class PlayIcon : public Gtk::DrawingArea {
public:
    explicit PlayIcon(int size) : size_(size) {
        set_has_window(false);  // paint only
        set_size_request(size, size);
    }
    void setIcon(const char* name) {
        if (name_ == name) return;
        name_ = name;
        queue_draw();
    }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        if (name_.empty()) return true;
        const int scale = get_scale_factor();
        // Looked up on each draw, so the icon follows the screen's theme, the scale factor and the
        // text direction as they are at that moment.
        Gtk::IconInfo info =
            ui::lookupThemedIcon(Gtk::IconTheme::get_for_screen(get_screen()), name_, size_, scale,
                                 Gtk::ICON_LOOKUP_FORCE_SIZE | (get_direction() == Gtk::TEXT_DIR_RTL
                                                                    ? Gtk::ICON_LOOKUP_DIR_RTL
                                                                    : Gtk::ICON_LOOKUP_DIR_LTR));
        if (!info) return true;
        Glib::RefPtr<Gdk::Pixbuf> pix;
        try {
            bool symbolic = false;
            pix = info.load_symbolic(get_style_context(), symbolic);
        } catch (const Glib::Error&) {
            // A picture that cannot be loaded leaves the button blank; true is returned as for a
            // finished drawing, and the exception must not escape into GTK's C code.
            return true;
        }
        if (!pix) return true;
        cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(
            pix->gobj(), scale, get_window() ? get_window()->gobj() : nullptr);
        // The picture is in device pixels and the widget in logical ones: 56 pixels at scale 2
        // cover 28 units. Rounding the offsets down keeps the icon on whole units, which avoids
        // blurring.
        const double w = static_cast<double>(pix->get_width()) / scale;
        const double h = static_cast<double>(pix->get_height()) / scale;
        gtk_render_icon_surface(get_style_context()->gobj(), cr->cobj(), surface,
                                std::floor((get_allocated_width() - w) / 2),
                                std::floor((get_allocated_height() - h) / 2));
        // The surface belongs to this method and rendering does not take it over. Every early
        // return lies before its creation, so this one release is enough.
        cairo_surface_destroy(surface);
        return true;
    }

private:
    int size_;
    std::string name_;
};

}  // namespace

// The block's view, with no knowledge of the queue: it shows whatever state update() was last
// given. The child pointers are managed widgets owned by their containers.
class AudioBurstView : public Gtk::Box {
public:
    AudioBurstView(const models::AudioBurstBlock& block, const ThreadContext& c,
                   const BlockArgs& args)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), block_(block), c_(c) {
        set_name("audio-burst-block");
        const auto& l = c.l10n;
        std::optional<std::string> absence;
        // From here on a set `absence` means there is nothing to play: it selects the thin rule,
        // the warning colour, the dimmed row and the cover with this text.
        if (block.absence == models::AudioAbsence::expired) absence = l.burstExpired();
        if (block.absence == models::AudioAbsence::undelivered) absence = l.burstUndelivered();
        duration_ = formatBurstClock(block.durationMs);

        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
        row->set_name("audio-burst-row");
        if (args.burstAvatar) {
            args.burstAvatar->set_margin_end(10);
            args.burstAvatar->set_valign(Gtk::ALIGN_CENTER);
            row->pack_start(*args.burstAvatar, false, false);
        }
        play_ = Gtk::make_managed<Gtk::Button>();
        play_->set_name("audio-burst-play");
        play_->set_relief(Gtk::RELIEF_NONE);
        play_->set_size_request(40, 40);
        play_->set_tooltip_text(l.burstPlay());
        // An icon from a file names nothing: the button takes its tooltip's words.
        play_->get_accessible()->set_name(l.burstPlay());
        playIcon_ = Gtk::make_managed<PlayIcon>(28);
        play_->set_image(*playIcon_);
        // Needs both audio in the block and someone to play it; otherwise the button is shown but
        // cannot be pressed.
        play_->set_sensitive(block.hasAudio() && static_cast<bool>(args.onPlayBurst));
        if (args.onPlayBurst)
            play_->signal_clicked().connect([f = args.onPlayBurst, b = block]() { f(b); });
        row->pack_start(*play_, false, false);

        // The width the bubble leaves for the band and the clock.
        double available = c.bubbleWidth - 40 - 10 - (args.burstAvatar ? 38 : 0);
        metaWidth_ = ui::lineWidthOnScreen(l.burstElapsedOf(duration_, duration_), 12);
        bool noTranscript = !absence && !block.hasTranscript();
        // Room for the mark added further down: 14 for the icon and 6 for its margin.
        double reserve = noTranscript ? 20 : 0;
        // Takes off the clock with its spare unit, the clock's margin of 10 and the mark. In a
        // bubble of 480 with an avatar 392 are left; a clock measured at 69 and the mark bring
        // that to 392 - 70 - 10 - 20 = 292, the rail's width from 20 seconds on.
        double rail = railWidthFor(block.durationMs, available - (metaWidth_ + 1) - 10 - reserve);
        std::optional<BurstEnvelope> envelope = BurstEnvelope::decode(block.envelope);
        // An absent burst gets the rule even if its envelope decodes; a burst that is present but
        // has no readable envelope gets the plain rail.
        if (absence || !envelope) {
            meter_ = Gtk::make_managed<BurstMeter>(rail, std::vector<double>{}, false,
                                                   absence.has_value(), c.tokens);
        } else {
            // n bars of 2 with gaps of 3 take 5n - 3, hence the added 3. A rail of 180 gives 36
            // bars, the last ending at 177.
            auto n = static_cast<std::size_t>(std::max(1.0, std::floor((3 + rail) / 5)));
            meter_ =
                Gtk::make_managed<BurstMeter>(rail, envelope->sample(n), true, false, c.tokens);
        }
        meter_->set_margin_start(10);
        row->pack_start(*meter_, false, false);

        ui::RichTextStyle s;
        s.points = 12;
        s.wrap = false;
        s.colour = rgba(absence ? c.tokens.warning : c.tokens.textMuted);
        meta_ = Gtk::make_managed<ui::RichText>();
        gtk_widget_set_has_window(GTK_WIDGET(meta_->gobj()), FALSE);  // acts on no pointer
        meta_->set_name("audio-burst-meta");
        meta_->set_size_request(metaWidth_ + 1, -1);
        meta_->set_margin_start(10);
        meta_->set_valign(Gtk::ALIGN_CENTER);
        metaStyle_ = s;
        row->pack_start(*meta_, false, false);
        if (noTranscript) {
            auto* mark = Gtk::make_managed<Gtk::Image>();
            mark->set_from_icon_name("media-view-subtitles-symbolic", Gtk::ICON_SIZE_MENU);
            mark->set_pixel_size(14);
            mark->set_name("audio-burst-no-transcript");
            mark->set_tooltip_text(l.burstNotTranscribed());
            mark->set_margin_start(6);
            row->pack_start(*mark, false, false);
        }
        if (absence) {
            auto* overlay = Gtk::make_managed<Gtk::Overlay>();
            // Only the row is dimmed. The cover is its sibling in the overlay, so its text keeps
            // full strength.
            row->set_opacity(0.35);
            overlay->add(*row);
            auto* cover = Gtk::make_managed<PaintedBox>(
                Gtk::ORIENTATION_VERTICAL, 0, Paint{rgba(c.tokens.text, 0.86), std::nullopt, 12});
            cover->set_name("audio-burst-absence");
            ui::RichTextStyle a;
            a.points = 12;
            a.weight = 500;
            a.colour = rgba(c.tokens.ground);
            a.alignment = Pango::ALIGN_CENTER;
            auto* text = Gtk::make_managed<ui::RichText>();
            text->set(*absence, {}, a);
            text->set_valign(Gtk::ALIGN_CENTER);
            cover->pack_start(*text, true, true);
            overlay->add_overlay(*cover);
            pack_start(*overlay, false, false);
        } else {
            pack_start(*row, false, false);
        }
        if (block.hasTranscript()) addTranscript();

        // A screen reader gets the whole block as one sentence: transcript or its lack, length in
        // seconds, then the reason for an absence.
        std::string label = block.hasTranscript() ? *block.transcript : l.burstNotTranscribed();
        label += ". " + l.burstSeconds(std::to_string(burstWholeSeconds(block.durationMs)));
        if (absence) label += ". " + *absence;
        get_accessible()->set_name(label);
        // Must come last: it uses the icon, meter and clock created above, and it gives the icon
        // and the clock their first content.
        update(args.burstPlaying, args.burstProgress, args.burstElapsed);
    }

    // Elapsed time is shown only while playing. A paused burst goes back to its plain duration,
    // though the meter keeps the progress it is given.
    void update(bool playing, std::optional<double> progress, std::optional<std::string> elapsed) {
        playIcon_->setIcon(playing ? "media-playback-pause-symbolic"
                                   : "media-playback-start-symbolic");
        meter_->setProgress(progress);
        std::string label =
            playing && elapsed ? c_.l10n.burstElapsedOf(*elapsed, duration_) : duration_;
        // Ticks come more often than the shown second changes, so the text is laid out again only
        // when it differs.
        if (label != meta_->text()) meta_->set(label, {}, metaStyle_);
    }

private:
    void addTranscript() {
        auto* text = Gtk::make_managed<ui::RichText>();
        gtk_widget_set_has_window(GTK_WIDGET(text->gobj()), FALSE);  // acts on no pointer
        text->set_name("audio-burst-text");
        ui::RichTextStyle s;
        s.points = 14;
        s.colour = rgba(c_.tokens.text);
        transcript_ = text;
        transcriptStyle_ = s;
        pack_start(*text, false, false);
        transcript_->set(*block_.transcript, {}, transcriptStyle_);
        // Measured on the text's own layout before it is folded.
        const bool overflows = transcriptOverflows();
        foldLayout();
        // More than three lines at the bubble's width: offer to unfold.
        if (overflows) {
            auto* toggle = Gtk::make_managed<Gtk::Button>(c_.l10n.burstShowMore());
            toggle->set_name("audio-burst-expand");
            toggle->set_relief(Gtk::RELIEF_NONE);
            toggle->set_halign(Gtk::ALIGN_START);
            // Capturing `this` and the button is sound because the button is a child of this view.
            // `expanded_` starts false, matching the folded text and the "show more" label.
            toggle->signal_clicked().connect([this, toggle]() {
                expanded_ = !expanded_;
                fold(!expanded_);
                toggle->set_label(expanded_ ? c_.l10n.burstShowLess() : c_.l10n.burstShowMore());
            });
            pack_start(*toggle, false, false);
        }
    }
    // Unfolding has no step of its own: it relies on set() to lay the text out again without the
    // limits. The resize request is needed because foldLayout() changes the layout behind the
    // widget's back.
    void fold(bool folded) {
        transcript_->set(*block_.transcript, {}, transcriptStyle_);
        if (folded) foldLayout();
        transcript_->queue_resize();
    }
    // A negative height counts lines per paragraph instead of Pango units, and Pango heeds it only
    // together with an ellipsize mode, so the two calls belong together.
    void foldLayout() {
        transcript_->layout()->set_ellipsize(Pango::ELLIPSIZE_END);
        transcript_->layout()->set_height(-3);
    }
    // The unfolded text's lines at the bubble's width, on the text's own
    // layout (its font, wrapped by word and character): no widget's style
    // is computed for it.
    bool transcriptOverflows() const {
        int width = c_.bubbleWidth;
        if (width <= 0) return false;
        Glib::RefPtr<Pango::Layout> layout = transcript_->layout();
        // Pango measures in its own units, so pixels are multiplied by PANGO_SCALE. Exactly three
        // lines still fit and get no button.
        layout->set_width(width * PANGO_SCALE);
        return layout->get_line_count() > 3;
    }

    // Copies, because folding and update() read the transcript, the bubble width and the localized
    // words long after the constructor's arguments may be gone.
    models::AudioBurstBlock block_;
    ThreadContext c_;
    std::string duration_;
    int metaWidth_ = 0;
    Gtk::Button* play_ = nullptr;
    PlayIcon* playIcon_ = nullptr;
    BurstMeter* meter_ = nullptr;
    ui::RichText* meta_ = nullptr;
    ui::RichTextStyle metaStyle_;
    ui::RichText* transcript_ = nullptr;
    ui::RichTextStyle transcriptStyle_;
    bool expanded_ = false;
};

Gtk::Widget* makeAudioBurstView(const models::AudioBurstBlock& block, const ThreadContext& c,
                                const BlockArgs& args) {
    return Gtk::make_managed<AudioBurstView>(block, c, args);
}

namespace {

// The user's own avatar: the initial of the name on its identity colour.
class InitialAvatar : public Gtk::DrawingArea {
public:
    InitialAvatar(std::string name, const theme::VelmarinTokens& t)
        : name_(std::move(name)), tokens_(t) {
        set_name("audio-burst-avatar");
        set_size_request(28, 28);
    }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        Gdk::Cairo::set_source_rgba(cr, rgba(theme::entityGround(tokens_, name_)));
        cr->arc(14, 14, 14, 0, 2 * M_PI);
        cr->fill();
        // An empty name or one that starts with broken UTF-8 yields one of the two error values
        // tested below, and the disc is then drawn without a letter.
        gunichar first =
            g_utf8_get_char_validated(name_.c_str(), static_cast<gssize>(name_.size()));
        // Zeroed because g_unichar_to_utf8 writes up to 6 bytes and no terminator, while the
        // layout reads a C string.
        char buf[8] = {};
        if (first != static_cast<gunichar>(-1) && first != static_cast<gunichar>(-2))
            g_unichar_to_utf8(g_unichar_toupper(first), buf);
        auto layout = create_pango_layout(buf);
        Pango::FontDescription font("Sans Bold 11");
        layout->set_font_description(font);
        int w = 0, h = 0;
        layout->get_pixel_size(w, h);
        Gdk::Cairo::set_source_rgba(cr, rgba(theme::entityMark(tokens_, name_)));
        cr->move_to(14 - w / 2.0, 14 - h / 2.0);
        layout->show_in_cairo_context(cr);
        return true;
    }

private:
    std::string name_;
    theme::VelmarinTokens tokens_;
};

}  // namespace

// The queue must not be null, since it is used here and in refresh() without a check. An empty
// `play` is allowed and leaves the button disabled.
BurstProgress::BurstProgress(std::string messageId, models::AudioBurstBlock block, bool own,
                             std::optional<std::string> ownName,
                             std::function<void(const models::AudioBurstBlock&)> play,
                             ThreadContext context, std::shared_ptr<PttPlaybackQueue> queue)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      messageId_(std::move(messageId)),
      block_(std::move(block)),
      own_(own),
      ownName_(std::move(ownName)),
      play_(std::move(play)),
      context_(std::move(context)),
      queue_(std::move(queue)) {
    set_name("audio-burst-progress");
    BlockArgs args;
    args.onPlayBurst = play_;
    // Only the user's own burst with a known name gets an avatar; the view then narrows its meter
    // by 38 to make room.
    if (own_ && ownName_ && !ownName_->empty())
        args.burstAvatar = Gtk::make_managed<InitialAvatar>(*ownName_, context_.tokens);
    view_ = makeAudioBurstView(block_, context_, args);
    pack_start(*view_, false, false);
    nowPlaying_ = queue_->nowPlaying().listen([this](const audio::QueuedBurstRef&) { refresh(); });
    // Shows the present state at once, for instance when this row is built while its burst is
    // already playing.
    refresh();
}

BurstProgress::~BurstProgress() {
    // Both callbacks hold `this`, so they are cancelled before the members go away.
    nowPlaying_.cancel();
    ticker_.cancel();
}

void BurstProgress::refresh() {
    const auto& now = queue_->current();
    bool current = now && now->messageId == messageId_;
    bool playing = current && !queue_->isPaused();
    std::optional<double> progress;
    std::optional<std::string> elapsed;
    if (current) {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        int64_t player = duration_cast<milliseconds>(queue_->length()).count();
        // The player's length is preferred, and the block's duration stands in while the player
        // reports less than 1 ms. With a length of 0, a block of 8000 ms and a position of 2000
        // ms, progress is 0.25. If neither is positive, progress stays empty and there is no
        // division by zero.
        int64_t duration = player >= 1 ? player : block_.durationMs;
        int64_t position = duration_cast<milliseconds>(queue_->position()).count();
        if (duration >= 1)
            progress =
                std::clamp(static_cast<double>(position) / static_cast<double>(duration), 0.0, 1.0);
        elapsed = formatBurstClock(position);
    }
    // The cast holds because view_ is set once, in the constructor, from makeAudioBurstView.
    static_cast<AudioBurstView*>(view_)->update(playing, progress, elapsed);
    // The ticker runs as long as this message is current, paused or not. As each tick calls
    // refresh() again, the isActive() test keeps it from starting another one. Once another burst
    // or none is current, the next refresh() stops it.
    if (current && !ticker_.isActive()) {
        ticker_ = context_.clock->startPeriodic(kTick, [this]() { refresh(); });
    } else if (!current) {
        ticker_.cancel();
    }
}

}  // namespace velmarin::chat

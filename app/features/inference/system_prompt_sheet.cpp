/*
 * Builds the sheet for a session's system prompt out of GTK widgets and hands it to the host,
 * whose future it returns. The current prompt is read once to fill the text field; afterwards the
 * field's buffer holds the edit, and nothing reaches the session until a button is clicked. Both
 * buttons look up the session's notifier, set or remove the prompt there and then close the sheet.
 * The hint lies over the field and is shown by the buffer's change signal while the field is
 * empty.
 */
#include "app/features/inference/system_prompt_sheet.h"

#include "toolkit/ui/style.h"
#include "toolkit/ui/widget_style.h"

namespace velmarin::inference {

namespace {

// Text made of nothing but whitespace gives an empty string, which "Save" takes as removing the
// prompt.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

}  // namespace

// The click handlers keep a reference to `host`, so it must outlive the sheet. `texts` is used
// only while the widgets are built.
async::Future<std::optional<std::string>> showSystemPromptSheet(
    ui::ViewHost& host, std::shared_ptr<state::ProviderContainer> providers,
    InferenceSessionKey key, const l10n::AppLocalizations& texts) {
    const InferenceSession session = providers->read(inferenceSessionProvider(key));

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    content->set_margin_bottom(16);
    auto* title =
        ui::makeLabel(texts.inferenceSystemPrompt(), ui::TextStyle::title, "system-prompt-title");
    title->set_xalign(0);
    ui::styleOnly(*title, "* { font-size: 16px; font-weight: 600; }");
    content->pack_start(*title, false, false);

    auto* frame = Gtk::make_managed<Gtk::Frame>();
    frame->set_shadow_type(Gtk::SHADOW_IN);
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    auto* field = Gtk::make_managed<Gtk::TextView>();
    field->set_name("system-prompt-field");
    field->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    field->set_input_hints(Gtk::INPUT_HINT_UPPERCASE_SENTENCES);
    field->set_border_width(8);
    // At least three lines high.
    field->set_size_request(-1, 3 * 22 + 16);
    field->get_buffer()->set_text(session.systemPrompt.value_or(""));
    overlay->add(*field);
    auto* hint =
        ui::makeLabel(texts.inferencePromptHint(), ui::TextStyle::bodyMuted, "system-prompt-hint");
    hint->set_halign(Gtk::ALIGN_START);
    hint->set_valign(Gtk::ALIGN_START);
    hint->set_margin_start(10);
    hint->set_margin_top(8);
    overlay->add_overlay(*hint);
    // Clicks on the hint go through to the text field beneath it; otherwise the overlaid label
    // could take them.
    overlay->set_overlay_pass_through(*hint, true);
    frame->add(*overlay);
    content->pack_start(*frame, true, true);
    // Counts the buffer's characters untrimmed, so a single space already hides the hint.
    auto showHint = [hint, field] { hint->set_visible(field->get_buffer()->size() == 0); };
    field->get_buffer()->signal_changed().connect(showHint);

    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* clear =
        ui::makeButton(texts.inferencePromptClear(), ui::ButtonStyle::text, "system-prompt-clear");
    auto* save =
        ui::makeButton(texts.inferencePromptSave(), ui::ButtonStyle::filled, "system-prompt-save");
    // pack_end fills from the right: "Save" takes the outer edge and "Clear" stands to its left.
    row->pack_end(*save, false, false);
    row->pack_end(*clear, false, false);
    content->pack_start(*row, false, false);

    // Looked up at each click instead of being kept, while the captured `providers` pointer keeps
    // the container alive.
    auto notifierOf = [providers, key] {
        return providers->read(inferenceSessionProvider(key).notifier());
    };
    // Closes without passing a text, whereas "Save" passes its trimmed text even when that is
    // empty.
    clear->signal_clicked().connect([&host, field, notifierOf] {
        field->get_buffer()->set_text("");
        notifierOf()->setSystemPrompt(std::nullopt);
        host.closeSheet();
    });
    save->signal_clicked().connect([&host, field, notifierOf] {
        const std::string text = trimmed(field->get_buffer()->get_text());
        notifierOf()->setSystemPrompt(text.empty() ? std::nullopt
                                                   : std::optional<std::string>(text));
        host.closeSheet(text);
    });
    // show_all also reveals the hint, so showHint has to run after it to hide the hint over an
    // existing prompt; the text was set before the signal was connected. no_show_all then keeps a
    // later show_all from bringing the hint back.
    content->show_all();
    showHint();
    hint->set_no_show_all(true);
    return host.showBottomSheet(*content, "system-prompt-sheet", ui::SheetHeight{0.45, 0.3, 0.9});
}

}  // namespace velmarin::inference

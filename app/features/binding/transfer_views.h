// The small views the device-join and root-transfer screens share.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features::transferviews {

// A wrapped, start-aligned label.
Gtk::Label* wrapped(const std::string& text, ui::TextStyle style, const std::string& name = {});
// A spinner above its centred text (named `name`).
Gtk::Box* progress(const std::string& text, const std::string& name);
// An icon above its centred message (named `name`).
Gtk::Box* outcome(const char* iconName, const std::string& text, const std::string& name);
// The key arrived but pairing did not finish: a key icon, the text, the
// state's message and the button that connects with the account. Named
// "<prefix>-key-arrived" and "<prefix>-connect-with-account".
Gtk::Box* keyArrived(const std::string& text, const std::optional<std::string>& message,
                     const std::string& connectLabel, const std::string& prefix,
                     std::function<void()> connect);
// A text field without spelling help or suggestions.
void plainField(Gtk::Entry& entry, const std::string& name);
// A key to type on another device: 16-point monospace in a bordered box,
// centred, and kept out of text selection.
Gtk::Widget* responseKeyBox(const std::string& key, const std::string& name);

}  // namespace velmarin::features::transferviews

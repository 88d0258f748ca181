#pragma once

#include "app/services/app_clipboard.h"

namespace velmarin::features {

// The system clipboard (plain text) of the display, for AppClipboard.
class GtkClipboardPlatform : public services::ClipboardPlatform {
public:
    async::Future<void> setText(std::string text) override;
    async::Future<std::optional<std::string>> getText() override;
};

// Installs the GTK clipboard and the snack-bar confirmation for the
// process's AppClipboard, and clears a sensitive copy still on the clipboard
// when the application shuts down (before GTK hands the clipboard to a
// clipboard manager).
void installClipboard();

}  // namespace velmarin::features

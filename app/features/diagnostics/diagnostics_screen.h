// The connection check screen: a thin GTK view over DiagnosticsModel.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/diagnostics/diagnostics_model.h"

namespace velmarin::features {

struct DiagnosticsScreenHooks {
    UrlLauncher launcher;  // the status page; none: cannot open
    std::function<services::ClipboardContext()> clipboard;
    std::function<void(const std::string&)> message;  // a short notice (snack bar)
};

class DiagnosticsScreen : public Gtk::Box {
public:
    DiagnosticsScreen(state::ProviderContainer& providers, std::optional<std::string> routeHost,
                      DiagnosticsScreenHooks hooks);
    ~DiagnosticsScreen() override;

    DiagnosticsModel& model() { return *model_; }

private:
    void refresh();

    std::shared_ptr<DiagnosticsModel> model_;
    DiagnosticsScreenHooks hooks_;
    Gtk::Entry host_;
    Gtk::Button* run_ = nullptr;
    Gtk::Spinner progress_;
    Gtk::Label error_;
    Gtk::Box result_;
};

}  // namespace velmarin::features

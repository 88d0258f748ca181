// A view's rebuild on the next idle, once however often it is asked for:
// changes may arrive inside a click on the view itself, which must not
// destroy the button still handling it. Dropped with its owner.
#pragma once

#include <glibmm/main.h>

#include <functional>
#include <memory>
#include <utility>

namespace velmarin::settings {

class IdleRebuild {
public:
    explicit IdleRebuild(std::function<void()> rebuild)
        : state_(std::make_shared<State>(State{std::move(rebuild), false})) {}

    void schedule() {
        if (state_->pending) return;
        state_->pending = true;
        std::weak_ptr<State> weak = state_;
        Glib::signal_idle().connect_once([weak] {
            auto state = weak.lock();
            if (!state) return;
            state->pending = false;
            state->rebuild();
        });
    }

private:
    struct State {
        std::function<void()> rebuild;
        bool pending;
    };
    std::shared_ptr<State> state_;
};

}  // namespace velmarin::settings

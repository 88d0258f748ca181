// A value whose listeners hear every change (and only changes).
#pragma once

#include <utility>

#include "toolkit/state/change_notifier.h"

namespace velmarin::shells {

template <class T>
class Observable : public state::ChangeNotifier {
public:
    explicit Observable(T initial) : value_(std::move(initial)) {}
    const T& value() const { return value_; }
    void set(T next) {
        if (next == value_) return;
        value_ = std::move(next);
        notifyListeners();
    }

private:
    T value_;
};

}  // namespace velmarin::shells

#pragma once

#include <concepts>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace velmarin::state {

// The state of an asynchronous entry: loading (also while reloading after an
// earlier result, which it keeps), data, or an error with or without the
// earlier value. "No value" means loading for the first time or failed
// without an earlier value.
template <class T>
class AsyncValue {
public:
    using value_type = T;

    static AsyncValue loading() {
        AsyncValue v;
        v.loading_ = true;
        return v;
    }
    static AsyncValue data(T value) {
        AsyncValue v;
        v.value_ = std::move(value);
        return v;
    }
    static AsyncValue error(std::exception_ptr error, std::optional<T> previous = std::nullopt) {
        AsyncValue v;
        v.error_ = std::move(error);
        v.value_ = std::move(previous);
        return v;
    }

    // Loading again, keeping what this value had.
    AsyncValue reloading() const {
        AsyncValue v = *this;
        v.loading_ = true;
        return v;
    }

    bool isLoading() const { return loading_; }
    bool hasValue() const { return value_.has_value(); }
    bool hasError() const { return error_ != nullptr; }
    // An error that arrived after the latest load started (not a kept one).
    bool isError() const { return !loading_ && error_ != nullptr; }
    bool isData() const { return !loading_ && error_ == nullptr && value_.has_value(); }

    const T* valueOrNull() const { return value_ ? &*value_ : nullptr; }
    std::exception_ptr error() const { return error_; }

    // The value; rethrows the error, or fails, when there is none.
    const T& value() const {
        if (value_) return *value_;
        if (error_) std::rethrow_exception(error_);
        throw std::logic_error("the value is still loading");
    }

    // Loading first, then an error, then data.
    template <class OnData, class OnError, class OnLoading>
    auto when(OnData&& onData, OnError&& onError, OnLoading&& onLoading) const {
        if (loading_) return onLoading();
        if (error_) return onError(error_);
        return onData(*value_);
    }

    friend bool operator==(const AsyncValue& a,
                           const AsyncValue& b) requires std::equality_comparable<T> {
        return a.loading_ == b.loading_ && a.error_ == b.error_ && a.value_ == b.value_;
    }

private:
    AsyncValue() = default;

    bool loading_ = false;
    std::optional<T> value_;
    std::exception_ptr error_;
};

}  // namespace velmarin::state

/*
 * Carries success or failure through return values: a function returns a plain value or an Err,
 * and the implicit constructors turn either into a Result or Status. Callers test it before they
 * read the value or the error.
 */
#pragma once

// Small value-or-error results for the MLS modules: every failure is a value,
// nothing here throws across a module boundary.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velmarin::mls::service {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// The view borrows the characters, so the string behind it must outlive it.
inline ByteView as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string to_string(ByteView b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;

// Either a value or an error, never both.
template <class T, class E>
class Result {
public:
    // Choosing the alternative by index keeps value and error apart even when T and E are the same
    // type.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class F>
    Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    // Reading the side that is not held makes std::get throw std::bad_variant_access, so check
    // ok() first.
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const E& error() const { return std::get<1>(v_); }
    E& error() { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

// Success or an error.
template <class E>
class Status {
public:
    Status() = default;
    template <class F>
    Status(Err<F> e) : e_(E(std::move(e.error))) {}

    static Status success() { return Status(); }
    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Valid only after a failure: on success the optional is empty and dereferencing it is
    // undefined.
    const E& error() const { return *e_; }

private:
    std::optional<E> e_;
};

}  // namespace velmarin::mls::service

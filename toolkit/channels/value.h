#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace velmarin::channels {

struct Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;
using Bytes = std::vector<uint8_t>;

// The value a channel carries: null, bool, int64, double, string, bytes, list
// or map with string keys.
struct Value {
    using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, Bytes,
                                 ValueList, ValueMap>;
    Storage data;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data(b) {}
    Value(int v) : data(int64_t{v}) {}
    Value(int64_t v) : data(v) {}
    Value(double v) : data(v) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(std::string s) : data(std::move(s)) {}
    Value(Bytes b) : data(std::move(b)) {}
    Value(ValueList l) : data(std::move(l)) {}
    Value(ValueMap m) : data(std::move(m)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(data); }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(data);
    }
    // The held value, or null when the value holds another kind.
    template <class T>
    const T* get() const {
        return std::get_if<T>(&data);
    }
    // A map entry, or null when this is not a map or has no such key.
    const Value* find(const std::string& key) const;

    friend bool operator==(const Value&, const Value&) = default;
};

}  // namespace velmarin::channels

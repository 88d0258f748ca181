#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fast_reader.h"
#include "json_core/json.h"

namespace velmarin::json::detail {

// Builds a JSON tree from nlohmann's SAX events, enforcing the depth limit
// and the duplicate-key rule; returning false stops the parse. Works for
// ordered_json (insertion order) and json (sorted map).
template <typename BasicJson>
class Builder {
public:
    using number_integer_t = typename BasicJson::number_integer_t;
    using number_unsigned_t = typename BasicJson::number_unsigned_t;
    using number_float_t = typename BasicJson::number_float_t;
    using string_t = typename BasicJson::string_t;
    using binary_t = typename BasicJson::binary_t;

    Builder(size_t maxDepth, DuplicateKeys duplicates)
        : maxDepth_(maxDepth), duplicates_(duplicates) {}

    bool null() { return put(BasicJson(nullptr)) != nullptr; }
    bool boolean(bool v) { return put(BasicJson(v)) != nullptr; }
    bool number_integer(number_integer_t v) { return put(BasicJson(v)) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return put(BasicJson(v)) != nullptr; }
    bool number_float(number_float_t v, const string_t&) { return put(BasicJson(v)) != nullptr; }
    bool string(string_t& v) { return put(BasicJson(std::move(v))) != nullptr; }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(BasicJson::object()); }
    bool start_array(std::size_t) { return open(BasicJson::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        Frame& frame = frames_.back();
        auto& members = frame.container->template get_ref<typename BasicJson::object_t&>();
        if constexpr (kOrdered) {
            // ordered_map is a vector of pairs with a linear search; append
            // through the vector and keep our own index for large objects.
            auto& storage = static_cast<OrderedStorage&>(members);
            const size_t existing = findOrdered(frame, storage, name);
            if (existing != kNone) return repeat(frame, storage[existing].second, name);
            storage.emplace_back(name, BasicJson());
            if (!frame.index.empty()) {
                frame.index.emplace(name, storage.size() - 1);
            } else if (storage.size() > kIndexThreshold) {
                for (size_t i = 0; i < storage.size(); ++i)
                    frame.index.emplace(storage[i].first, i);
            }
            frame.pending = &storage.back().second;
        } else {
            auto it = members.find(name);
            if (it != members.end()) return repeat(frame, it->second, name);
            frame.pending = &members.emplace(name, BasicJson()).first->second;
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) {
        // Keep the first error: a refusal of ours is reported as such.
        if (!error_) error_ = "invalid JSON at byte " + std::to_string(position) + ": " + e.what();
        return false;
    }

    const std::optional<std::string>& error() const { return error_; }
    BasicJson take() { return std::move(root_); }

private:
    static constexpr bool kOrdered = std::is_same_v<BasicJson, nlohmann::ordered_json>;
    using OrderedStorage = std::vector<std::pair<const std::string, BasicJson>>;
    static constexpr size_t kNone = static_cast<size_t>(-1);
    // Objects with more members than this get a hash index of their names.
    static constexpr size_t kIndexThreshold = 16;

    struct Frame {
        BasicJson* container;
        BasicJson* pending = nullptr;  // the member slot the last key opened
        std::unordered_map<std::string, size_t> index = {};
    };

    size_t findOrdered(const Frame& frame, const OrderedStorage& storage,
                       const std::string& name) const {
        if (!frame.index.empty()) {
            auto it = frame.index.find(name);
            return it == frame.index.end() ? kNone : it->second;
        }
        for (size_t i = 0; i < storage.size(); ++i) {
            if (storage[i].first == name) return i;
        }
        return kNone;
    }

    // A name seen before in this object: refused, or its slot reused so the
    // last value wins (an ordered object keeps the first position).
    bool repeat(Frame& frame, BasicJson& slot, const std::string& name) {
        if (duplicates_ == DuplicateKeys::Refuse) return fail("duplicate key \"" + name + "\"");
        slot = BasicJson();
        frame.pending = &slot;
        return true;
    }

    bool open(BasicJson container) {
        if (frames_.size() + 1 > maxDepth_) {
            return fail("nesting deeper than " + std::to_string(maxDepth_));
        }
        BasicJson* placed = put(std::move(container));
        if (placed == nullptr) return false;
        frames_.push_back(Frame{placed});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    bool fail(std::string message) {
        if (!error_) error_ = std::move(message);
        return false;
    }

    // Places a value where the parse is: the root, the next array element or
    // the member slot the last key opened. Only the innermost container ever
    // grows, so pointers to its ancestors stay valid.
    BasicJson* put(BasicJson v) {
        if (frames_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Frame& frame = frames_.back();
        if (frame.container->is_array()) {
            auto& elements = frame.container->template get_ref<typename BasicJson::array_t&>();
            elements.push_back(std::move(v));
            return &elements.back();
        }
        *frame.pending = std::move(v);
        return frame.pending;
    }

    size_t maxDepth_;
    DuplicateKeys duplicates_;
    BasicJson root_;
    std::vector<Frame> frames_;
    std::optional<std::string> error_;
};

template <typename BasicJson>
std::optional<BasicJson> saxParse(std::string_view text, size_t maxDepth, DuplicateKeys duplicates,
                                  std::string& error);

// Runs the strict parse of `text` into `BasicJson`. Refuses a NUL byte up
// front (nlohmann's lexer takes it for the end of input, which would let
// "[1]\0junk" through; valid JSON never holds one) and a leading byte-order
// mark (which nlohmann would skip; wire text has none). The fast reader
// goes first; what it does not take goes to nlohmann's parser.
template <typename BasicJson>
std::optional<BasicJson> strictParse(std::string_view text, size_t maxDepth,
                                     DuplicateKeys duplicates, std::string& error) {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        error = "invalid JSON at byte " + std::to_string(nul) + ": NUL byte";
        return std::nullopt;
    }
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF) {
        error = "invalid JSON: byte-order mark";
        return std::nullopt;
    }
    {
        Builder<BasicJson> fast(maxDepth, duplicates);
        if (fastRead(text, fast)) return fast.take();
    }
    // Refused, or read differently by the fast reader: nlohmann decides and
    // words the error.
    return saxParse<BasicJson>(text, maxDepth, duplicates, error);
}

// nlohmann's parser with our builder; `text` has passed strictParse's checks.
template <typename BasicJson>
std::optional<BasicJson> saxParse(std::string_view text, size_t maxDepth, DuplicateKeys duplicates,
                                  std::string& error) {
    Builder<BasicJson> builder(maxDepth, duplicates);
    bool ok = false;
    try {
        ok = BasicJson::sax_parse(text.begin(), text.end(), &builder,
                                  nlohmann::json::input_format_t::json, /*strict=*/true,
                                  /*ignore_comments=*/false);
    } catch (const std::exception& e) {
        error = std::string("invalid JSON: ") + e.what();
        return std::nullopt;
    }
    if (!ok) {
        error = builder.error().value_or("invalid JSON");
        return std::nullopt;
    }
    return builder.take();
}

}  // namespace velmarin::json::detail

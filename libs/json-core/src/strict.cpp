#include "json_core/strict.h"

#include <set>
#include <utility>
#include <vector>

namespace velmarin::json {
namespace {

// Builds the value from parser events, so that repeated names and the depth
// can be seen before the tree collapses them.
class StrictBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit StrictBuilder(const StrictOptions& options) : options_(options) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t&) { return fail("binary value"); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& k) {
        Frame& f = stack_.back();
        if (!f.names.insert(k).second && options_.duplicates == Duplicates::Refuse) {
            return fail("repeated member name");
        }
        f.key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return fail("syntax");
    }

    std::optional<Json> take() {
        if (!error_.empty() || !done_) {
            return std::nullopt;
        }
        return std::move(root_);
    }
    const std::string& error() const { return error_; }

private:
    struct Frame {
        Json value;
        std::string key;
        std::set<std::string> names;
    };

    bool fail(const char* why) {
        if (error_.empty()) {
            error_ = why;
        }
        return false;
    }

    bool put(Json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            done_ = true;
            return true;
        }
        Frame& f = stack_.back();
        if (f.value.is_array()) {
            f.value.push_back(std::move(v));
        } else {
            f.value[f.key] = std::move(v);
        }
        return true;
    }

    bool open(Json v) {
        if (stack_.size() + 1 > options_.maxDepth) {
            return fail("nested too deep");
        }
        stack_.push_back(Frame{std::move(v), {}, {}});
        return true;
    }

    bool close() {
        Json v = std::move(stack_.back().value);
        stack_.pop_back();
        return put(std::move(v));
    }

    const StrictOptions& options_;
    std::vector<Frame> stack_;
    Json root_;
    bool done_ = false;
    std::string error_;
};

}  // namespace

std::optional<Json> parseStrict(std::string_view text, const StrictOptions& options,
                                std::string* error) {
    // nlohmann would skip a leading byte-order mark; wire text has none.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF) {
        if (error) {
            *error = "byte-order mark";
        }
        return std::nullopt;
    }
    StrictBuilder builder(options);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true,
                             false);
    } catch (const std::exception&) {
        ok = false;
    }
    std::optional<Json> out;
    if (ok) {
        out = builder.take();
    }
    if (!out && error) {
        *error = builder.error().empty() ? "syntax" : builder.error();
    }
    return out;
}

}  // namespace velmarin::json

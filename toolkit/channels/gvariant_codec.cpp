/*
 * Translates channel values into GVariant trees and back, one recursive function for each
 * direction. Writing dispatches on the kind a Value holds and boxes each list item and map value
 * in a variant "v". Reading compares the GVariant's type with one case after another, narrow types
 * before general containers, and unboxes every "v", so the boxes leave no trace in the result.
 * References follow one scheme: toGVariant hands out floating ones, while fromGVariant only
 * borrows its argument and releases each child it fetches.
 */
#include "toolkit/channels/gvariant_codec.h"

namespace velmarin::channels {

namespace {

// Each overload returns a floating reference. A builder takes ownership of a floating child when
// it is added through "v", so the container overloads release nothing themselves.
struct ToGVariant {
    GVariant* operator()(std::monostate) const { return g_variant_new_tuple(nullptr, 0); }
    GVariant* operator()(bool b) const { return g_variant_new_boolean(b); }
    GVariant* operator()(int64_t v) const { return g_variant_new_int64(v); }
    GVariant* operator()(double v) const { return g_variant_new_double(v); }
    GVariant* operator()(const std::string& s) const {
        // GVariant strings must be UTF-8; invalid bytes become U+FFFD.
        if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
            // The check is given an explicit length, so an embedded NUL counts as invalid. A
            // string that gets here therefore has none, and c_str() cannot cut it short.
            return g_variant_new_string(s.c_str());
        }
        gchar* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
        // GVariant copies the text, so the repaired buffer is freed right after.
        GVariant* v = g_variant_new_string(valid);
        g_free(valid);
        return v;
    }
    GVariant* operator()(const Bytes& b) const {
        return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, b.data(), b.size(), 1);
    }
    GVariant* operator()(const ValueList& l) const {
        GVariantBuilder builder;
        // Naming the full type lets an empty list still end as a valid "av"; an empty array has no
        // child to infer its element type from.
        g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
        for (const Value& item : l)
            g_variant_builder_add(&builder, "v", toGVariant(item));
        return g_variant_builder_end(&builder);
    }
    GVariant* operator()(const ValueMap& m) const {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        for (const auto& [k, v] : m) {
            g_variant_builder_add(&builder, "{sv}", k.c_str(), toGVariant(v));
        }
        return g_variant_builder_end(&builder);
    }
};

}  // namespace

GVariant* toGVariant(const Value& value) {
    return std::visit(ToGVariant{}, value.data);
}

Value fromGVariant(GVariant* v) {
    if (v == nullptr) return {};
    const GVariantType* type = g_variant_get_type(v);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UNIT)) return {};
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN))
        return Value(g_variant_get_boolean(v) != 0);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BYTE))
        return Value(int64_t{g_variant_get_byte(v)});
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT16))
        return Value(int64_t{g_variant_get_int16(v)});
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT16))
        return Value(int64_t{g_variant_get_uint16(v)});
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32))
        return Value(int64_t{g_variant_get_int32(v)});
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT32))
        return Value(int64_t{g_variant_get_uint32(v)});
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT64))
        return Value(int64_t{g_variant_get_int64(v)});
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT64)) {
        return Value(static_cast<int64_t>(g_variant_get_uint64(v)));
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE_DOUBLE)) return Value(g_variant_get_double(v));
    // All three types hold text that g_variant_get_string can read.
    if (g_variant_type_is_subtype_of(type, G_VARIANT_TYPE_STRING) ||
        g_variant_type_equal(type, G_VARIANT_TYPE_OBJECT_PATH) ||
        g_variant_type_equal(type, G_VARIANT_TYPE_SIGNATURE)) {
        return Value(std::string(g_variant_get_string(v, nullptr)));
    }
    // Must come before the general container case, which would turn "ay" into a list of integers.
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BYTESTRING)) {
        gsize n = 0;
        const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(v, &n, 1));
        return Value(Bytes(data, data + n));
    }
    if (g_variant_type_is_variant(type)) {
        GVariant* inner = g_variant_get_variant(v);
        Value out = fromGVariant(inner);
        g_variant_unref(inner);
        return out;
    }
    if (g_variant_type_is_maybe(type)) {
        GVariant* inner = g_variant_get_maybe(v);
        // An empty maybe becomes null, and a filled one becomes its content with no wrapper.
        if (inner == nullptr) return {};
        Value out = fromGVariant(inner);
        g_variant_unref(inner);
        return out;
    }
    // Only string keys make a map. Other dictionaries fall through to the list case, where each
    // entry is itself a container: a{us} holding 1 and "x" reads as [[1, "x"]].
    if (g_variant_type_is_array(type) &&
        g_variant_type_is_dict_entry(g_variant_type_element(type)) &&
        g_variant_type_equal(g_variant_type_key(g_variant_type_element(type)),
                             G_VARIANT_TYPE_STRING)) {
        ValueMap map;
        GVariantIter iter;
        g_variant_iter_init(&iter, v);
        GVariant* entry;
        while ((entry = g_variant_iter_next_value(&iter)) != nullptr) {
            GVariant* key = g_variant_get_child_value(entry, 0);
            GVariant* val = g_variant_get_child_value(entry, 1);
            // GVariant does not forbid repeated keys; the last one wins. The key text is copied
            // into the map before its GVariant is released.
            map.insert_or_assign(g_variant_get_string(key, nullptr), fromGVariant(val));
            g_variant_unref(key);
            g_variant_unref(val);
            g_variant_unref(entry);
        }
        return Value(std::move(map));
    }
    if (g_variant_is_container(v)) {
        ValueList list;
        GVariantIter iter;
        g_variant_iter_init(&iter, v);
        GVariant* child;
        while ((child = g_variant_iter_next_value(&iter)) != nullptr) {
            list.push_back(fromGVariant(child));
            g_variant_unref(child);
        }
        return Value(std::move(list));
    }
    // Reached by basic types without a case above, such as the handle "h".
    return {};
}

}  // namespace velmarin::channels

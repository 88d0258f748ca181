#include "json_text.h"

#include <algorithm>

#include "crypto.h"
#include "error.h"

namespace velmarin::shell {

void writeJsonString(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case 0x08:
                out += "\\b";
                break;
            case 0x09:
                out += "\\t";
                break;
            case 0x0A:
                out += "\\n";
                break;
            case 0x0C:
                out += "\\f";
                break;
            case 0x0D:
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

namespace {

template <typename J>
void writeScalar(std::string& out, const J& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            out += "null";
            break;
        case nlohmann::json::value_t::boolean:
            out += v.template get<bool>() ? "true" : "false";
            break;
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(v.template get<uint64_t>());
            break;
        case nlohmann::json::value_t::number_integer:
            out += std::to_string(v.template get<int64_t>());
            break;
        case nlohmann::json::value_t::number_float:
            // Shortest text that reads back to the same double, keeping ".0"
            // on integral values so a float stays a float.
            out += v.dump();
            break;
        case nlohmann::json::value_t::string:
            writeJsonString(out, v.template get_ref<const std::string&>());
            break;
        default:
            throw InternalFault("unwritable JSON value");
    }
}

}  // namespace

void writeJson(std::string& out, const OJson& v, bool sortKeys) {
    if (v.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            writeJson(out, e, sortKeys);
        }
        out.push_back(']');
    } else if (v.is_object()) {
        std::vector<std::pair<const std::string*, const OJson*>> items;
        items.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) {
            items.emplace_back(&it.key(), &it.value());
        }
        if (sortKeys) {
            std::sort(items.begin(), items.end(),
                      [](const auto& a, const auto& b) { return *a.first < *b.first; });
        }
        out.push_back('{');
        bool first = true;
        for (const auto& [k, e] : items) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            writeJsonString(out, *k);
            out.push_back(':');
            writeJson(out, *e, sortKeys);
        }
        out.push_back('}');
    } else {
        writeScalar(out, v);
    }
}

void writeJson(std::string& out, const Json& v) {
    if (v.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            writeJson(out, e);
        }
        out.push_back(']');
    } else if (v.is_object()) {
        out.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            writeJsonString(out, it.key());
            out.push_back(':');
            writeJson(out, it.value());
        }
        out.push_back('}');
    } else {
        writeScalar(out, v);
    }
}

OJson toOrdered(const Json& v) {
    if (v.is_array()) {
        OJson a = OJson::array();
        for (const auto& e : v) {
            a.push_back(toOrdered(e));
        }
        return a;
    }
    if (v.is_object()) {
        OJson o = OJson::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            o[it.key()] = toOrdered(it.value());
        }
        return o;
    }
    switch (v.type()) {
        case Json::value_t::null:
            return OJson(nullptr);
        case Json::value_t::boolean:
            return OJson(v.get<bool>());
        case Json::value_t::number_unsigned:
            return OJson(v.get<uint64_t>());
        case Json::value_t::number_integer:
            return OJson(v.get<int64_t>());
        case Json::value_t::number_float:
            return OJson(v.get<double>());
        case Json::value_t::string:
            return OJson(v.get<std::string>());
        default:
            throw InternalFault("unconvertible JSON value");
    }
}

std::vector<const Json*> gatherFields(const Json& v, std::initializer_list<std::string_view> names,
                                      bool skipType, size_t offset, size_t minCount) {
    std::vector<const Json*> out(names.size(), nullptr);
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (skipType && it.key() == "type") {
                continue;
            }
            size_t i = 0;
            for (auto n : names) {
                if (n == it.key()) {
                    break;
                }
                ++i;
            }
            if (i == names.size()) {
                refuse("unknown field");
            }
            out[i] = &it.value();
        }
        return out;
    }
    if (v.is_array()) {
        if (v.size() < offset) {
            refuse("short array");
        }
        size_t count = v.size() - offset;
        if (count < minCount || count > names.size()) {
            refuse("wrong number of values");
        }
        for (size_t i = 0; i < count; ++i) {
            out[i] = &v[offset + i];
        }
        return out;
    }
    refuse("not an object or array");
}

const Json& required(const Json* v) {
    if (v == nullptr) {
        refuse("missing field");
    }
    return *v;
}

uint64_t readUnsigned(const Json& v, uint64_t max) {
    if (!v.is_number_unsigned()) {
        refuse("not an unsigned integer");
    }
    auto n = v.get<uint64_t>();
    if (n > max) {
        refuse("out of range");
    }
    return n;
}

int32_t readI32(const Json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<uint64_t>();
        if (n > INT32_MAX) {
            refuse("out of range");
        }
        return static_cast<int32_t>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<int64_t>();
        if (n < INT32_MIN || n > INT32_MAX) {
            refuse("out of range");
        }
        return static_cast<int32_t>(n);
    }
    refuse("not an integer");
}

std::string readString(const Json& v) {
    if (!v.is_string()) {
        refuse("not a string");
    }
    return v.get<std::string>();
}

bool readBool(const Json& v) {
    if (!v.is_boolean()) {
        refuse("not a bool");
    }
    return v.get<bool>();
}

Bytes readBytes(const Json& v) {
    if (!v.is_string()) {
        refuse("not a string");
    }
    auto b = crypto::base64Decode(v.get_ref<const std::string&>());
    if (!b) {
        refuse("invalid base64");
    }
    return std::move(*b);
}

void readKey32(const Json& v, uint8_t out[32]) {
    SecretBytes b(readBytes(v));
    if (b.v.size() != 32) {
        refuse("expected 32 bytes");
    }
    std::memcpy(out, b.v.data(), 32);
}

size_t readEnum(const Json& v, std::initializer_list<std::string_view> names) {
    const std::string* name = nullptr;
    if (v.is_string()) {
        name = &v.get_ref<const std::string&>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        name = &v.begin().key();
    } else {
        refuse("unknown variant");
    }
    size_t i = 0;
    for (auto n : names) {
        if (n == *name) {
            return i;
        }
        ++i;
    }
    refuse("unknown variant");
}

}  // namespace velmarin::shell

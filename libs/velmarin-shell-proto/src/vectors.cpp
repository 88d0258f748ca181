#include "vectors.h"

#include <string>

#include "json_core/strict.h"

namespace velmarin::shell::vectors {

std::string_view statusName(Kind kind) {
    switch (statusOf(kind)) {
        case 2:
            return "shell_handshake_failed";
        case 5:
            return "shell_record_rejected";
        case 3:
            return "shell_presence_required";
        case 4:
            return "shell_resume_expired";
        case 6:
            return "shell_message_malformed";
        case 7:
            return "shell_recording_unreadable";
        case 8:
            return "shell_rng_failed";
        default:
            return "shell_invalid_input";
    }
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

Bytes decodeHex(std::string_view text) {
    if (text.size() % 2 != 0) {
        fail(Kind::InvalidInput, "odd hex");
    }
    Bytes out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = hexDigit(text[i]);
        int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            fail(Kind::InvalidInput, "hex digit");
        }
        out.push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    return out;
}

std::string encodeHex(const uint8_t* p, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(kDigits[p[i] >> 4]);
        out.push_back(kDigits[p[i] & 15]);
    }
    return out;
}

bool jsonEqual(const Json& a, const Json& b) {
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
        case Json::value_t::array:
            if (a.size() != b.size()) {
                return false;
            }
            for (size_t i = 0; i < a.size(); ++i) {
                if (!jsonEqual(a[i], b[i])) {
                    return false;
                }
            }
            return true;
        case Json::value_t::object: {
            if (a.size() != b.size()) {
                return false;
            }
            // Both maps are sorted by name, so members pair up in order.
            auto ib = b.begin();
            for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
                if (ia.key() != ib.key() || !jsonEqual(ia.value(), ib.value())) {
                    return false;
                }
            }
            return true;
        }
        case Json::value_t::number_unsigned:
            return a.get<uint64_t>() == b.get<uint64_t>();
        case Json::value_t::number_integer:
            return a.get<int64_t>() == b.get<int64_t>();
        case Json::value_t::number_float:
            return a.get<double>() == b.get<double>();
        default:
            return a == b;
    }
}

std::vector<const Json*> recordFields(const Json& v, std::initializer_list<std::string_view> names,
                                      bool allowArray,
                                      std::initializer_list<std::string_view> optional) {
    std::vector<const Json*> out(names.size(), nullptr);
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            size_t i = 0;
            for (auto n : names) {
                if (n == it.key()) {
                    break;
                }
                ++i;
            }
            if (i == names.size()) {
                throw Shape{};
            }
            out[i] = &it.value();
        }
    } else if (allowArray && v.is_array() && v.size() == names.size()) {
        for (size_t i = 0; i < v.size(); ++i) {
            out[i] = &v[i];
        }
    } else {
        throw Shape{};
    }
    size_t i = 0;
    for (auto n : names) {
        bool isOptional = false;
        for (auto o : optional) {
            isOptional = isOptional || o == n;
        }
        if (out[i] == nullptr && !isOptional) {
            throw Shape{};
        }
        ++i;
    }
    return out;
}

const Json& shapeArray(const Json* v) {
    if (v == nullptr || !v->is_array()) {
        throw Shape{};
    }
    return *v;
}

std::string shapeString(const Json* v) {
    if (v == nullptr || !v->is_string()) {
        throw Shape{};
    }
    return v->get<std::string>();
}

namespace {

uint64_t runFamily(const Json& top) {
    // The first member found decides; "cases" is last since two other
    // families carry it too.
    if (top.is_object()) {
        if (top.contains("refusals")) {
            return runHandshake(top);
        }
        if (top.contains("window")) {
            return runRecord(top);
        }
        if (top.contains("unlock")) {
            return runPresence(top);
        }
        if (top.contains("schema")) {
            return runStructured(top);
        }
        if (top.contains("types")) {
            return runInner(top);
        }
        if (top.contains("cases")) {
            return runRecording(top);
        }
    }
    fail(Kind::InvalidInput, "unknown vector file");
}

}  // namespace

Result runVectorFile(const uint8_t* p, size_t n) {
    std::string_view text(reinterpret_cast<const char*>(p), n);
    auto top = json::parseStrict(text, {json::Duplicates::LastWins, 127});
    if (!top) {
        return ShellError{Kind::InvalidInput, "vector JSON"};
    }
    try {
        return runFamily(*top);
    } catch (const ShellError& e) {
        return e;
    }
}

}  // namespace velmarin::shell::vectors

// The inner-message and structured-body families.
#include <string>
#include <utility>
#include <vector>

#include "messages.h"
#include "structured.h"
#include "vectors.h"

namespace velmarin::shell::vectors {

namespace {

constexpr std::string_view kSchema = "velmarin.shell.structured.v1";

std::vector<Json> shapeValues(const Json* v) {
    const Json& a = shapeArray(v);
    return {a.begin(), a.end()};
}

// Message equality with JSON members compared by class and value.
bool sameMessage(const Message& a, const Message& b) {
    const auto* sa = std::get_if<msg::Structured>(&a);
    const auto* sb = std::get_if<msg::Structured>(&b);
    if (sa != nullptr && sb != nullptr) {
        return jsonEqual(sa->body, sb->body);
    }
    return a == b;
}

}  // namespace

uint64_t runStructured(const Json& top) {
    std::string schema;
    std::vector<Json> bodies;
    std::vector<Json> invalid;
    std::vector<Json> tolerated;
    try {
        auto f = recordFields(top, {"schema", "description", "bodies", "invalid", "tolerated"},
                              false, {"tolerated"});
        schema = shapeString(f[0]);
        shapeString(f[1]);
        bodies = shapeValues(f[2]);
        invalid = shapeValues(f[3]);
        if (f[4] != nullptr) {
            tolerated = shapeValues(f[4]);
        }
    } catch (const Shape&) {
        fail(Kind::InvalidInput, "vector shape");
    }
    if (schema != kSchema) {
        checkFailed("structured schema id");
    }
    for (const auto& b : bodies) {
        auto body = structured::readStructuredBody(b);
        if (!jsonEqual(structured::writeStructuredBody(body), b)) {
            checkFailed("structured round trip");
        }
    }
    for (const auto& b : invalid) {
        bool read = true;
        try {
            structured::readStructuredBody(b);
        } catch (const ShellError&) {
            read = false;
        }
        if (read) {
            checkFailed("invalid structured body decoded");
        }
    }
    for (const auto& b : tolerated) {
        try {
            structured::readStructuredBody(b);
        } catch (const ShellError&) {
            checkFailed("tolerated structured body refused");
        }
    }
    return bodies.size() + invalid.size() + tolerated.size();
}

uint64_t runInner(const Json& top) {
    std::vector<std::pair<uint64_t, std::string>> types;
    std::vector<std::pair<std::string, Message>> cases;
    std::vector<std::string> malformed;
    try {
        auto f = recordFields(top, {"description", "types", "cases", "malformed"}, false);
        shapeString(f[0]);
        for (const auto& row : shapeArray(f[1])) {
            if (!row.is_array() || row.size() != 2 || !row[0].is_number_unsigned() ||
                row[0].get<uint64_t>() > 255) {
                throw Shape{};
            }
            types.emplace_back(row[0].get<uint64_t>(), shapeString(&row[1]));
        }
        for (const auto& c : shapeArray(f[2])) {
            auto cf = recordFields(c, {"message", "bytes"}, true);
            if (!cf[0]->is_object()) {
                throw Shape{};
            }
            auto m = readMessageJson(*cf[0]);
            if (!m) {
                throw Shape{};
            }
            cases.emplace_back(shapeString(cf[1]), std::move(*m));
        }
        for (const auto& m : shapeArray(f[3])) {
            malformed.push_back(shapeString(&m));
        }
    } catch (const Shape&) {
        fail(Kind::InvalidInput, "vector shape");
    }

    if (types.size() != kMessageTypes) {
        checkFailed("type table");
    }
    for (uint8_t t = 1; t <= kMessageTypes; ++t) {
        if (types[t - 1].first != t || types[t - 1].second != typeName(t)) {
            checkFailed("type table");
        }
    }
    for (const auto& [hex, message] : cases) {
        Bytes frame = encodeFrame(message);
        if (encodeHex(frame) != hex) {
            checkFailed("inner encode");
        }
        Bytes bytes = decodeHex(hex);
        auto decoded = decodeFrames(bytes.data(), bytes.size());
        if (decoded.size() != 1 || !sameMessage(decoded[0], message)) {
            checkFailed("inner decode");
        }
    }
    for (const auto& hex : malformed) {
        Bytes bytes = decodeHex(hex);
        bool decoded = true;
        try {
            decodeFrames(bytes.data(), bytes.size());
        } catch (const ShellError&) {
            decoded = false;
        }
        if (decoded) {
            checkFailed("malformed message decoded");
        }
    }
    return cases.size() + malformed.size();
}

}  // namespace velmarin::shell::vectors

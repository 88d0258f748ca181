#include "canonical.h"

#include <algorithm>

namespace velmarin::mls {

Result<std::string, std::string> canonical_json(const Json& value) {
    // nlohmann's object keys are a std::map (byte order); without ASCII
    // escaping it escapes exactly the quotation mark, the backslash and the
    // control characters, the latter as \b \t \n \f \r or lower-case \u00xx.
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return Err{std::string(e.what())};
    }
}

Result<Bytes, std::string> canonical_delegation_bytes(const Json& record) {
    Json unsigned_record = Json::object();
    if (record.is_object()) {
        for (auto it = record.begin(); it != record.end(); ++it) {
            if (it.key() != "signature") unsigned_record[it.key()] = it.value();
        }
    }
    auto text = canonical_json(unsigned_record);
    if (!text) return Err{text.error()};
    Bytes out;
    out.reserve(std::max<size_t>(128, text->size()));
    out.assign(text->begin(), text->end());
    return out;
}

}  // namespace velmarin::mls

/*
 * Turns the raw answers of the location endpoint into a count or an exception. LocationApi calls
 * readLocationCount after a 200 and locationErrorFor after any other status. The first throws by
 * itself, while the second returns the exception for the caller to rethrow.
 */
#include "app/data/api/location_wire.h"

#include <optional>

#include "app/data/api/location_event.h"
#include "toolkit/json/value.h"

namespace velmarin::data {

using location::LocationRefusal;
using location::LocationRefusedException;
using location::LocationTransientException;

long long readLocationCount(const std::string& body, std::string_view key) {
    auto json = jsonkit::parse(body);
    if (!json || !json->is_object()) throw LocationTransientException("malformed response");
    const jsonkit::Value* v = jsonkit::find(*json, key);
    if (!v) return 0;
    if (!v->is_number()) throw LocationTransientException("malformed response");
    // Whole numbers are tried first because a double cannot represent each integer above 2^53. A
    // fractional 3.7 gives 3.
    if (auto whole = jsonkit::asInt(*v)) return *whole;
    auto cut = jsonkit::truncateToInt(v->get<double>());
    if (!cut) throw LocationTransientException("malformed response");
    return *cut;
}

std::exception_ptr locationErrorFor(int status, const std::string& body) {
    // Accepts both {"error": "not_owner"} and {"error": {"code": "not_owner"}}. An unreadable body
    // just leaves the code empty, since the status alone still yields an error.
    std::optional<std::string> code;
    if (auto json = jsonkit::parse(body); json && json->is_object()) {
        if (const jsonkit::Value* e = jsonkit::find(*json, "error")) {
            if (e->is_string()) {
                code = e->get<std::string>();
            } else if (e->is_object()) {
                if (const jsonkit::Value* c = jsonkit::find(*e, "code"); c && c->is_string())
                    code = c->get<std::string>();
            }
        }
    }
    if (status == 410)
        return std::make_exception_ptr(
            LocationRefusedException(LocationRefusal::enrollmentRevoked));
    // Only here does the code matter: a 403 without "not_owner", or without any code, counts as
    // disabled.
    if (status == 403)
        return std::make_exception_ptr(LocationRefusedException(
            code == "not_owner" ? LocationRefusal::notOwner : LocationRefusal::disabled));
    if (status == 404)
        return std::make_exception_ptr(LocationRefusedException(LocationRefusal::disabled));
    return std::make_exception_ptr(LocationTransientException("HTTP " + std::to_string(status)));
}

}  // namespace velmarin::data

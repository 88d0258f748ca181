// The location endpoint's answers, read without HTTP.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace velmarin::data {

// The count under `key` of a 200 body: a missing key gives 0, a fraction is
// cut. Throws LocationTransientException "malformed response" otherwise.
long long readLocationCount(const std::string& body, std::string_view key);
// The error a non-200 answer makes: a refusal for 410, 403 and 404, else a
// transient failure "HTTP <status>".
std::exception_ptr locationErrorFor(int status, const std::string& body);

}  // namespace velmarin::data

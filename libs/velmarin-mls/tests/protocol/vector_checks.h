#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velmarin::mls::vectors {

struct Tally {
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    std::string firstFailure;
};

// Checks every case of one vector file (a JSON array) and counts the results.
// The kind is recognised from the fields of the cases.
Tally checkFile(const nlohmann::json& cases);

}  // namespace velmarin::mls::vectors

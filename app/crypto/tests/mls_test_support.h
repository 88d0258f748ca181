// Helpers of the MLS session and look-up tests: a scripted answerer for the
// caches' fetch step, and hand-made key package bytes.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/crypto/mls_lookups.h"
#include "toolkit/async/future.h"

namespace velmarin::crypto::testing {

// Answers look-ups from a table by URL (404 when absent) and records every
// request in order.
struct ScriptedAnswers {
    std::map<std::string, LookupResponse> answers;
    std::vector<LookupRequest> requests;
    bool failing = false;  // every request fails as a transport error would

    LookupFetch fetch() {
        return [this](LookupRequest r) {
            requests.push_back(r);
            if (failing)
                return async::Future<LookupResponse>::failedWith(
                    std::runtime_error("connection reset"));
            auto it = answers.find(r.url);
            return async::Future<LookupResponse>::ready(
                it == answers.end() ? LookupResponse{404, ""} : it->second);
        };
    }
    std::shared_ptr<LookupClient> client() { return lookupClientOf(fetch()); }
    int count(const std::string& url) const {
        int n = 0;
        for (const auto& r : requests)
            n += r.url == url;
        return n;
    }
};

inline void appendU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void appendOpaque(std::vector<uint8_t>& out, const std::string& s) {
    if (s.size() < 64) {
        out.push_back(static_cast<uint8_t>(s.size()));
    } else {
        out.push_back(static_cast<uint8_t>(0x40 | (s.size() >> 8)));
        out.push_back(static_cast<uint8_t>(s.size()));
    }
    out.insert(out.end(), s.begin(), s.end());
}

// A key package message down to its credential's identity, then a trailer.
inline std::vector<uint8_t> keyPackageBytes(const std::string& identity, uint16_t wire = 5,
                                            uint16_t credential = 1) {
    std::vector<uint8_t> out;
    appendU16(out, 1);
    appendU16(out, wire);
    appendU16(out, 1);
    appendU16(out, 3);
    appendOpaque(out, std::string(32, 'i'));
    appendOpaque(out, std::string(32, 'e'));
    appendOpaque(out, std::string(32, 's'));
    appendU16(out, credential);
    appendOpaque(out, identity);
    out.insert(out.end(), {0xDE, 0xAD});
    return out;
}

}  // namespace velmarin::crypto::testing

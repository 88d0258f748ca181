/*
 * Declares the checks that take one JSON case through whole protocol steps, and the helpers for
 * hex fields and comparisons; the checks return void, so a mismatch is not a return value.
 */
#pragma once

#include <nlohmann/json.hpp>

#include "mls/crypto.h"

namespace velmarin::mls::vectors {

Bytes hx(const nlohmann::json& j, const char* key);
void expect(bool ok, const std::string& what);
void expectEq(const Bytes& got, const Bytes& want, const std::string& what);

// The kinds that run whole protocol steps.
void checkMessageProtection(const CipherSuite& cs, const nlohmann::json& v);
void checkTreeKem(const CipherSuite& cs, const nlohmann::json& v);
void checkWelcome(const CipherSuite& cs, const nlohmann::json& v);
void checkPassiveClient(const CipherSuite& cs, const nlohmann::json& v);

}  // namespace velmarin::mls::vectors

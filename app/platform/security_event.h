#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "toolkit/log/logger.h"

namespace velmarin::services {

// A subject field's value in its text form.
class SecurityValue {
public:
    SecurityValue(std::string v) : text_(std::move(v)) {}
    SecurityValue(std::string_view v) : text_(v) {}
    SecurityValue(const char* v) : text_(v ? v : "null") {}
    SecurityValue(std::nullptr_t) : text_("null") {}
    SecurityValue(bool v) : text_(v ? "true" : "false") {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
        SecurityValue(I v)
        : text_(std::to_string(v)) {}
    SecurityValue(double v);

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Subject fields and telemetry keep the order they are given in.
using SecurityFields = std::vector<std::pair<std::string, SecurityValue>>;
using SecurityTelemetry = std::vector<std::pair<std::string, std::string>>;

// One security log record; its text is the logged message.
class SecurityEvent final : public log::LogObject {
public:
    SecurityEvent(std::string name, SecurityTelemetry telemetry, bool reportOffDevice,
                  std::string text)
        : name_(std::move(name)),
          telemetry_(std::move(telemetry)),
          reportOffDevice_(reportOffDevice),
          text_(std::move(text)) {}

    const std::string& name() const { return name_; }
    const SecurityTelemetry& telemetry() const { return telemetry_; }
    bool reportOffDevice() const { return reportOffDevice_; }
    std::string text() const override { return text_; }

private:
    std::string name_;
    SecurityTelemetry telemetry_;
    bool reportOffDevice_;
    std::string text_;
};

// Writes "event=<name> k=v ... — <message>" through `logger` at `level`.
// Values often come from peers (addresses, labels): a value that is not a
// plain token is written quoted with '"' and '\' escaped, and control and
// line-separator characters are removed everywhere, so no value can forge a
// field, the message or another line. Nothing is sent anywhere.
void emitSecurityEvent(const log::Logger& logger, std::string_view name,
                       const SecurityFields& fields, const log::Level& level,
                       std::string_view message, const SecurityTelemetry& telemetry = {},
                       bool reportOffDevice = false);

// The text of a security line (what emitSecurityEvent logs).
std::string securityEventText(std::string_view name, const SecurityFields& fields,
                              const SecurityTelemetry& telemetry, std::string_view message);

// A record's security event, if it carries one.
const SecurityEvent* securityEventOf(const log::LogRecord& record);

}  // namespace velmarin::services

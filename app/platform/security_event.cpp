/*
 * Builds the one-line text of a security event and logs it together with a structured object. Each
 * part of the line goes through stripControls first; safeKey then masks the name and keys,
 * quotedValue quotes what is not a plain token, and the message is only stripped. securityEventOf
 * gets the structured object back from a log record.
 */
#include "app/platform/security_event.h"

#include <charconv>
#include <cmath>
#include <memory>

#include "json_core/json.h"

namespace velmarin::services {

namespace {

// Decodes UTF-8 leniently (a bad byte becomes U+FFFD) and drops C0 and C1
// controls, DEL and the Unicode line and paragraph separators.
std::string stripControls(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    auto put = [&](char32_t c) { json::appendUtf8(c, out); };
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        // These defaults stand for a bad byte: one replacement character, then decoding resumes at
        // the very next byte. A cut-off sequence such as E2 82 at the end of the input gives two
        // of them.
        char32_t c = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if (b >= 0xC2 && b <= 0xF4) {
            // Lead bytes C0 and C1 could only begin overlong forms and those above F4 only values
            // past U+10FFFF, so the range check above leaves them as bad bytes.
            std::size_t need = b < 0xE0 ? 2 : (b < 0xF0 ? 3 : 4);
            if (i + need <= in.size()) {
                char32_t v = b & (need == 2 ? 0x1F : (need == 3 ? 0x0F : 0x07));
                bool ok = true;
                for (std::size_t k = 1; k < need; ++k) {
                    const auto cb = static_cast<unsigned char>(in[i + k]);
                    if ((cb & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    v = (v << 6) | (cb & 0x3F);
                }
                // The smallest code point that needs this length; anything lower is an overlong
                // form. E0 80 AF decodes to 2F, below 800, so its three bytes become three
                // replacement characters instead of a slash.
                const char32_t min = need == 2 ? 0x80 : (need == 3 ? 0x800 : 0x10000);
                if (ok && v >= min && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    c = v;
                    len = need;
                }
            }
        }
        i += len;
        // Tested on the decoded code point, so a control spelled in two bytes is caught as well:
        // C2 85 decodes to U+0085 and is dropped.
        const bool control =
            c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
        if (!control) put(c);
    }
    return out;
}

bool plainToken(std::string_view s) {
    // An empty value is not a token, so quotedValue writes it as a pair of quotes rather than as
    // nothing after the equals sign.
    if (s.empty()) return false;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '=' || c == '\\') return false;
    }
    return true;
}

std::string quotedValue(std::string_view raw) {
    std::string clean = stripControls(raw);
    if (plainToken(clean)) return clean;
    std::string out = "\"";
    for (char c : clean) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Keys and event names are ours, but stay single tokens whatever they hold.
std::string safeKey(std::string_view raw) {
    std::string clean = stripControls(raw);
    // Works byte by byte, so a two-byte letter turns into two underscores.
    for (char& c : clean) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '"' || c == '=' || c == '\\') c = '_';
    }
    return clean;
}

}  // namespace

SecurityValue::SecurityValue(double v) {
    if (std::isnan(v)) {
        text_ = "NaN";
    } else if (std::isinf(v)) {
        text_ = v > 0 ? "Infinity" : "-Infinity";
    } else {
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        text_.assign(buf, end);
        // Whole numbers come out of to_chars without a point, so 3.0 gives "3" and becomes "3.0";
        // "1e+30" already has an exponent and is left alone.
        if (text_.find_first_of(".e") == std::string::npos) text_ += ".0";
    }
}

std::string securityEventText(std::string_view name, const SecurityFields& fields,
                              const SecurityTelemetry& telemetry, std::string_view message) {
    std::string text = "event=" + safeKey(name);
    for (const auto& [key, value] : fields) {
        text += ' ';
        text += safeKey(key);
        text += '=';
        text += quotedValue(value.text());
    }
    for (const auto& [key, value] : telemetry) {
        text += ' ';
        text += safeKey(key);
        text += '=';
        text += quotedValue(value);
    }
    text += " \u2014 ";
    text += stripControls(message);
    return text;
}

void emitSecurityEvent(const log::Logger& logger, std::string_view name,
                       const SecurityFields& fields, const log::Level& level,
                       std::string_view message, const SecurityTelemetry& telemetry,
                       bool reportOffDevice) {
    std::string text = securityEventText(name, fields, telemetry, message);
    // The event copies the text, so it must be built before the text is moved into the log call.
    // It keeps the name as given, not masked, and the subject fields survive only inside the text.
    auto event =
        std::make_shared<const SecurityEvent>(std::string(name), telemetry, reportOffDevice, text);
    logger.log(level, std::move(text), {}, event);
}

const SecurityEvent* securityEventOf(const log::LogRecord& record) {
    // Gives null both for a record without an object and for an object of another type. The
    // pointer is borrowed and lives only as long as the record's object.
    return dynamic_cast<const SecurityEvent*>(record.object.get());
}

}  // namespace velmarin::services

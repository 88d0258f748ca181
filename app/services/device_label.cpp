/*
 * Builds a short device name from the Linux release files. defaultDeviceLabel picks the first
 * non-empty description that releaseValue finds, then cleanDeviceLabel trims and shortens it. A
 * read error travels as an exception from releaseValue to defaultDeviceLabel, which turns it into
 * a fixed name, so callers get a label in either case.
 */
#include "app/services/device_label.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace velmarin::services {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// UTF-16 units of one UTF-8 sequence starting with `lead`.
int unitsOf(unsigned char lead) {
    // Lead bytes from 0xF0 start code points above U+FFFF, which take a surrogate pair in UTF-16.
    return lead >= 0xF0 ? 2 : 1;
}

int sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;  // a stray continuation byte counts on its own
}

// The value of KEY=VALUE in a release file: quotes removed, backslash
// escapes resolved. None when the file is absent or has no such key; throws
// when it exists but cannot be read.
std::optional<std::string> releaseValue(const std::filesystem::path& file, std::string_view key) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::string line;
    while (std::getline(in, line)) {
        // The '=' must follow the key directly, so looking for NAME skips a line that starts with
        // NAME_X=. The first matching line wins.
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
            line[key.size()] != '=')
            continue;
        std::string raw = line.substr(key.size() + 1);
        std::string value;
        char quote = 0;
        if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) quote = raw[0];
        for (size_t i = quote ? 1 : 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (quote && c == quote) break;
            // Inside single quotes a backslash stays literal. Elsewhere it is dropped and the next
            // character is taken as it is, so "a \"b\"" gives a "b" and the escaped quote does not
            // end the value.
            if (c == '\\' && quote != '\'' && i + 1 < raw.size()) c = raw[++i];
            value.push_back(c);
        }
        return value;
    }
    if (in.bad()) throw std::runtime_error("cannot read " + file.string());
    return std::nullopt;
}

}  // namespace

std::optional<std::string> cleanDeviceLabel(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    std::string_view trimmed = text.substr(begin, end - begin);
    if (trimmed.empty() || trimmed == "unknown") return std::nullopt;
    constexpr int kMaxUnits = 60;
    int units = 0;
    size_t cut = 0;
    while (cut < trimmed.size()) {
        const auto lead = static_cast<unsigned char>(trimmed[cut]);
        const int u = unitsOf(lead);
        // Checked before adding, so a pair is not split: after 59 ASCII characters a four-byte
        // sequence would make 61 units, and the label ends at 59.
        if (units + u > kMaxUnits) break;
        units += u;
        // The minimum keeps the cut inside the text when the last sequence is incomplete.
        cut += std::min<size_t>(sequenceLength(lead), trimmed.size() - cut);
    }
    return std::string(trimmed.substr(0, cut));
}

std::string defaultDeviceLabel(const std::filesystem::path& osRelease,
                               const std::filesystem::path& lsbRelease) {
    try {
        std::optional<std::string> description = releaseValue(osRelease, "PRETTY_NAME");
        // Only a missing or empty value moves on to the next source. A PRETTY_NAME of "unknown"
        // stops the search here, is rejected by cleanDeviceLabel and ends as "Linux computer".
        if (!description || description->empty())
            description = releaseValue(lsbRelease, "DISTRIB_DESCRIPTION");
        if (!description || description->empty()) description = "Linux";
        return cleanDeviceLabel(*description).value_or("Linux computer");
    } catch (...) {
        return "My device";
    }
}

const state::FutureProvider<std::string> defaultDeviceLabelProvider(
    [](state::Ref&) { return async::Future<std::string>::ready(defaultDeviceLabel()); },
    {"defaultDeviceLabel"});

}  // namespace velmarin::services

/*
 * Turns what someone types as another host's address into one canonical host name, or into the
 * reason it is refused. parseVelmarinAddress strips decoration first, adds the suffix to a bare
 * name, then splits the result into labels and checks each against the DNS form. The work is
 * purely textual, with no network access, and the suffix and example name are build-time macros
 * that a build may override.
 */
#include "app/features/conversations/another_velmarin.h"

#include <algorithm>
#include <regex>

#ifndef VELMARIN_PERSONAL_HOST_SUFFIX
#define VELMARIN_PERSONAL_HOST_SUFFIX "velmarin.me"
#endif
#ifndef VELMARIN_EXAMPLE_SHORT_NAME
#define VELMARIN_EXAMPLE_SHORT_NAME "alex"
#endif

namespace velmarin::conversations {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// One to 63 characters: a first, up to 61 inner and a last, with hyphens allowed only inside. An
// empty label never matches.
bool isLabel(std::string_view label) {
    static const std::regex pattern("^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$");
    return std::regex_match(label.begin(), label.end(), pattern);
}

}  // namespace

std::string_view personalHostSuffix() {
    return VELMARIN_PERSONAL_HOST_SUFFIX;
}
std::string_view exampleShortName() {
    return VELMARIN_EXAMPLE_SHORT_NAME;
}

VelmarinAddressParse parseVelmarinAddress(std::string_view input) {
    while (!input.empty() && isBlank(input.front()))
        input.remove_prefix(1);
    while (!input.empty() && isBlank(input.back()))
        input.remove_suffix(1);
    std::string text(input);
    // Lowers ASCII only, whatever the locale; other bytes pass unchanged and fail the label
    // pattern later.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    if (!text.empty() && text.front() == '@') text.erase(0, 1);
    if (auto scheme = text.find("://"); scheme != std::string::npos) text.erase(0, scheme + 3);
    // The scheme has to be gone by now, or its own slashes would be taken for the path. Cutting
    // the path before the dots lets "alex.example./x" end as "alex.example".
    if (auto slash = text.find('/'); slash != std::string::npos) text.erase(slash);
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    if (text.empty()) return VelmarinAddressRefused{VelmarinAddressProblem::empty};
    // Refuses ports and user parts, since only one leading "@" was dropped above.
    if (text.find_first_of(":@") != std::string::npos)
        return VelmarinAddressRefused{VelmarinAddressProblem::invalid};
    // With the default suffix, "@Alex" has become "alex" and now becomes "alex.velmarin.me".
    if (text.find('.') == std::string::npos) text += "." + std::string(personalHostSuffix());
    if (text.ends_with(".local")) return VelmarinAddressRefused{VelmarinAddressProblem::pseudo};
    std::vector<std::string_view> labels;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        // The labels are views into text, so text must not change from here on. Two dots in a row
        // give an empty label, which isLabel refuses.
        labels.emplace_back(std::string_view(text).substr(
            start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (text.size() > 253 || labels.size() < 2)
        return VelmarinAddressRefused{VelmarinAddressProblem::invalid};
    if (!std::all_of(labels.begin(), labels.end(), isLabel))
        return VelmarinAddressRefused{VelmarinAddressProblem::invalid};
    const std::string_view last = labels.back();
    // An all-digit last label also rules out dotted IPv4 literals.
    if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return VelmarinAddressRefused{VelmarinAddressProblem::invalid};
    return VelmarinAddress{text};
}

}  // namespace velmarin::conversations

// Small block makers the chat action tests share.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "app/models/block.h"

namespace velmarin::chat::testing {

inline models::TextBlock textBlock(std::string text) {
    models::TextBlock b;
    b.text = std::move(text);
    return b;
}

inline models::InlineSpanData spanOf(std::string text) {
    models::InlineSpanData s;
    s.text = std::move(text);
    return s;
}

// Microseconds since the epoch of a local wall-clock time.
inline int64_t localMicros(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t)) * 1'000'000;
}

}  // namespace velmarin::chat::testing

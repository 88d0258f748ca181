// Small block makers the chat action tests share.
#pragma once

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

}  // namespace velmarin::chat::testing

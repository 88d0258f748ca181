// Message blocks for the list and search tests.
#pragma once

#include <string>

#include "app/models/block.h"

namespace velmarin::conversations::testing {

inline models::Block textBlock(std::string text) {
    models::TextBlock b;
    b.text = std::move(text);
    return b;
}
inline models::Block codeBlock(std::string code) {
    models::CodeBlock b;
    b.code = std::move(code);
    return b;
}

}  // namespace velmarin::conversations::testing

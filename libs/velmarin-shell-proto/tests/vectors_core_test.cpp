// The verifier's own rules, seen through the error text it ends a run with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "vectors.h"

namespace velmarin::shell::vectors {
namespace {

// "ok N" on success, else "kind: text".
std::string outcome(const std::string& text) {
    auto r = runVectorFile(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (const auto* n = std::get_if<uint64_t>(&r)) {
        return "ok " + std::to_string(*n);
    }
    const auto& e = std::get<ShellError>(r);
    return std::to_string(static_cast<int>(e.kind)) + ": " + (e.text ? e.text : "");
}

std::string load(const std::string& name) {
    std::ifstream in(std::filesystem::path(VECTOR_DATA_DIR) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(VectorFiles, CommittedFilesPass) {
    for (const char* f : {"inner.json", "structured.json"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(outcome(load(f)).substr(0, 3), "ok ") << outcome(load(f));
    }
}

}  // namespace
}  // namespace velmarin::shell::vectors

// Runs the committed conformance-vector files through the exported verifier,
// loaded with dlopen as the application loads the library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using Verify = int32_t (*)(const uint8_t*, size_t, uint64_t*);

class VectorsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lib_ = dlopen(VELMARIN_SHELL_LIB, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
        verify_ = reinterpret_cast<Verify>(dlsym(lib_, "velmarin_shell_vectors_verify"));
        ASSERT_NE(verify_, nullptr);
    }
    // The library stays loaded: unloading it would strand the globals of the
    // crypto library linked into it, which leak checkers then report.

    static std::pair<int32_t, uint64_t> run(const std::string& text) {
        uint64_t count = UINT64_MAX;
        int32_t st = verify_(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &count);
        return {st, count};
    }

    static std::string load(const std::string& name) {
        std::ifstream in(std::filesystem::path(VECTOR_DATA_DIR) / name, std::ios::binary);
        EXPECT_TRUE(in.good()) << name;
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static inline void* lib_ = nullptr;
    static inline Verify verify_ = nullptr;
};

struct FileCase {
    const char* file;
    uint64_t count;
    // Text just before an expected value of the file; the character after
    // it is changed, which the family's checks must notice.
    const char* before;
};

TEST_F(VectorsTest, EveryCommittedFilePassesAndFailsWhenAnExpectedByteChanges) {
    const FileCase cases[] = {
        {"inner.json", 49, "\"bytes\": \""},
        {"recording.json", 4, "\"file\": \""},
        {"record.json", 19, "\"next\": \""},
        {"presence.json", 18, "\"signedBytes\": \""},
        {"handshake.json", 14, "\"msg2\": \""},
        {"structured.json", 72, "velmarin.shell.structured.v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string text = load(c.file);
        auto [st, count] = run(text);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(count, c.count);
        auto at = text.find(c.before);
        ASSERT_NE(at, std::string::npos);
        char& digit = text[at + std::string(c.before).size()];
        digit = digit == '0' ? '1' : '0';
        EXPECT_EQ(run(text).first, 1);
    }
}

TEST_F(VectorsTest, ArgumentsAndCountAtTheBoundary) {
    const std::string empty = R"({"description":"","cases":[]})";
    const auto* p = reinterpret_cast<const uint8_t*>(empty.data());
    alignas(8) uint64_t slots[2] = {7, 7};
    EXPECT_EQ(verify_(nullptr, 0, &slots[0]), 1);  // the empty input is not JSON
    EXPECT_EQ(verify_(p, 0, &slots[0]), 1);
    EXPECT_EQ(verify_(nullptr, 5, &slots[0]), 1);
    EXPECT_EQ(verify_(p, static_cast<size_t>(INT64_MAX) + 1, &slots[0]), 1);
    EXPECT_EQ(verify_(p, empty.size(), nullptr), 1);
    auto* misaligned = reinterpret_cast<uint64_t*>(reinterpret_cast<uint8_t*>(slots) + 4);
    EXPECT_EQ(verify_(p, empty.size(), misaligned), 1);
    EXPECT_EQ(slots[0], 7u);
    EXPECT_EQ(verify_(p, empty.size(), &slots[0]), 0);
    EXPECT_EQ(slots[0], 0u);
}

TEST_F(VectorsTest, ExhaustedRandomnessIsAnInternalFault) {
    // A ticket id one byte short leaves the host without randomness for
    // message 2.
    std::string text = load("handshake.json");
    const std::string key = "\"ticketId\": \"";
    auto at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    text.erase(at + key.size(), 2);
    EXPECT_EQ(run(text).first, 99);
}

}  // namespace

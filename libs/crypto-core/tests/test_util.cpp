#include "test_util.h"

#include <cstdlib>
#include <fstream>

namespace velmarin::crypto::testing {

std::filesystem::path cryptographyVectorsDir() {
    std::filesystem::path dir = "/usr/lib/python3/dist-packages/cryptography_vectors";
    if (const char* env = std::getenv("VELMARIN_CRYPTOGRAPHY_VECTORS"); env && *env) dir = env;
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

std::vector<VectorRecord> readVectorRecords(const std::filesystem::path& file) {
    std::vector<VectorRecord> records;
    std::ifstream in(file);
    EXPECT_TRUE(in.good()) << "cannot read " << file;
    std::string line, section;
    bool lastWasHeader = false;
    VectorRecord current;
    auto flush = [&] {
        if (!current.fields.empty()) records.push_back(std::move(current));
        current = VectorRecord{};
        current.section = section;
    };
    auto trim = [](std::string s) {
        const auto b = s.find_first_not_of(" \t\r");
        const auto e = s.find_last_not_of(" \t\r");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            // Consecutive headers ("[Keylen = 128]" "[IVlen = 96]") add up.
            const std::string header = line.substr(1, line.size() - 2);
            section = lastWasHeader ? section + ", " + header : header;
            lastWasHeader = true;
            flush();
            continue;
        }
        lastWasHeader = false;
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            current.fields.emplace_back(line, "");  // a bare flag such as FAIL
            continue;
        }
        current.fields.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    flush();
    return records;
}

}  // namespace velmarin::crypto::testing

// mls_vectors FILE...: checks MLS working-group test vector files and prints
// one line per file with its passed, failed and skipped counts. Cipher suites
// other than 1 and 3 are skipped. Exits non-zero when any case fails.
//
// mls_vectors --named NAME: the same for NAME inside the vectors directory
// ($VELMARIN_VECTORS_DIR or ../shared/vectors beside the checkout); prints
// "VECTORS ABSENT" and succeeds when that directory is missing.
//
// mls_vectors --all: every .json file of the MLS vectors directory, so files
// added there later are checked too.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include "test_support/test_support.h"
#include "vector_checks.h"

namespace {

int checkPath(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cout << path << ": cannot open\n";
        return 1;
    }
    nlohmann::json cases;
    try {
        cases = nlohmann::json::parse(in);
    } catch (const std::exception& e) {
        std::cout << path << ": not JSON: " << e.what() << "\n";
        return 1;
    }
    auto t = velmarin::mls::vectors::checkFile(cases);
    std::cout << path << ": passed " << t.passed << ", failed " << t.failed << ", skipped "
              << t.skipped << "\n";
    if (t.failed) std::cout << "  first failure: " << t.firstFailure << "\n";
    return t.failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: mls_vectors FILE... | mls_vectors --named NAME\n";
        return 2;
    }
    std::string first = argv[1];
    if (first == "--all") {
        auto dir = velmarin::test::vectorsDir();
        if (!dir || !std::filesystem::is_directory(*dir / "mls")) {
            velmarin::test::announceVectorsAbsent("mls");
            std::cout << "VECTORS ABSENT\n";
            return 0;
        }
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(*dir / "mls"))
            if (e.path().extension() == ".json") files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        int rc = 0;
        for (const auto& f : files)
            rc |= checkPath(f);
        return rc;
    }
    if (first == "--named") {
        if (argc != 3) return 2;
        auto dir = velmarin::test::vectorsDir();
        if (!dir) {
            velmarin::test::announceVectorsAbsent(argv[2]);
            std::cout << "VECTORS ABSENT\n";
            return 0;
        }
        auto p = *dir / "mls" / argv[2];
        if (!std::filesystem::exists(p)) {
            std::cout << p.string() << ": VECTORS ABSENT\n";
            return 0;
        }
        return checkPath(p.string());
    }
    int rc = 0;
    for (int i = 1; i < argc; ++i)
        rc |= checkPath(argv[i]);
    return rc;
}

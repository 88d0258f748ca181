// A name resolver for tests: while one lives, the process's default GIO
// resolver answers the names it was given with their loopback address and
// fails every other name with G_RESOLVER_ERROR_NOT_FOUND, so no query leaves
// the machine and an unknown name fails the way a real one does.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GResolver GResolver;

namespace velmarin::test {

class LoopbackResolver {
public:
    // Names to loopback addresses ("127.0.0.1" or "::1"); any other address
    // is refused with std::invalid_argument.
    explicit LoopbackResolver(std::map<std::string, std::string> names = {});
    // Puts the earlier default resolver back.
    ~LoopbackResolver();
    LoopbackResolver(const LoopbackResolver&) = delete;
    LoopbackResolver& operator=(const LoopbackResolver&) = delete;

    void add(std::string name, std::string address = "127.0.0.1");
    // Every name looked up, in order.
    std::vector<std::string> asked() const;

    struct State {
        mutable std::mutex mutex;
        std::map<std::string, std::string> names;
        std::vector<std::string> asked;
    };

private:
    GResolver* resolver_ = nullptr;
    GResolver* previous_ = nullptr;
};

}  // namespace velmarin::test

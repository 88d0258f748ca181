#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace velmarin::state {

// A listenable object: listeners run synchronously, in the order they were
// added, each time `notifyListeners` is called.
class ChangeNotifier {
public:
    ChangeNotifier() = default;
    ChangeNotifier(const ChangeNotifier&) = delete;
    ChangeNotifier& operator=(const ChangeNotifier&) = delete;
    virtual ~ChangeNotifier() = default;

    std::uint64_t addListener(std::function<void()> fn) {
        if (disposed_) return 0;
        std::uint64_t id = nextId_++;
        listeners_.emplace(id, std::move(fn));
        return id;
    }
    void removeListener(std::uint64_t id) { listeners_.erase(id); }
    bool hasListeners() const { return !listeners_.empty(); }

    virtual void dispose() {
        disposed_ = true;
        listeners_.clear();
    }
    bool isDisposed() const { return disposed_; }

protected:
    void notifyListeners() {
        if (disposed_) return;
        auto listeners = listeners_;  // a listener may remove itself
        for (auto& [id, fn] : listeners) {
            if (listeners_.count(id) != 0) fn();
        }
    }

private:
    bool disposed_ = false;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::function<void()>> listeners_;
};

}  // namespace velmarin::state

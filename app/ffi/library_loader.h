// Opening a C library at run time: the path from an environment variable, or
// the file name through the loader's search path. Libraries are never closed
// (their handles outlive every binding built on them).
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmarin::ffi {

// The library cannot be opened or lacks a name; the text is the loader's.
class LibraryLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Looks up one exported name; null when there is none. Tests pass their own
// to count or replace calls.
using SymbolResolver = std::function<void*(const char* name)>;

// dlopen of $envVariable when it is set, else of `fileName`. Throws
// LibraryLoadError with dlerror's text.
SymbolResolver openLibrary(const char* envVariable, const char* fileName);

// dlopen of a system library by its soname, through the loader's search
// path (or of the file a path names): for libraries taken at their first use
// rather than linked, so that they are not loaded (and searched) before the
// first page. Throws LibraryLoadError with dlerror's text.
SymbolResolver openSystemLibrary(const char* soname);

// The symbol, or LibraryLoadError naming it.
void* requireSymbol(const SymbolResolver& resolve, const char* name);

// Binds `slot` (a function pointer of the header's type) to `name`.
template <class F>
void bindSymbol(const SymbolResolver& resolve, const char* name, F& slot) {
    slot = reinterpret_cast<F>(requireSymbol(resolve, name));
}

// Calls bound once, by `bind`, for a library taken at its first use: when
// they cannot be, the failure is kept and every get() throws it again.
template <class Calls>
class BoundOnce {
public:
    template <class Bind>
    explicit BoundOnce(Bind bind) {
        try {
            calls_.emplace(bind());
        } catch (const LibraryLoadError& e) {
            failure_ = e.what();
        }
    }
    const Calls& get() const {
        if (!calls_) throw LibraryLoadError(failure_);
        return *calls_;
    }

private:
    std::optional<Calls> calls_;
    std::string failure_;
};

}  // namespace velmarin::ffi

#include "app/ffi/library_loader.h"

#include <dlfcn.h>

#include <cstdlib>

namespace velmarin::ffi {

SymbolResolver openLibrary(const char* envVariable, const char* fileName) {
    const char* fromEnv = std::getenv(envVariable);
    const std::string path = fromEnv != nullptr && *fromEnv != '\0' ? fromEnv : fileName;
    return openSystemLibrary(path.c_str());
}

SymbolResolver openSystemLibrary(const char* soname) {
    // RTLD_LOCAL keeps the library's names out of everyone else's lookups.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        throw LibraryLoadError(error != nullptr ? error : std::string("cannot open ") + soname);
    }
    // dlsym on the handle also finds the names of the library's own
    // dependencies.
    return [handle](const char* name) -> void* {
        dlerror();
        return dlsym(handle, name);
    };
}

void* requireSymbol(const SymbolResolver& resolve, const char* name) {
    void* symbol = resolve(name);
    if (symbol == nullptr) throw LibraryLoadError(std::string("undefined symbol: ") + name);
    return symbol;
}

}  // namespace velmarin::ffi

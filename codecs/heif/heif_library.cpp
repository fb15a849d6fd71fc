#include "codecs/heif/heif_library.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace velmora {

namespace {

Status Missing(const char* soname, const std::string& why) {
    return Status::Make(StatusCode::Unsupported,
                        std::string("HEIF and AVIF pictures need libheif (") + soname + "): " + why);
}

}  // namespace

HeifLibrary LoadHeifLibrary(const char* soname) {
    HeifLibrary library;
    // RTLD_LOCAL: libheif's names stay out of the global scope, so nothing loaded later binds to
    // them by accident. RTLD_NOW: a libheif whose own dependencies are broken fails here, in the
    // loader's words, not at its first call.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        library.status = Missing(soname, why != nullptr ? why : "cannot be opened");
        return library;
    }
    std::string lacking;  // the loader's words for the first function not found
    auto find = [&](const char* name, auto* slot) {
        if (!lacking.empty()) return;
        void* address = dlsym(handle, name);
        if (address == nullptr) {
            const char* why = dlerror();
            lacking = why != nullptr ? why : std::string("it has no ") + name;
            return;
        }
        // POSIX guarantees that dlsym's address converts to the function's own type.
        *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(address);
    };
#define VELMORA_HEIF_FIND(name) find(#name, &library.name);
    VELMORA_HEIF_FUNCTIONS(VELMORA_HEIF_FIND)
#undef VELMORA_HEIF_FIND
    if (lacking.empty()) {
        void* optional = dlsym(handle, "heif_register_decoder");
        if (optional != nullptr) {
            library.heif_register_decoder =
                reinterpret_cast<decltype(library.heif_register_decoder)>(optional);
        }
    }
    if (!lacking.empty()) {
        // All or nothing: the functions are there exactly when the status is Ok.
        library = HeifLibrary();
        library.status = Missing(soname, lacking);
    }
    return library;
}

const HeifLibrary& SharedHeifLibrary() {
    // A function-local static is initialised once, even when several threads read their first
    // HEIF at the same moment: the others wait for it.
    static const HeifLibrary library = LoadHeifLibrary(kHeifSoname);
    return library;
}

}  // namespace velmora

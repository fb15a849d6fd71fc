#include "codecs/jxl/jxl_library.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace velmora {

namespace {

Status Missing(const char* soname, const std::string& why) {
    return Status::Make(StatusCode::Unsupported,
                        std::string("JPEG XL pictures need libjxl (") + soname + "): " + why);
}

// Opens `soname`, or says why not in `lacking`.
void* Open(const char* soname, std::string& lacking) {
    if (!lacking.empty()) return nullptr;
    // RTLD_LOCAL keeps libjxl's names out of the global scope; RTLD_NOW makes a library whose own
    // dependencies are broken fail here, in the loader's words, not at its first call.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        lacking = std::string(soname) + ": " + (why != nullptr ? why : "cannot be opened");
    }
    return handle;
}

}  // namespace

JxlLibrary LoadJxlLibrary(const char* soname, const char* threadsSoname) {
    JxlLibrary library;
    std::string lacking;  // the loader's words for the first library or function not found
    auto find = [&lacking](void* handle, const char* name, auto* slot) {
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
    void* main = Open(soname, lacking);
#define VELMORA_JXL_FIND(name) find(main, #name, &library.name);
    VELMORA_JXL_FUNCTIONS(VELMORA_JXL_FIND)
#undef VELMORA_JXL_FIND
    void* threads = Open(threadsSoname, lacking);
#define VELMORA_JXL_FIND(name) find(threads, #name, &library.name);
    VELMORA_JXL_THREADS_FUNCTIONS(VELMORA_JXL_FIND)
#undef VELMORA_JXL_FIND
    if (!lacking.empty()) {
        // All or nothing: the functions are there exactly when the status is Ok.
        library = JxlLibrary();
        library.status = Missing(soname, lacking);
    }
    return library;
}

const JxlLibrary& SharedJxlLibrary() {
    // A function-local static is initialised once, even when several threads read their first
    // JPEG XL at the same moment: the others wait for it.
    static const JxlLibrary library = LoadJxlLibrary(kJxlSoname, kJxlThreadsSoname);
    return library;
}

}  // namespace velmora

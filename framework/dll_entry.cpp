#include <cstdint>

// The DLL entry of a module that keeps nothing of its own: success for every
// reason, since a zero on process attach would fail the load.
extern "C" int __stdcall DllMain(void* /*instance*/, uint32_t /*reason*/, void* /*reserved*/) {
    return 1;
}

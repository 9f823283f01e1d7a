// What a module cannot link, one case at a time (TRAP_<case>): each must
// fail the build in one line that names what it calls.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(TRAP_SNPRINTF)
extern "C" int __stdcall trap(int value) {
    char text[16];
    return snprintf(text, sizeof text, "%d", value);
}
#elif defined(TRAP_NEW_ARRAY)
extern "C" int __stdcall trap(int count) {
    int* cells = new int[count];
    return cells[0];
}
#elif defined(TRAP_MEMCPY)
extern "C" int __stdcall trap(uint32_t* words) {
    memcpy(words, words + 8, 8 * sizeof(uint32_t));
    return 0;
}
#elif defined(TRAP_STATIC_STRING)
static std::string name = "a gauge";
extern "C" int __stdcall trap(int) {
    return int(name.size());
}
#elif defined(TRAP_LOCAL_STATIC)
struct Counter {
    int count = 0;
    ~Counter() { count = -1; }
};
extern "C" int __stdcall trap(int) {
    static Counter counter;
    return ++counter.count;
}
#elif defined(TRAP_GLOBAL_OBJECT)
struct Clock {
    Clock() : ticks(int(std::uintptr_t(this) & 7)) {}
    ~Clock() { ticks = 0; }
    int ticks;
};
Clock clock;
extern "C" int __stdcall trap(int) {
    return clock.ticks;
}
#endif

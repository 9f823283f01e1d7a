/* A stand-in for `wine` that runs no Windows program: it says the verdict
   the supervisor would (0) in the file PANELHOST_VERDICT names, removes the
   file as the supervisor's handle does as it closes, and ends. Timed
   through the launcher and directly, the difference is the launcher's own
   work, without Wine's start, whose time varies by more than that. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void) {
    const char *named = getenv("PANELHOST_VERDICT");
    if (!named || strncmp(named, "Z:", 2) != 0)
        return 3;
    char path[4096];
    size_t length = strlen(named + 2);
    if (length >= sizeof path)
        return 3;
    for (size_t i = 0; i <= length; ++i)
        path[i] = named[2 + i] == '\\' ? '/' : named[2 + i];
    FILE *file = fopen(path, "a");
    if (!file)
        return 3;
    fputs("started\nverdict 0\n", file);
    fclose(file);
    unlink(path);
    return 0;
}

/* Loaded into the program by the soak test (LD_PRELOAD), never into a
 * program a user runs. Four times a second it appends to the file named
 * by TAVIK_HEAP_PROBE a line with the time (milliseconds since the epoch),
 * the bytes the program holds in malloc's arenas and the bytes it holds in
 * blocks mapped on their own (mallinfo2's uordblks and hblkhd). Unlike the
 * resident set, these figures do not hide a leak while the leaked blocks
 * fill room the heap already had, nor move with library pages or the
 * frames the web engine shares with its renderer.
 *
 * The variables are taken out of the environment at once, so the web
 * engine's helper processes, started by the program, run without it. */

#define _GNU_SOURCE
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>

static char path[4096];

static void* probe(void* unused) {
    (void)unused;
    prctl(PR_SET_NAME, "heap probe", 0, 0, 0);
    for (;;) {
        struct mallinfo2 m = mallinfo2();
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        FILE* f = fopen(path, "a");
        if (f) {
            fprintf(f, "%lld %zu %zu\n", (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000,
                    m.uordblks, m.hblkhd);
            fclose(f);
        }
        const struct timespec quarter = {0, 250000000L};
        nanosleep(&quarter, NULL);
    }
    return NULL;
}

__attribute__((constructor)) static void start(void) {
    const char* file = getenv("TAVIK_HEAP_PROBE");
    if (!file || !*file || strlen(file) >= sizeof path) return;
    strcpy(path, file);
    unsetenv("TAVIK_HEAP_PROBE");
    unsetenv("LD_PRELOAD");
    pthread_t thread;
    if (pthread_create(&thread, NULL, probe, NULL) == 0) pthread_detach(thread);
}

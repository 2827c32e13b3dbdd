/* A recorder of the functions an instrumented extension enters, in the order of their first
 * call, for link/startup_order.py. Linked into an extension built with -finstrument-functions;
 * never part of the engine. `record_calls_dump(path)` writes one line per function: its address
 * as an offset into the extension, in hexadecimal. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

#define TABLE_SIZE (1u << 20) /* a power of two, far above the extension's function count */

static void* seen[TABLE_SIZE];
static void* first_calls[TABLE_SIZE];
static size_t count;
static int busy;

#define UNTRACED __attribute__((no_instrument_function))
#define HIDDEN __attribute__((visibility("hidden")))

/* Hidden, so that the extension's calls bind here and not to the C library's empty hooks. */
HIDDEN UNTRACED void __cyg_profile_func_enter(void* function, void* call_site) {
    (void)call_site;
    while (__atomic_exchange_n(&busy, 1, __ATOMIC_ACQUIRE)) {
    }
    size_t slot = ((uintptr_t)function >> 4) & (TABLE_SIZE - 1);
    while (seen[slot] && seen[slot] != function) slot = (slot + 1) & (TABLE_SIZE - 1);
    if (!seen[slot] && count < TABLE_SIZE / 2) {
        seen[slot] = function;
        first_calls[count++] = function;
    }
    __atomic_store_n(&busy, 0, __ATOMIC_RELEASE);
}

HIDDEN UNTRACED void __cyg_profile_func_exit(void* function, void* call_site) {
    (void)function;
    (void)call_site;
}

__attribute__((visibility("default"))) UNTRACED int record_calls_dump(const char* path) {
    FILE* out = fopen(path, "w");
    if (!out) return -1;
    Dl_info info;
    while (__atomic_exchange_n(&busy, 1, __ATOMIC_ACQUIRE)) {
    }
    for (size_t i = 0; i < count; ++i)
        if (dladdr(first_calls[i], &info))
            fprintf(out, "%lx\n", (unsigned long)((char*)first_calls[i] - (char*)info.dli_fbase));
    __atomic_store_n(&busy, 0, __ATOMIC_RELEASE);
    return fclose(out);
}

/* SPDX-License-Identifier: MIT */
/* Says it is thread-safe, but Process keeps the colour in one place for all threads. A call from
 * any thread but the first caller's waits until another call is under way, so that calls a host
 * makes at once always meet, and the later colour wins for both. One meeting is enough to show the
 * fault: once two calls have met, or 2 s after the first wait began, no call waits again, so the
 * waits add up to 2 s at most however slowly the machine runs. */
#include <stdatomic.h>

#if defined(_WIN32)
#include <windows.h>
static unsigned long this_thread(void) { return GetCurrentThreadId(); }
static unsigned long long milliseconds_now(void) { return GetTickCount64(); }
static void pause_a_little(void) { Sleep(1); }
#else
#include <pthread.h>
#include <time.h>
static unsigned long this_thread(void) { return (unsigned long)pthread_self(); }
static unsigned long long milliseconds_now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (unsigned long long)now.tv_sec * 1000u + (unsigned long long)now.tv_nsec / 1000000u;
}
static void pause_a_little(void) {
    const struct timespec millisecond = {0, 1000000};
    nanosleep(&millisecond, NULL);
}
#endif

#include "forwarding.h"

enum { kLongestWait = 2000 /* milliseconds, all waits together */ };

static atomic_ulong first_caller;
static atomic_int under_way;
static atomic_ullong waits_end;
static atomic_int waits_over;
static _Atomic double shared_value;

/* Until another call is under way, or the time for all waits is up. */
static void wait_for_another_call(void) {
    unsigned long long end = 0;
    const unsigned long long from_now = milliseconds_now() + kLongestWait;
    if (atomic_compare_exchange_strong(&waits_end, &end, from_now))
        end = from_now;
    while (!atomic_load(&waits_over)) {
        if (atomic_load(&under_way) >= 2 || milliseconds_now() >= end)
            atomic_store(&waits_over, 1);
        else
            pause_a_little();
    }
}

static void process(IPlugin* self, uint8_t* destination, const uint8_t* source, int32_t width,
                    int32_t height, const PluginParameter* parameters) {
    PluginParameter record = *parameters;
    unsigned long nobody = 0;
    atomic_store(&shared_value, parameters->value);
    atomic_fetch_add(&under_way, 1);
    if (!atomic_compare_exchange_strong(&first_caller, &nobody, this_thread()) &&
        nobody != this_thread())
        wait_for_another_call();
    record.value = atomic_load(&shared_value);
    real_table(self)->Process(real_object(self), destination, source, width, height, &record);
    atomic_fetch_sub(&under_way, 1);
}

void break_module(IPluginVtbl* table, Exports* exports) {
    (void)exports;
    table->Process = process;
}

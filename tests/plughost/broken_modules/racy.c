/* SPDX-License-Identifier: MIT */
/* Says it is thread-safe, but Process keeps the colour in one place for all threads. Calls from
 * threads other than the first caller's wait (up to 2 s) until another call is under way, so that
 * calls that a host makes at once always meet, and the later colour wins for both. */
#include <stdatomic.h>

#if defined(_WIN32)
#include <windows.h>
static unsigned long this_thread(void) { return GetCurrentThreadId(); }
static void pause_a_little(void) { Sleep(1); }
#else
#include <pthread.h>
#include <time.h>
static unsigned long this_thread(void) { return (unsigned long)pthread_self(); }
static void pause_a_little(void) {
    const struct timespec millisecond = {0, 1000000};
    nanosleep(&millisecond, NULL);
}
#endif

#include "forwarding.h"

static atomic_ulong first_caller;
static atomic_int under_way;
static _Atomic double shared_value;

static void process(IPlugin* self, uint8_t* destination, const uint8_t* source, int32_t width,
                    int32_t height, const PluginParameter* parameters) {
    PluginParameter record = *parameters;
    unsigned long nobody = 0;
    int waited;
    atomic_store(&shared_value, parameters->value);
    atomic_fetch_add(&under_way, 1);
    if (!atomic_compare_exchange_strong(&first_caller, &nobody, this_thread()) &&
        nobody != this_thread()) {
        for (waited = 0; waited < 500 && atomic_load(&under_way) < 2; ++waited)
            pause_a_little();
    }
    record.value = atomic_load(&shared_value);
    real_table(self)->Process(real_object(self), destination, source, width, height, &record);
    atomic_fetch_sub(&under_way, 1);
}

void break_module(IPluginVtbl* table, Exports* exports) {
    (void)exports;
    table->Process = process;
}

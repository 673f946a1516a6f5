/* SPDX-License-Identifier: MIT */
/* GetPresetCount writes through a null pointer. */
#include <stddef.h>

#include "forwarding.h"

static int32_t get_preset_count(IPlugin* self) {
    volatile int32_t* nowhere = NULL;
    (void)self;
    *nowhere = 0;
    return 0;
}

void break_module(IPluginVtbl* table, Exports* exports) {
    (void)exports;
    table->GetPresetCount = get_preset_count;
}

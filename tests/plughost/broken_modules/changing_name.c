/* SPDX-License-Identifier: MIT */
/* GetName answers another text on every second call. */
#include <stdatomic.h>

#include "forwarding.h"

static atomic_int calls;

static const char* get_name(IPlugin* self) {
    if (atomic_fetch_add(&calls, 1) % 2 == 1)
        return "Varnelle 2";
    return real_table(self)->GetName(real_object(self));
}

void break_module(IPluginVtbl* table, Exports* exports) {
    (void)exports;
    table->GetName = get_name;
}

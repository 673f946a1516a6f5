/* SPDX-License-Identifier: MIT */
/* Abort never returns. */
#include "forwarding.h"

static void abort_never_returns(IPlugin* self) {
    /* volatile forces a read on every pass, so the compiler may not drop the endless loop. */
    volatile int forever = 1;
    (void)self;
    while (forever) {
    }
}

void break_module(IPluginVtbl* table, Exports* exports) {
    (void)exports;
    table->Abort = abort_never_returns;
}

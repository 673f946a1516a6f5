/* SPDX-License-Identifier: MIT */
/* Create_Plugin answers null. */
#include <stddef.h>

#include "forwarding.h"

static IPlugin* create(void) { return NULL; }

void break_module(IPluginVtbl* table, Exports* exports) {
    (void)table;
    exports->create = create;
}

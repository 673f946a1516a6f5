/* SPDX-License-Identifier: MIT */
/* No fault: the forwarding alone, which must pass every check as the real module does. */
#include "forwarding.h"

void break_module(IPluginVtbl* table, Exports* exports) {
    (void)table;
    (void)exports;
}

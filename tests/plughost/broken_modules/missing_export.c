/* SPDX-License-Identifier: MIT */
/* Built without GetCategory; nothing else differs. */
#include "forwarding.h"

void break_module(IPluginVtbl* table, Exports* exports) {
    (void)table;
    (void)exports;
}

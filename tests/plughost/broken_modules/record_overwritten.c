/* SPDX-License-Identifier: MIT */
/* GetParameter writes the four bytes after the record's 292, which are the host's. */
#include <string.h>

#include "forwarding.h"

static int32_t get_parameter(IPlugin* self, PluginParameter* parameter, int32_t index) {
    int32_t answer = real_table(self)->GetParameter(real_object(self), parameter, index);
    memset((unsigned char*)parameter + 292, 0, 4);
    return answer;
}

void break_module(IPluginVtbl* table, Exports* exports) {
    (void)exports;
    table->GetParameter = get_parameter;
}

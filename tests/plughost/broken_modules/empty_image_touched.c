/* SPDX-License-Identifier: MIT */
/* Process copies the first pixel of an empty image. */
#include <string.h>

#include "forwarding.h"

static void process(IPlugin* self, uint8_t* destination, const uint8_t* source, int32_t width,
                    int32_t height, const PluginParameter* parameters) {
    if (width <= 0 || height <= 0)
        memcpy(destination, source, 4);
    real_table(self)->Process(real_object(self), destination, source, width, height, parameters);
}

void break_module(IPluginVtbl* table, Exports* exports) {
    (void)exports;
    table->Process = process;
}

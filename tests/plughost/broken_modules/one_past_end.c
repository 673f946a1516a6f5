/* SPDX-License-Identifier: MIT */
/* Process writes one byte past the destination's end. */
#include <stddef.h>

#include "forwarding.h"

static void process(IPlugin* self, uint8_t* destination, const uint8_t* source, int32_t width,
                    int32_t height, const PluginParameter* parameters) {
    real_table(self)->Process(real_object(self), destination, source, width, height, parameters);
    /* At 1 x 1 pixels the image is bytes 0 to 3 and this sets byte 4. An empty size is left out,
       so the empty-image check still passes. */
    if (width > 0 && height > 0)
        destination[(size_t)width * (size_t)height * 4] = 0;
}

void break_module(IPluginVtbl* table, Exports* exports) {
    (void)exports;
    table->Process = process;
}

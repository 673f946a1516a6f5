/* SPDX-License-Identifier: MIT */
/* Process makes every destination pixel opaque. */
#include <stddef.h>

#include "forwarding.h"

static void process(IPlugin* self, uint8_t* destination, const uint8_t* source, int32_t width,
                    int32_t height, const PluginParameter* parameters) {
    size_t i;
    real_table(self)->Process(real_object(self), destination, source, width, height, parameters);
    /* The casts to size_t come before the multiplication, so a large pixel count does not overflow
       int32_t. An empty size skips the loop. For 2 x 1 pixels, bytes 3 and 7 are set. */
    for (i = 0; width > 0 && height > 0 && i < (size_t)width * (size_t)height; ++i)
        destination[i * 4 + 3] = 255;
}

void break_module(IPluginVtbl* table, Exports* exports) {
    (void)exports;
    table->Process = process;
}

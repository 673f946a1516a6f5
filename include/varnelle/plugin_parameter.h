// SPDX-License-Identifier: MIT
// The parameter record that a host and a plug-in exchange. Plain C so that a host in any language
// can share it.
#ifndef VARNELLE_PLUGIN_PARAMETER_H
#define VARNELLE_PLUGIN_PARAMETER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One parameter: its description (written by GetParameter) and the value a host wants applied
// (read by Process). The host owns every record; a plug-in keeps no pointer to one after a call.
// Hosts may make the record larger: a plug-in never touches a byte from offset 292 on.
typedef struct PluginParameter {
    char name[256];  // NUL-terminated 8-bit text
    double value;    // current value; for a colour, a packed colour (see below)
    double minimum;
    double maximum;
    double auxValue;
    int32_t kind;  // 4: the value is a packed colour
} PluginParameter;

// A packed colour is 0x00BBGGRR: red in bits 0-7, green in 8-15, blue in 16-23, carried exactly as
// a whole-number double.
#define PLUGIN_PARAMETER_KIND_COLOR 4

// The layout is shared with hosts built by other compilers: pin every offset (C11 and C++; the
// project's tests check it in C99 too).
#if defined(__cplusplus)
#define VARNELLE_STATIC_ASSERT static_assert
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VARNELLE_STATIC_ASSERT _Static_assert
#endif
#ifdef VARNELLE_STATIC_ASSERT
VARNELLE_STATIC_ASSERT(offsetof(PluginParameter, name) == 0, "name at 0");
VARNELLE_STATIC_ASSERT(offsetof(PluginParameter, value) == 256, "value at 256");
VARNELLE_STATIC_ASSERT(offsetof(PluginParameter, minimum) == 264, "minimum at 264");
VARNELLE_STATIC_ASSERT(offsetof(PluginParameter, maximum) == 272, "maximum at 272");
VARNELLE_STATIC_ASSERT(offsetof(PluginParameter, auxValue) == 280, "auxValue at 280");
VARNELLE_STATIC_ASSERT(offsetof(PluginParameter, kind) == 288, "kind at 288");
VARNELLE_STATIC_ASSERT(sizeof(double) == 8, "IEEE double");
#undef VARNELLE_STATIC_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif

// SPDX-License-Identifier: MIT
// IPlugin for C hosts: the object as a struct whose only member points to its table of 19
// operations, each a function pointer named as in varnelle/iplugin.h and taking the object first.
// A call reads plugin->lpVtbl->GetName(plugin). Every operation means and answers what iplugin.h
// says. From C++ this header gives the C++ class instead.
#ifndef VARNELLE_IPLUGIN_C_H
#define VARNELLE_IPLUGIN_C_H

#include "varnelle/exports.h"

#ifndef __cplusplus

#include <stddef.h>
#include <stdint.h>

typedef struct IPluginVtbl IPluginVtbl;

// In table order, counted from 0.
struct IPluginVtbl {
    const char* (*GetName)(IPlugin* self);
    const char* (*GetDescription)(IPlugin* self);
    int32_t (*GetVersion)(IPlugin* self);
    int32_t (*GetParameterCount)(IPlugin* self);
    int32_t (*GetIconColor)(IPlugin* self);
    int32_t (*GetBackgroundColor)(IPlugin* self);
    int32_t (*GetPreviewSize)(IPlugin* self);
    int32_t (*SupportsPreview)(IPlugin* self);
    int32_t (*GetParameter)(IPlugin* self, PluginParameter* parameter, int32_t index);
    int32_t (*GetPresetCount)(IPlugin* self);
    void (*BeginSession)(IPlugin* self);
    int32_t (*NeedsWholeImage)(IPlugin* self);
    void (*EndSession)(IPlugin* self);
    void (*Process)(IPlugin* self, uint8_t* destination, const uint8_t* source, int32_t width,
                    int32_t height, const PluginParameter* parameters);
    void (*Abort)(IPlugin* self);
    int32_t (*GetBorderSize)(IPlugin* self);
    int32_t (*GetFlags)(IPlugin* self);
    int32_t (*IsThreadSafe)(IPlugin* self);
    int32_t (*SupportsInPlace)(IPlugin* self);
};

// Completes the type that varnelle/exports.h declares.
struct IPlugin {
    const IPluginVtbl* lpVtbl;
};

// Each slot one pointer wide, in this order (a C11 assertion; the project's tests check it in
// C99 too).
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VARNELLE_SLOT(name, position)                                                  \
    _Static_assert(offsetof(IPluginVtbl, name) == (position) * sizeof(void (*)(void)), \
                   #name " at slot " #position)
VARNELLE_SLOT(GetName, 0);
VARNELLE_SLOT(GetDescription, 1);
VARNELLE_SLOT(GetVersion, 2);
VARNELLE_SLOT(GetParameterCount, 3);
VARNELLE_SLOT(GetIconColor, 4);
VARNELLE_SLOT(GetBackgroundColor, 5);
VARNELLE_SLOT(GetPreviewSize, 6);
VARNELLE_SLOT(SupportsPreview, 7);
VARNELLE_SLOT(GetParameter, 8);
VARNELLE_SLOT(GetPresetCount, 9);
VARNELLE_SLOT(BeginSession, 10);
VARNELLE_SLOT(NeedsWholeImage, 11);
VARNELLE_SLOT(EndSession, 12);
VARNELLE_SLOT(Process, 13);
VARNELLE_SLOT(Abort, 14);
VARNELLE_SLOT(GetBorderSize, 15);
VARNELLE_SLOT(GetFlags, 16);
VARNELLE_SLOT(IsThreadSafe, 17);
VARNELLE_SLOT(SupportsInPlace, 18);
#undef VARNELLE_SLOT
_Static_assert(sizeof(IPluginVtbl) == 19 * sizeof(void (*)(void)), "19 slots, nothing between");
_Static_assert(sizeof(IPlugin) == sizeof(void*), "an object is its table pointer");
#endif

#endif  // __cplusplus

#endif

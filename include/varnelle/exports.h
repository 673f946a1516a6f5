// SPDX-License-Identifier: MIT
// The five functions a module exports under undecorated names, and their pointer types for hosts
// that resolve them at run time (dlsym, GetProcAddress). On Windows the export table also numbers
// them in alphabetical order from 1: Create_Plugin 1, GetCategory 2, GetPluginID 3, GetPluginName
// 4, Release_Plugin 5.
//
// From C this header declares IPlugin as an incomplete type; varnelle/iplugin_c.h completes it
// with the operation table.
#ifndef VARNELLE_EXPORTS_H
#define VARNELLE_EXPORTS_H

#include <stdint.h>

#include "varnelle/plugin_parameter.h"
#include "varnelle/version.h"

#ifdef __cplusplus
#include "varnelle/iplugin.h"
extern "C" {
#else
typedef struct IPlugin IPlugin;
#endif

// Constant answers, callable at any time while the module is loaded, without any object; each
// text is at the same address on every call.
const char* GetPluginName(void);  // the display name: the same text as IPlugin::GetName
// Reverse-domain identifier, unique to the plug-in: three labels of lower-case ASCII letters and
// hyphens joined by dots, a top-level domain, the vendor and the plug-in
// ("dev.tint-filters.varnelle").
const char* GetPluginID(void);
// The group a host lists the plug-in under, in a menu say. 0, the only code defined so far, is the
// general group of image filters; a host treats a code it does not know as 0.
int32_t GetCategory(void);

// A new, distinct object, ready for every operation. Never returns null. When memory is
// exhausted it throws the C++ exception std::bad_alloc of the module's own runtime: a C++ host
// built by GCC or clang (MinGW's too) catches it as std::bad_alloc. To a C host, or one built by
// Microsoft's compiler, it is a foreign exception that no catch of std::bad_alloc matches: unless
// the host handles it otherwise (a structured exception handler on Windows), the process ends.
IPlugin* Create_Plugin(void);
// Frees an object that Create_Plugin returned, exactly once; null is ignored. Release every object
// before unloading the module: its operation table lives in the module.
void Release_Plugin(IPlugin* plugin);

typedef const char* (*GetPluginNameFn)(void);
typedef const char* (*GetPluginIDFn)(void);
typedef int32_t (*GetCategoryFn)(void);
typedef IPlugin* (*Create_PluginFn)(void);
typedef void (*Release_PluginFn)(IPlugin*);

#ifdef __cplusplus
}
#endif

#endif

// SPDX-License-Identifier: MIT
// The five functions a module exports under undecorated names, and their pointer types for hosts
// that resolve them at run time (dlsym, GetProcAddress).
#ifndef VARNELLE_EXPORTS_H
#define VARNELLE_EXPORTS_H

#include <stdint.h>

#ifdef __cplusplus
#include "varnelle/iplugin.h"
extern "C" {
#else
typedef struct IPlugin IPlugin;
#endif

// Constant answers, callable at any time while the module is loaded, without any object.
const char* GetPluginName(void);  // the same text as IPlugin::GetName
const char* GetPluginID(void);    // reverse-domain identifier
int32_t GetCategory(void);

// A new, distinct object, ready for every operation. Throws std::bad_alloc when memory is
// exhausted; never returns null.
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

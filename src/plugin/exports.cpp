// SPDX-License-Identifier: MIT
// The five functions the module exports. On Windows the module-definition file names them; on
// other systems everything is hidden but what carries VARNELLE_EXPORT.
#include "varnelle/exports.h"

#include "plugin/plugin_implementation.h"
#include "plugin/texts.h"

#if defined(_WIN32)
#define VARNELLE_EXPORT
#else
#define VARNELLE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

VARNELLE_EXPORT const char* GetPluginName(void) { return varnelle::plugin::kPluginName; }

VARNELLE_EXPORT const char* GetPluginID(void) { return varnelle::plugin::kPluginId; }

VARNELLE_EXPORT int32_t GetCategory(void) { return 0; }

// A plain new: exhausted memory leaves as the runtime's own std::bad_alloc, with nothing allocated.
VARNELLE_EXPORT IPlugin* Create_Plugin(void) { return new varnelle::plugin::PluginTest; }

// The object owns nothing, so its (trivial) destruction is just the matching deallocation.
VARNELLE_EXPORT void Release_Plugin(IPlugin* plugin) {
    delete static_cast<varnelle::plugin::PluginTest*>(plugin);
}

}  // extern "C"

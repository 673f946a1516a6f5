/* SPDX-License-Identifier: MIT */
/* dladdr */
#define _GNU_SOURCE
#include "forwarding.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#define EXPORTED __declspec(dllexport)
#else
#include <dlfcn.h>
#define EXPORTED __attribute__((visibility("default")))
#endif

/* An object of this module: its own table first, then the real object it stands for. */
typedef struct Forwarding {
    /* Must stay the first member: create() hands out &object->base as the plugin, and
       real_object() and release() take that same pointer back as the whole Forwarding. */
    IPlugin base;
    IPlugin* real;
} Forwarding;

/* One table serves every forwarding object, so a function that break_module() replaces here
   changes the operation for all of them. Its address also tells load_real_module() which file this
   module was loaded from. */
static IPluginVtbl table;
static Exports exports;
/* Kept apart from `exports`, so create() and release() still reach the real module once entries of
   `exports` have been replaced. */
static Exports real;

/* Only for objects made by create() below: the cast reads the member after `base`, which a plugin
   from the real module does not have. */
IPlugin* real_object(IPlugin* self) { return ((Forwarding*)self)->real; }
const IPluginVtbl* real_table(IPlugin* self) { return real_object(self)->lpVtbl; }
const Exports* real_exports(void) { return &real; }

/* Each operation passes to the real object. */
static const char* forward_GetName(IPlugin* self) {
    return real_table(self)->GetName(real_object(self));
}
static const char* forward_GetDescription(IPlugin* self) {
    return real_table(self)->GetDescription(real_object(self));
}
/* The name serves twice, for the function and for the table member: FORWARD_INT(GetFlags) defines
   forward_GetFlags, which calls GetFlags of the real table with the real object. */
#define FORWARD_INT(name)                                 \
    static int32_t forward_##name(IPlugin* self) {        \
        return real_table(self)->name(real_object(self)); \
    }
#define FORWARD_VOID(name) \
    static void forward_##name(IPlugin* self) { real_table(self)->name(real_object(self)); }
FORWARD_INT(GetVersion)
FORWARD_INT(GetParameterCount)
FORWARD_INT(GetIconColor)
FORWARD_INT(GetBackgroundColor)
FORWARD_INT(GetPreviewSize)
FORWARD_INT(SupportsPreview)
FORWARD_INT(GetPresetCount)
FORWARD_VOID(BeginSession)
FORWARD_INT(NeedsWholeImage)
FORWARD_VOID(EndSession)
FORWARD_VOID(Abort)
FORWARD_INT(GetBorderSize)
FORWARD_INT(GetFlags)
FORWARD_INT(IsThreadSafe)
FORWARD_INT(SupportsInPlace)
static int32_t forward_GetParameter(IPlugin* self, PluginParameter* parameter, int32_t index) {
    return real_table(self)->GetParameter(real_object(self), parameter, index);
}
static void forward_Process(IPlugin* self, uint8_t* destination, const uint8_t* source,
                            int32_t width, int32_t height, const PluginParameter* parameters) {
    real_table(self)->Process(real_object(self), destination, source, width, height, parameters);
}

static IPlugin* create(void) {
    Forwarding* object = malloc(sizeof *object);
    if (object == NULL)
        abort();
    object->base.lpVtbl = &table;
    object->real = real.create();
    return &object->base;
}

/* Undoes create() in reverse: the real object goes back to the real module first, because the
   pointer to it is lost once the wrapper is freed. Null is ignored. */
static void release(IPlugin* plugin) {
    if (plugin == NULL)
        return;
    real.release(real_object(plugin));
    free(plugin);
}

/* The real module is the one beside this file. */
static void load_real_module(void) {
    char path[4096];
    void* symbol[5];
    const char* names[5] = {"GetPluginName", "GetPluginID", "GetCategory", "Create_Plugin",
                            "Release_Plugin"};
    char* slash;
    int i;
#if defined(_WIN32)
    HMODULE self = NULL;
    HMODULE module;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        (LPCSTR)(void*)&table, &self);
    GetModuleFileNameA(self, path, sizeof path);
    slash = strrchr(path, '\\');
    strcpy(slash != NULL ? slash + 1 : path, "varnelle.dll");
    module = LoadLibraryA(path);
    for (i = 0; module != NULL && i < 5; ++i) {
        FARPROC found = GetProcAddress(module, names[i]);
        memcpy(&symbol[i], &found, sizeof symbol[i]);
    }
#else
    Dl_info self;
    void* module;
    /* Looking up an address inside this module gives the module's own path, not that of the
       program that loaded it. */
    dladdr((void*)&table, &self);
    snprintf(path, sizeof path, "%s", self.dli_fname);
    /* Keeps the folder and swaps the file name: /t/broken_crash.so becomes /t/varnelle.so. Without
       a slash the whole path is replaced. */
    slash = strrchr(path, '/');
    strcpy(slash != NULL ? slash + 1 : path, "varnelle.so");
    module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    for (i = 0; module != NULL && i < 5; ++i)
        symbol[i] = dlsym(module, names[i]);
#endif
    if (module == NULL) {
        fprintf(stderr, "broken module: cannot load %s\n", path);
        abort();
    }
    /* Copied as bytes because ISO C defines no conversion from an object pointer, as dlsym
       returns, to a function pointer. The indexes follow the order of `names`. */
    memcpy(&real.get_plugin_name, &symbol[0], sizeof symbol[0]);
    memcpy(&real.get_plugin_id, &symbol[1], sizeof symbol[1]);
    memcpy(&real.get_category, &symbol[2], sizeof symbol[2]);
    memcpy(&real.create, &symbol[3], sizeof symbol[3]);
    memcpy(&real.release, &symbol[4], sizeof symbol[4]);
}

/* Runs as the module loads, before any export can be called. */
__attribute__((constructor)) static void set_up(void) {
    /* Filled by position, so the order must match the members of IPluginVtbl: two swapped
       functions of the same type would still compile and answer for each other. */
    const IPluginVtbl forwarding = {
        forward_GetName,           forward_GetDescription,  forward_GetVersion,
        forward_GetParameterCount, forward_GetIconColor,    forward_GetBackgroundColor,
        forward_GetPreviewSize,    forward_SupportsPreview, forward_GetParameter,
        forward_GetPresetCount,    forward_BeginSession,    forward_NeedsWholeImage,
        forward_EndSession,        forward_Process,         forward_Abort,
        forward_GetBorderSize,     forward_GetFlags,        forward_IsThreadSafe,
        forward_SupportsInPlace,
    };
    /* The order matters: `real` must be filled before `exports` copies it, and create and release
       then replace the copied entries so that objects come wrapped. break_module() runs last, or
       these assignments would undo its changes. */
    load_real_module();
    table = forwarding;
    exports = real;
    exports.create = create;
    exports.release = release;
    break_module(&table, &exports);
}

/* A broken module built with WITHOUT_<export> lacks that export. */
#ifndef WITHOUT_GetPluginName
EXPORTED const char* GetPluginName(void) { return exports.get_plugin_name(); }
#endif
#ifndef WITHOUT_GetPluginID
EXPORTED const char* GetPluginID(void) { return exports.get_plugin_id(); }
#endif
#ifndef WITHOUT_GetCategory
EXPORTED int32_t GetCategory(void) { return exports.get_category(); }
#endif
#ifndef WITHOUT_Create_Plugin
/* Goes through `exports` at each call, so a replacement set by break_module() answers here. */
EXPORTED IPlugin* Create_Plugin(void) { return exports.create(); }
#endif
#ifndef WITHOUT_Release_Plugin
EXPORTED void Release_Plugin(IPlugin* plugin) { exports.release(plugin); }
#endif

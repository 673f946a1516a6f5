/* SPDX-License-Identifier: MIT */
/* A host in C99: loads the module, shows its name and its parameter, and filters a row of four
 * pixels with the parameter's initial colour through the operation table of varnelle/iplugin_c.h.
 * Usage: c_host [MODULE]    (default: VARNELLE_MODULE, which the build sets) */
#include <stdio.h>
#include <string.h>

#include <varnelle/iplugin_c.h>

#if defined(_WIN32)
#include <windows.h>
typedef HMODULE Library;
static Library open_library(const char* path) { return LoadLibraryA(path); }
static void* find(Library library, const char* name) {
    FARPROC found = GetProcAddress(library, name);
    void* symbol;
    memcpy(&symbol, &found, sizeof symbol);
    return symbol;
}
static void close_library(Library library) { FreeLibrary(library); }
#else
#include <dlfcn.h>
typedef void* Library;
static Library open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* find(Library library, const char* name) { return dlsym(library, name); }
static void close_library(Library library) { dlclose(library); }
#endif

#ifndef VARNELLE_MODULE
#define VARNELLE_MODULE "varnelle.so"
#endif

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : VARNELLE_MODULE;
    Library library = open_library(path);
    void* symbol;
    Create_PluginFn create;
    Release_PluginFn release;
    IPlugin* plugin;
    PluginParameter parameter;
    /* Blue, green, red, alpha: white, black, red and blue, each of another alpha. */
    const uint8_t source[16] = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 128, 255, 0, 0, 7};
    uint8_t destination[16];
    int i;

    if (library == NULL) {
        fprintf(stderr, "cannot load %s\n", path);
        return 1;
    }
    /* ISO C can't cast an object pointer to a function pointer: copy the bits. */
    symbol = find(library, "Create_Plugin");
    memcpy(&create, &symbol, sizeof create);
    symbol = find(library, "Release_Plugin");
    memcpy(&release, &symbol, sizeof release);
    if (create == NULL || release == NULL) {
        fprintf(stderr, "%s is not a module of this interface\n", path);
        close_library(library);
        return 1;
    }

    plugin = create();
    printf("%s: %s\n", plugin->lpVtbl->GetName(plugin), plugin->lpVtbl->GetDescription(plugin));
    /* The host owns the record; GetParameter describes the one parameter in it. */
    memset(&parameter, 0, sizeof parameter);
    plugin->lpVtbl->GetParameter(plugin, &parameter, 0);
    printf("parameter \"%s\": initial value %.0f\n", parameter.name, parameter.value);
    /* The destination's alpha is kept: start it from the source's. */
    memcpy(destination, source, sizeof destination);
    plugin->lpVtbl->Process(plugin, destination, source, 4, 1, &parameter);
    for (i = 0; i < 4; ++i) {
        const uint8_t* p = destination + i * 4;
        printf("pixel %d: blue %u, green %u, red %u, alpha %u\n", i, p[0], p[1], p[2], p[3]);
    }
    release(plugin); /* every object before the module goes */
    close_library(library);
    return 0;
}

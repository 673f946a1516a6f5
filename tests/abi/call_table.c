/* SPDX-License-Identifier: MIT */
/* A host in plain C99 through varnelle/iplugin_c.h: loads the module by path, resolves the exports
 * by name and calls every operation through the object's table, by the header's names and by
 * position, with no C++ in sight. This is what proves the layout that hosts in other languages
 * rely on. Usage: call_table MODULE_PATH */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "varnelle/iplugin_c.h"

#if defined(_WIN32)
#include <windows.h>
/* Runs the checks in stages: the C header's layout, which needs no module, then the exports, then
   two live objects. The wrappers around the system's loader give both platforms the same three
   calls, so everything below them is shared. Results go through check into two counters, and a
   failed check does not end the run. A wrong argument count, a module that does not load or a
   missing export does end it, since later stages would have nothing to call. */
typedef HMODULE Library;
static Library open_library(const char* path) { return LoadLibraryA(path); }
/* FARPROC is a function pointer, so its bits are copied into an object pointer of the same size. A
   failed lookup stays null, which main tests for. */
static void* find_symbol(Library lib, const char* name) {
    FARPROC proc = GetProcAddress(lib, name);
    void* symbol;
    memcpy(&symbol, &proc, sizeof symbol);
    return symbol;
}
static void close_library(Library lib) { FreeLibrary(lib); }
#else
#include <dlfcn.h>
typedef void* Library;
/* RTLD_NOW makes an unresolved symbol fail here rather than at some later call. RTLD_LOCAL keeps
   the module's symbols out of the global scope, so they are reached through this handle. */
static Library open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* find_symbol(Library lib, const char* name) { return dlsym(lib, name); }
static void close_library(Library lib) { dlclose(lib); }
#endif

/* Both counters are changed in check alone; main turns failed into the exit status. */
static int passed;
static int failed;

/* The text is used only during the call, so callers may pass a buffer that they overwrite for the
   next check. */
static void check(int ok, const char* what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED: %s\n", what);
    }
}

/* Function and object pointers may not be cast into each other in ISO C; copy the bits. */
#define LOAD_FN(fn, address) memcpy(&(fn), &(address), sizeof(fn))

/* Where each operation's slot and each record field must lie: C99 has no static assertion to pin
 * them. */
static void check_layout(void) {
    /* The row order is the expected slot order: a row's index is its slot number, so rows must not
       be sorted or regrouped. */
    static const struct {
        const char* name;
        size_t offset;
    } slots[] = {
        {"GetName", offsetof(IPluginVtbl, GetName)},
        {"GetDescription", offsetof(IPluginVtbl, GetDescription)},
        {"GetVersion", offsetof(IPluginVtbl, GetVersion)},
        {"GetParameterCount", offsetof(IPluginVtbl, GetParameterCount)},
        {"GetIconColor", offsetof(IPluginVtbl, GetIconColor)},
        {"GetBackgroundColor", offsetof(IPluginVtbl, GetBackgroundColor)},
        {"GetPreviewSize", offsetof(IPluginVtbl, GetPreviewSize)},
        {"SupportsPreview", offsetof(IPluginVtbl, SupportsPreview)},
        {"GetParameter", offsetof(IPluginVtbl, GetParameter)},
        {"GetPresetCount", offsetof(IPluginVtbl, GetPresetCount)},
        {"BeginSession", offsetof(IPluginVtbl, BeginSession)},
        {"NeedsWholeImage", offsetof(IPluginVtbl, NeedsWholeImage)},
        {"EndSession", offsetof(IPluginVtbl, EndSession)},
        {"Process", offsetof(IPluginVtbl, Process)},
        {"Abort", offsetof(IPluginVtbl, Abort)},
        {"GetBorderSize", offsetof(IPluginVtbl, GetBorderSize)},
        {"GetFlags", offsetof(IPluginVtbl, GetFlags)},
        {"IsThreadSafe", offsetof(IPluginVtbl, IsThreadSafe)},
        {"SupportsInPlace", offsetof(IPluginVtbl, SupportsInPlace)},
    };
    char what[64];
    size_t i;

    for (i = 0; i < sizeof slots / sizeof slots[0]; ++i) {
        snprintf(what, sizeof what, "%s in slot %lu", slots[i].name, (unsigned long)i);
        /* With 8-byte pointers, Process in row 13 must lie at byte 104. */
        check(slots[i].offset == i * sizeof(void (*)(void)), what);
    }
    /* The offsets above would not reveal an extra member after the last one; the total size does. */
    check(sizeof(IPluginVtbl) == 19 * sizeof(void (*)(void)), "the table has 19 slots");
    check(sizeof(IPlugin) == sizeof(void*), "an object is its table pointer");
    /* The name takes the first 256 bytes, and the four numbers follow 8 bytes apart. */
    check(offsetof(PluginParameter, name) == 0 && offsetof(PluginParameter, value) == 256 &&
              offsetof(PluginParameter, minimum) == 264 &&
              offsetof(PluginParameter, maximum) == 272 &&
              offsetof(PluginParameter, auxValue) == 280 && offsetof(PluginParameter, kind) == 288,
          "the parameter record's fields at their offsets");
}

/* The table as raw slots, read by position. */
static void* operation(IPlugin* object, int position) {
    /* Reading the table as an array of object pointers needs them to be as large as function
       pointers. Nothing checks the position, which must be 0 to 18. */
    void* const* table = (void* const*)object->lpVtbl;
    return table[position];
}

/* Fits only operations that take the object alone and return an int32. The texts (0 and 1),
   GetParameter (8) and Process (13) have other signatures and must not be called through it. */
static int32_t call_int(IPlugin* object, int position) {
    void* address = operation(object, position);
    int32_t (*fn)(IPlugin*);
    LOAD_FN(fn, address);
    return fn(object);
}

/* module_name must be the very pointer GetPluginName returned, not a copy of the text, because
   addresses are compared. */
static void check_object(IPlugin* object, const char* module_name) {
    const IPluginVtbl* v = object->lpVtbl;
    /* The positions left out return text or nothing, or take further arguments; they are called by
       name instead. */
    const struct {
        int position;
        int32_t (*by_name)(IPlugin*);
        int32_t answer;
    } integers[] = {{2, v->GetVersion, 1},          {3, v->GetParameterCount, 1},
                    {4, v->GetIconColor, 0x483D38}, {5, v->GetBackgroundColor, 0x828282},
                    {6, v->GetPreviewSize, 70},     {7, v->SupportsPreview, 1},
                    {9, v->GetPresetCount, 0},      {11, v->NeedsWholeImage, 0},
                    {15, v->GetBorderSize, 0},      {16, v->GetFlags, 0},
                    {17, v->IsThreadSafe, 1},       {18, v->SupportsInPlace, 1}};
    char what[64];
    size_t i;

    check(v->GetName(object) == module_name, "GetName returns the module's name text");
    check(strcmp(v->GetDescription(object),
                 "Any Color You like as long as it's one color.  Any Color Sepia") == 0,
          "GetDescription returns the description");
    for (i = 0; i < sizeof integers / sizeof integers[0]; ++i) {
        snprintf(what, sizeof what, "operation %d answers %ld by name", integers[i].position,
                 (long)integers[i].answer);
        check(integers[i].by_name(object) == integers[i].answer, what);
        snprintf(what, sizeof what, "operation %d answers %ld by position", integers[i].position,
                 (long)integers[i].answer);
        /* Repeats the call through the raw slot, so a header name tied to the wrong position shows
           up as a differing answer. */
        check(call_int(object, integers[i].position) == integers[i].answer, what);
    }
    /* These return nothing to compare; the test is that each call comes back. */
    v->BeginSession(object);
    v->EndSession(object);
    v->Abort(object);
}

/* The record that GetParameter fills is passed on to Process, so the pixel check also depends on
   the value written there. */
static void check_parameter_and_process(IPlugin* object) {
    PluginParameter parameter;
    /* white, black; alpha 0x11 and 0x22 must survive */
    uint8_t source[8] = {255, 255, 255, 0x11, 0, 0, 0, 0x22};
    uint8_t destination[8] = {9, 9, 9, 0x33, 9, 9, 9, 0x44};
    /* Bytes run blue, green, red, alpha. The initial colour has blue 20, green 66 and red 112,
       which minus 128 gives offsets -108, -62 and -16. White's grey 255 becomes 147, 193, 239, and
       black clamps to 0. The alphas are those the destination held before. */
    static const uint8_t expected[8] = {147, 193, 239, 0x33, 0, 0, 0, 0x44};

    /* A non-zero fill makes a missing NUL after the name, or a number left unwritten, show in the
       comparisons below. */
    memset(&parameter, 0xEE, sizeof parameter);
    check(object->lpVtbl->GetParameter(object, &parameter, 0) == 1, "GetParameter returns 1");
    check(strcmp(parameter.name, "Color ") == 0, "parameter name");
    check(parameter.value == 1327728.0 && parameter.minimum == 0.0 &&
              parameter.maximum == 16777215.0 && parameter.auxValue == 9868167.0 &&
              parameter.kind == PLUGIN_PARAMETER_KIND_COLOR,
          "parameter fields");

    /* Two pixels are below kPixelsWorthAsking, so this runs the baseline kernel. */
    object->lpVtbl->Process(object, destination, source, 2, 1, &parameter);
    check(memcmp(destination, expected, sizeof expected) == 0,
          "Process filters with the initial colour");
}

/* Exits with 2 for wrong usage, 1 for a load failure, a missing export or any failed check, and 0
   otherwise. */
int main(int argc, char** argv) {
    Library library;
    void* symbol;
    GetPluginNameFn get_name;
    GetPluginIDFn get_id;
    GetCategoryFn get_category;
    Create_PluginFn create;
    Release_PluginFn release;
    IPlugin* first;
    IPlugin* second;

    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE_PATH\n", argv[0]);
        return 2;
    }
    check_layout();
    library = open_library(argv[1]);
    if (!library) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    symbol = find_symbol(library, "GetPluginName");
    LOAD_FN(get_name, symbol);
    symbol = find_symbol(library, "GetPluginID");
    LOAD_FN(get_id, symbol);
    symbol = find_symbol(library, "GetCategory");
    LOAD_FN(get_category, symbol);
    symbol = find_symbol(library, "Create_Plugin");
    LOAD_FN(create, symbol);
    symbol = find_symbol(library, "Release_Plugin");
    LOAD_FN(release, symbol);
    /* All five are tested before the first is called, as a call through a null pointer would crash
       without naming the cause. */
    if (!get_name || !get_id || !get_category || !create || !release) {
        fprintf(stderr, "missing export in %s\n", argv[1]);
        return 1;
    }

    check(strcmp(get_name(), "Varnelle") == 0, "GetPluginName");
    check(strlen(get_id()) == 25, "GetPluginID is 25 characters");
    check(get_category() == 0, "GetCategory");

    /* Both objects are alive at once, so the allocator cannot give them the same address. */
    first = create();
    second = create();
    check(first != NULL && second != NULL && first != second, "two distinct objects");
    check(first->lpVtbl == second->lpVtbl, "objects share one operation table");
    check_object(first, get_name());
    check_object(second, get_name());
    check_parameter_and_process(first);
    release(first);
    release(second);
    /* Deleting a null pointer does nothing, so this must simply return. */
    release(NULL);

    /* Comes last because the operation tables, the code and the name text all live inside the
       module. */
    close_library(library);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

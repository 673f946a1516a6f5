/* SPDX-License-Identifier: MIT */
/* A host in plain C: loads the module by path, resolves the exports by name and calls every
 * operation through the object's table by position, with no C++ in sight. This is what proves the
 * layout that hosts in other languages rely on. Usage: call_table MODULE_PATH */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "varnelle/exports.h"
#include "varnelle/plugin_parameter.h"

#if defined(_WIN32)
#include <windows.h>
typedef HMODULE Library;
static Library open_library(const char* path) { return LoadLibraryA(path); }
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
static Library open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* find_symbol(Library lib, const char* name) { return dlsym(lib, name); }
static void close_library(Library lib) { dlclose(lib); }
#endif

typedef const char* (*TextOp)(void* self);
typedef int32_t (*IntOp)(void* self);
typedef void (*VoidOp)(void* self);
typedef int32_t (*GetParameterOp)(void* self, PluginParameter* parameter, int32_t index);
typedef void (*ProcessOp)(void* self, uint8_t* destination, const uint8_t* source, int32_t width,
                          int32_t height, const PluginParameter* parameters);

static int passed;
static int failed;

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

static void* operation(void* object, int position) {
    void** table = *(void***)object;
    return table[position];
}

static int32_t call_int(void* object, int position) {
    void* address = operation(object, position);
    IntOp fn;
    LOAD_FN(fn, address);
    return fn(object);
}

static const char* call_text(void* object, int position) {
    void* address = operation(object, position);
    TextOp fn;
    LOAD_FN(fn, address);
    return fn(object);
}

static void call_void(void* object, int position) {
    void* address = operation(object, position);
    VoidOp fn;
    LOAD_FN(fn, address);
    fn(object);
}

static void check_object(void* object, const char* module_name) {
    static const struct {
        int position;
        int32_t answer;
    } integers[] = {{2, 1}, {3, 1},  {4, 0x483D38}, {5, 0x828282}, {6, 70}, {7, 1},
                    {9, 0}, {11, 0}, {15, 0},       {16, 0},       {17, 1}, {18, 1}};
    char what[64];
    size_t i;

    check(call_text(object, 0) == module_name, "operation 0 returns the module's name text");
    check(strcmp(call_text(object, 1),
                 "Any Color You like as long as it's one color.  Any Color Sepia") == 0,
          "operation 1 returns the description");
    for (i = 0; i < sizeof integers / sizeof integers[0]; ++i) {
        snprintf(what, sizeof what, "operation %d answers %ld", integers[i].position,
                 (long)integers[i].answer);
        check(call_int(object, integers[i].position) == integers[i].answer, what);
    }
    call_void(object, 10);
    call_void(object, 12);
    call_void(object, 14);
}

static void check_parameter_and_process(void* object) {
    PluginParameter parameter;
    GetParameterOp get_parameter;
    ProcessOp process;
    void* address;
    /* white, black; alpha 0x11 and 0x22 must survive */
    uint8_t source[8] = {255, 255, 255, 0x11, 0, 0, 0, 0x22};
    uint8_t destination[8] = {9, 9, 9, 0x33, 9, 9, 9, 0x44};
    static const uint8_t expected[8] = {147, 193, 239, 0x33, 0, 0, 0, 0x44};

    memset(&parameter, 0xEE, sizeof parameter);
    address = operation(object, 8);
    LOAD_FN(get_parameter, address);
    check(get_parameter(object, &parameter, 0) == 1, "operation 8 returns 1");
    check(strcmp(parameter.name, "Color ") == 0, "parameter name");
    check(parameter.value == 1327728.0 && parameter.minimum == 0.0 &&
              parameter.maximum == 16777215.0 && parameter.auxValue == 9868167.0 &&
              parameter.kind == 4,
          "parameter fields");

    address = operation(object, 13);
    LOAD_FN(process, address);
    process(object, destination, source, 2, 1, &parameter);
    check(memcmp(destination, expected, sizeof expected) == 0,
          "operation 13 filters with the initial colour");
}

int main(int argc, char** argv) {
    Library library;
    void* symbol;
    GetPluginNameFn get_name;
    GetPluginIDFn get_id;
    GetCategoryFn get_category;
    Create_PluginFn create;
    Release_PluginFn release;
    void* first;
    void* second;

    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE_PATH\n", argv[0]);
        return 2;
    }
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
    if (!get_name || !get_id || !get_category || !create || !release) {
        fprintf(stderr, "missing export in %s\n", argv[1]);
        return 1;
    }

    check(strcmp(get_name(), "Varnelle") == 0, "GetPluginName");
    check(strlen(get_id()) == 25, "GetPluginID is 25 characters");
    check(get_category() == 0, "GetCategory");

    first = create();
    second = create();
    check(first != NULL && second != NULL && first != second, "two distinct objects");
    check(*(void**)first == *(void**)second, "objects share one operation table");
    check_object(first, get_name());
    check_object(second, get_name());
    check_parameter_and_process(first);
    release(first);
    release(second);
    release(NULL);

    close_library(library);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

/* SPDX-License-Identifier: MIT */
/* A module for plughost check's tests that forwards every export and operation to the real
 * module beside it, but for one fault: each broken module is forwarding.c and a file of its fault,
 * which defines break_module() to change the table or the exports. */
#ifndef VARNELLE_TESTS_BROKEN_MODULES_FORWARDING_H
#define VARNELLE_TESTS_BROKEN_MODULES_FORWARDING_H

#include "varnelle/iplugin_c.h"

/* The five exports, as the module answers them; break_module may replace any. */
typedef struct Exports {
    GetPluginNameFn get_plugin_name;
    GetPluginIDFn get_plugin_id;
    GetCategoryFn get_category;
    Create_PluginFn create;
    Release_PluginFn release;
} Exports;

/* Called once, before any export answers: `table` forwards every operation and `exports` every
 * export until changed here. */
void break_module(IPluginVtbl* table, Exports* exports);

/* The real module's exports and, for a forwarding object, the real object and its table. */
const Exports* real_exports(void);
IPlugin* real_object(IPlugin* self);
const IPluginVtbl* real_table(IPlugin* self);

#endif

// SPDX-License-Identifier: MIT
// One plug-in object of a loaded module, released through the module's own export.
#ifndef VARNELLE_PLUGHOST_PLUGIN_OBJECT_H
#define VARNELLE_PLUGHOST_PLUGIN_OBJECT_H

#include "hostlib/module_loader.h"

namespace varnelle::plughost {

// Must not outlive the module.
class PluginObject {
public:
    explicit PluginObject(const host::ModuleExports& exports)
        : release_(exports.release), plugin_(exports.create()) {}
    ~PluginObject() { release_(plugin_); }
    PluginObject(const PluginObject&) = delete;
    PluginObject& operator=(const PluginObject&) = delete;

    IPlugin& operator*() const { return *plugin_; }
    IPlugin* operator->() const { return plugin_; }

private:
    Release_PluginFn release_;
    IPlugin* plugin_;
};

}  // namespace varnelle::plughost

#endif

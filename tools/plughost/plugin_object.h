// SPDX-License-Identifier: MIT
// One plug-in object of a loaded module, released through the module's own export.
#ifndef VARNELLE_PLUGHOST_PLUGIN_OBJECT_H
#define VARNELLE_PLUGHOST_PLUGIN_OBJECT_H

#include <stdexcept>

#include "hostlib/module_loader.h"

namespace varnelle::plughost {

// Must not outlive the module.
class PluginObject {
public:
    // Throws std::runtime_error when Create_Plugin answers null, which it never may.
    explicit PluginObject(const host::ModuleExports& exports)
        : release_(exports.release), plugin_(exports.create()) {
        if (plugin_ == nullptr)
            throw std::runtime_error("the module's Create_Plugin answered null, not an object");
    }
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

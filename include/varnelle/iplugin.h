// SPDX-License-Identifier: MIT
// The interface through which a host drives a plug-in object.
#ifndef VARNELLE_IPLUGIN_H
#define VARNELLE_IPLUGIN_H

#include <cstdint>

#include "varnelle/plugin_parameter.h"

// The contract is the call layout, not the C++ names: an object's first and only word points to a
// table of these 19 operations in this order, each taking the object first. So: no data members,
// no virtual destructor (objects end through Release_Plugin alone), no overloads, and no new
// operation anywhere but at the end.
//
// Every text returned is NUL-terminated 8-bit text in the module's constant data, the same address
// on every call, valid until the module is unloaded. Every operation may be called from any thread,
// also at the same time; calls are independent unless one writes a record or buffer that another
// reads or writes.
class IPlugin {
public:
    IPlugin(const IPlugin&) = delete;
    IPlugin& operator=(const IPlugin&) = delete;

    virtual const char* GetName() = 0;         // 0: display name
    virtual const char* GetDescription() = 0;  // 1: one-line description
    // 2: 1, the major number of the module's release version (project(VERSION) in the build),
    // which plughost --version and the DLL's version resource give whole.
    virtual std::int32_t GetVersion() = 0;
    virtual std::int32_t GetParameterCount() = 0;   // 3
    virtual std::int32_t GetIconColor() = 0;        // 4: packed colour
    virtual std::int32_t GetBackgroundColor() = 0;  // 5: packed colour
    virtual std::int32_t GetPreviewSize() = 0;      // 6
    virtual std::int32_t SupportsPreview() = 0;     // 7
    // 8: fills *parameter with the description and initial value of parameter `index` and returns
    // 1. Writes name bytes 0-6 and the five numeric fields, nothing else; reads nothing.
    virtual std::int32_t GetParameter(PluginParameter* parameter, std::int32_t index) = 0;
    virtual std::int32_t GetPresetCount() = 0;   // 9
    virtual void BeginSession() = 0;             // 10
    virtual std::int32_t NeedsWholeImage() = 0;  // 11
    virtual void EndSession() = 0;               // 12
    // 13: filters source into destination, both width x height pixels of 4 bytes (blue, green,
    // red, alpha), rows packed with a stride of width * 4, at most 2^29 pixels. Reads only
    // parameters->value, first of all, also for an empty image. Writes bytes 0-2 of every
    // destination pixel; the source's alpha is not used and the destination's keeps its value (it
    // may be stored back unchanged, so no other thread may write it meanwhile). destination may
    // equal source; a partial overlap has no defined result. Width or height <= 0 touches neither
    // buffer.
    virtual void Process(std::uint8_t* destination, const std::uint8_t* source, std::int32_t width,
                         std::int32_t height, const PluginParameter* parameters) = 0;
    virtual void Abort() = 0;                    // 14
    virtual std::int32_t GetBorderSize() = 0;    // 15
    virtual std::int32_t GetFlags() = 0;         // 16
    virtual std::int32_t IsThreadSafe() = 0;     // 17
    virtual std::int32_t SupportsInPlace() = 0;  // 18

protected:
    IPlugin() = default;
    ~IPlugin() = default;
};

#endif

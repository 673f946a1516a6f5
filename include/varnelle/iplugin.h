// SPDX-License-Identifier: MIT
// The interface through which a host drives a plug-in object. C hosts use varnelle/iplugin_c.h,
// the same table as a struct of function pointers.
#ifndef VARNELLE_IPLUGIN_H
#define VARNELLE_IPLUGIN_H

#include <cstdint>

#include "varnelle/plugin_parameter.h"

// The contract is the call layout, not the C++ names: an object's first and only word points to a
// table of these 19 operations in this order, each taking the object first. So: no data members,
// no virtual destructor (objects end through Release_Plugin alone), no overloads, and no new
// operation anywhere but at the end (varnelle/version.h has the compatibility rule).
//
// Every text returned is NUL-terminated 8-bit text in the module's constant data, the same address
// on every call, valid until the module is unloaded. Every operation may be called from any thread,
// also at the same time, when IsThreadSafe answers 1; calls are independent unless one writes a
// record or buffer that another reads or writes. An operation needs no earlier call of another:
// there is no calling order. Integer answers are never negative. No operation reports an error
// or throws.
class IPlugin {
public:
    IPlugin(const IPlugin&) = delete;
    IPlugin& operator=(const IPlugin&) = delete;

    // 0: the display name, for a host's menu; the same text as GetPluginName.
    virtual const char* GetName() = 0;
    // 1: a one-line description, shown as it stands (its blanks and its missing full stop kept).
    virtual const char* GetDescription() = 0;
    // 2: 1, the major number of the module's release version (VARNELLE_VERSION_MAJOR when it was
    // built), which plughost --version and the DLL's version resource give whole.
    virtual std::int32_t GetVersion() = 0;
    // 3: how many parameters the plug-in has: 1.
    virtual std::int32_t GetParameterCount() = 0;
    // 4: the packed colour (0x00BBGGRR) a host may draw the plug-in's icon in: 0x483D38.
    virtual std::int32_t GetIconColor() = 0;
    // 5: the packed colour a host may put behind the plug-in's preview: 0x828282.
    virtual std::int32_t GetBackgroundColor() = 0;
    // 6: the width and height in pixels of the square preview a host may show: 70.
    virtual std::int32_t GetPreviewSize() = 0;
    // 7: 1: a host may call Process on a small copy of the image to preview the result; 0: it
    // filters the image itself alone. Answers 1.
    virtual std::int32_t SupportsPreview() = 0;
    // 8: fills *parameter with the description and initial value of the plug-in's parameter and
    // returns 1. `index` is not read; GetParameterCount says how many parameters there are. Writes
    // the name through its NUL (bytes 0-6, "Color ") and the five numeric fields, nothing else of
    // the record, and reads nothing from it.
    virtual std::int32_t GetParameter(PluginParameter* parameter, std::int32_t index) = 0;
    // 9: how many stored parameter settings (presets) the plug-in offers: 0, none.
    virtual std::int32_t GetPresetCount() = 0;
    // 10: the host calls it before a series of Process calls on one image (while a user tries
    // colours, say) and EndSession after it; neither is needed. Does nothing here.
    virtual void BeginSession() = 0;
    // 11: 1: Process must be given the whole image in one call; 0: a host may filter it in bands
    // of rows, in separate calls, one after another or at the same time. Answers 0.
    virtual std::int32_t NeedsWholeImage() = 0;
    // 12: ends what BeginSession began. Does nothing here.
    virtual void EndSession() = 0;
    // 13: filters source into destination, both width x height pixels of 4 bytes (blue, green,
    // red, alpha), rows packed with a stride of width * 4, at most 2^29 pixels. Reads only
    // parameters->value, first of all, also for an empty image. Writes bytes 0-2 of every
    // destination pixel; the source's alpha is not used and the destination's keeps its value (it
    // may be stored back unchanged, so no other thread may write it meanwhile). destination may
    // equal source; a partial overlap has no defined result. Width or height <= 0 touches neither
    // buffer. The result depends on the arguments alone: the same on every call.
    virtual void Process(std::uint8_t* destination, const std::uint8_t* source, std::int32_t width,
                         std::int32_t height, const PluginParameter* parameters) = 0;
    // 14: asks a Process call running on another thread to return early, leaving its destination
    // unfinished. Here Process is not interrupted: Abort returns at once and changes nothing.
    virtual void Abort() = 0;
    // 15: how many pixels on each side of an output pixel its value depends on; 0: the source
    // pixel at its place alone, so bands of rows give what the whole image gives. Answers 0.
    virtual std::int32_t GetBorderSize() = 0;
    // 16: bits for capabilities beyond these operations; none is defined yet, and a host ignores
    // bits it does not know. Answers 0.
    virtual std::int32_t GetFlags() = 0;
    // 17: 1: operations may run on several threads at once, on one object or several (see above);
    // 0: a host makes one call of the module at a time. Answers 1.
    virtual std::int32_t IsThreadSafe() = 0;
    // 18: 1: Process's destination may be its source; 0: the two must not overlap. Answers 1.
    virtual std::int32_t SupportsInPlace() = 0;

protected:
    IPlugin() = default;
    ~IPlugin() = default;
};

#endif

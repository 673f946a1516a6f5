// SPDX-License-Identifier: MIT
// The texts the module hands out. Inline variables have one address across the module, so
// GetPluginName and IPlugin::GetName answer the same pointer.
#ifndef VARNELLE_PLUGIN_TEXTS_H
#define VARNELLE_PLUGIN_TEXTS_H

namespace varnelle::plugin {

inline constexpr char kPluginName[] = "Varnelle";
inline constexpr char kPluginId[] = "dev.tint-filters.varnelle";
// Two blanks after "color." and no full stop at the end: hosts show it as it stands.
inline constexpr char kPluginDescription[] =
    "Any Color You like as long as it's one color.  Any Color Sepia";
inline constexpr char kColorParameterName[] = "Color ";

}  // namespace varnelle::plugin

#endif

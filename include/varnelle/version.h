// SPDX-License-Identifier: MIT
// The release version of these headers and of the module built with them: the one place it is
// written (the build reads it from here).
//
// Compatibility: the five exports, the first 292 bytes of PluginParameter and the meaning of every
// operation never change. Operations are only ever appended to IPlugin's table, and the major
// version changes when one is. So a host built with headers of major version N drives any module
// built with N or later; a module of an earlier major version lacks the operations added since.
// Minor and patch versions change no declaration.
#ifndef VARNELLE_VERSION_H
#define VARNELLE_VERSION_H

#define VARNELLE_VERSION_MAJOR 1
#define VARNELLE_VERSION_MINOR 0
#define VARNELLE_VERSION_PATCH 0

#endif

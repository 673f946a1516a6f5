// SPDX-License-Identifier: MIT
// A HEIF codec independent of plughost's own, to check its reader against: libheif's
// decoder to planes.
#ifndef VARNELLE_TESTS_PLUGHOST_REFERENCE_HEIF_REFERENCE_H
#define VARNELLE_TESTS_PLUGHOST_REFERENCE_HEIF_REFERENCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "image_fixtures.h"

namespace varnelle::test {

// BGRA pixels of a HEIF's primary image, upright, as libheif decodes it to separate R, G, B (and
// alpha) planes, samples beyond 8 bits scaled by 255 / (2^bits - 1) and rounded; empty if it fails.
std::vector<Bgra> reference_heif_pixels(const std::string& file);

// A file from the HEIF seed corpus (fuzz/corpus/make-heif-seeds.sh), in the source tree.
std::string heif_seed(const std::string& name);

}  // namespace varnelle::test

#endif

// SPDX-License-Identifier: MIT
// Numbers as plughost prints them.
#ifndef VARNELLE_PLUGHOST_NUMBER_TEXT_H
#define VARNELLE_PLUGHOST_NUMBER_TEXT_H

#include <string>

namespace varnelle::plughost {

// The shortest text that reads back as the same double.
std::string number_text(double value);

// A packed colour 0x00BBGGRR as "1327728 (0x144270, #704214)", red first after the '#'. A value
// that is no whole number from 0 to 0xFFFFFF is printed as a plain number.
std::string packed_color_text(double value);

}  // namespace varnelle::plughost

#endif

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "models/device.h"

namespace nidora::backend::domoticz {

// The kind of a Domoticz device from its type image, switch type number,
// type, sub-type and switch type name (exact, case-sensitive matches).
models::DeviceType mapDeviceType(std::string_view type, std::string_view switchType, std::string_view subType,
                                 std::string_view typeImg, std::int64_t switchTypeVal);

// The icon key for a custom image name; empty when the name has none.
std::string_view imageNameToTypeImg(std::string_view image);

}  // namespace nidora::backend::domoticz

#pragma once

// Presets: every parameter value of an instance in a JSON file, by published name, options by
// their element's text:
//   {"plugin": {"id": "QLFL", "name": "Qel Florrin"},
//    "parameters": {"Backdrop": "Hearts", "Outline": 0.02, ...}}
// The preview saves and loads them; `render --preset` reads them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ffglhost/PluginInstance.h"

namespace ffglhost {

// Writes the instance's current values; false with the reason in *error.
bool SavePreset(PluginInstance& instance, const std::string& path, std::string* error);

// Reads a preset for this instance's plugin: each entry resolved as --set resolves NAME=VALUE
// (a number, an option's text, true or false). Nothing is returned unless the whole file reads:
// a file that is not JSON, holds no parameters, names a parameter the plugin does not have or a
// value it does not take, or was saved from another plugin is refused with the reason.
bool ReadPreset(const std::string& path, PluginInstance& instance,
                std::vector<std::pair<uint32_t, float>>* values, std::string* error);

// ReadPreset, then sends every value.
bool ApplyPreset(const std::string& path, PluginInstance& instance, std::string* error);

}  // namespace ffglhost

#pragma once

// What a plugin publishes about itself and its parameters, as a host reads it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ffglhost {

struct ParamDescription {
  uint32_t index = 0;
  // As published (code 5): at most 16 bytes like every host reads it, less where the 16th would
  // split a UTF-8 character. Texts are the plugin's bytes, in whatever encoding it uses.
  std::string name;
  std::string display;  // what a host shows: the display name (code 51) or the name with blanks
  uint32_t type = 0;
  float defaultValue = 0, min = 0, max = 1;
  bool hasRange = false;             // the plugin answered the range query (otherwise min/max are 0..1)
  std::vector<std::string> options;  // option parameters: element names ...
  std::vector<float> optionValues;   // ... and the values they stand for
};

struct PluginDescription {
  std::string id, name;
  uint32_t type = 0, apiMajor = 0, apiMinor = 0, versionMajor = 0, versionMinor = 0;
  std::vector<ParamDescription> parameters;
};

// Names of the FFGL plugin and parameter type codes ("effect", "standard", "option", ...).
// The shortest decimal that reads back as the same float, so that 0.1f prints as 0.1 rather
// than as the digits of the nearest double.
double ShortestDecimal(float value);

std::string PluginTypeName(uint32_t type);
std::string ParamTypeName(uint32_t type);

// A plugin's texts with U+FFFD in place of each byte that is not UTF-8: JSON holds UTF-8 only
// (dumping anything else throws).
nlohmann::json ToJson(const PluginDescription& description);

}  // namespace ffglhost

#pragma once

#include <string>

namespace qelfx {

// Rewrites every call of `name` in `text` to `replacement`. A call is the name not preceded
// by a letter, digit, '.' or '_', followed by blanks or tabs (not newlines) and '('.
void ReplaceCalls(std::string& text, const std::string& name, const std::string& replacement);

// Routes the built-ins that can produce NaN or infinity (pow, sqrt, normalize, smoothstep,
// atan, log2, log) to their guarded fx versions.
std::string MakeSafeMath(std::string text);

// Whether the main wrapper shifts an effect as a whole with the body's inertia. Effects whose
// code reads the body's velocity or inertia themselves (any mention of "bodyVel" or "inertia")
// place their own displacement, and shifting them as well would move them twice.
bool UsesGenericInertia(const std::string& effectCode);

// Compile-time switches of the main program.
struct MainSwitches {
  bool genericInertia = false;
  bool make3D = false;
  bool motionReveal = false;
  bool brand = false;
};

// The main program's text around an effect's code (without the header and parameter
// uniforms, which the plugin layer puts in front of every fragment program).
std::string AssembleMainSource(const std::string& effectCode, const MainSwitches& switches);

enum class Variant { Pre, State };
// The pre or state program's text: the effect's code with its main() put aside.
std::string AssembleVariantSource(const std::string& effectCode, Variant variant);

}  // namespace qelfx

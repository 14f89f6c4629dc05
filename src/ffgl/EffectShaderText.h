#pragma once

namespace ffglqs {

// Vertex shader of every effect program (main, pre, state): passes the quad through and
// scales its uv by `maxUV`, so `i_uv` covers exactly the visible part of the input texture.
extern const char kEffectVS[];

// Lines that open every effect fragment program, before the parameter uniforms.
extern const char kFragmentHeader[];

}  // namespace ffglqs

#include "engine/shaders/PassShaders.h"

namespace qelfx {

// Every auxiliary pass draws the ScreenQuad (attribute 0 = clip-space position, attribute 1 =
// texture coordinate) with this vertex shader, so `uv` runs over 0..1 of the target it renders into.
const char kPassVS[] = R"GLSL(#version 410 core
layout( location = 0 ) in vec4 vPosition;
layout( location = 1 ) in vec2 vUV;
out vec2 uv;
void main()
{
    gl_Position = vPosition;
    uv = vUV;
}
)GLSL";

// Plain copy of `src`; scales a picture rendered at reduced size up to the host's framebuffer.
const char kBlitFS[] = R"GLSL(#version 410 core
uniform sampler2D src;
in vec2 uv;
out vec4 fragColor;
void main()
{
    fragColor = texture( src, uv );
}
)GLSL";

}  // namespace qelfx

#include "engine/shaders/EchoCopyShader.h"

namespace qelfx {

// Captures the visible part of the input (`maxUV`) into an echo slot, stretched to the slot's
// size; the colour stays premultiplied.
const char kEchoCopyFS[] = R"GLSL(#version 410 core
uniform sampler2D inputTexture;
uniform vec2 maxUV;
in vec2 uv;
out vec4 fragColor;

void main()
{
    fragColor = texture( inputTexture, uv * maxUV );
}
)GLSL";

}  // namespace qelfx

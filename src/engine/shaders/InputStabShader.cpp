#include "engine/shaders/InputStabShader.h"

namespace qelfx {

// Temporal smoothing of the input's alpha at the picture's resolution. `amin` and `warm` are
// float uniforms; `warm` < 0.5 passes the alpha through unsmoothed (warm-up). The output is the
// picture alone (uv 0..1 over the picture: the frame's later passes read it with maxUV 1), read
// from the visible part `maxUV` of the input never nearer its edges than half a texel, so that a
// padded texture gives the same texel grid, and the same picture, as one of the picture's size.
// Colours are premultiplied on both sides: the straight colour is recovered, then multiplied by
// the smoothed alpha. A pixel whose alpha fades out keeps the colour it had while visible.
const char kInputStabFS[] = R"GLSL(#version 410 core
uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;
uniform float amin;
uniform float warm;
in vec2 uv;
out vec4 fragColor;

void main()
{
    vec2 h = 0.5 / vec2( textureSize( inputTexture, 0 ) );
    vec4 c = texture( inputTexture, clamp( uv * maxUV, h, maxUV - h ) );
    vec4 p = texture( prevTex, uv );
    float k = clamp( amin + smoothstep( 0.1, 0.45, abs( c.a - p.a ) ), 0.0, 1.0 );
    float alpha = warm > 0.5 ? mix( p.a, c.a, k ) : c.a;
    vec3 s;
    if ( c.a > 0.02 )
        s = c.rgb / c.a;
    else if ( p.a > 0.001 )
        s = p.rgb / p.a;
    else
        s = vec3( 0.0 );
    fragColor = vec4( s * alpha, alpha );
}
)GLSL";

}  // namespace qelfx

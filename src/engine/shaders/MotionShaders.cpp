#include "engine/shaders/MotionShaders.h"

namespace qelfx {

// Motion history at the stabilised input's resolution. A texel counts as changed when its luma
// (of the premultiplied colour) or, weighted by 0.8, its alpha changed by at least `thr`; raw
// motion needs about three changed texels in the 3 x 3 neighbourhood, so single-pixel flicker is
// ignored. r = history spread over +-2 texels and decayed, g = raw motion, b = 0, a = 1.
const char kMotionHistFS[] = R"GLSL(#version 410 core
uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform sampler2D histTex;
uniform vec2 texel;
uniform float thr;
uniform float decay;
uniform float warm;
in vec2 uv;
out vec4 fragColor;

float luma( vec3 c )
{
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}

void main()
{
    float n = 0.0;
    for ( int j = -1; j <= 1; ++j )
    {
        for ( int i = -1; i <= 1; ++i )
        {
            vec2 q = uv + vec2( float( i ), float( j ) ) * texel;
            vec4 c = texture( curTex, q );
            vec4 p = texture( prevTex, q );
            float d = max( abs( luma( c.rgb ) - luma( p.rgb ) ), abs( c.a - p.a ) * 0.8 );
            if ( d >= thr )
                n += 1.0;
        }
    }
    float raw = smoothstep( 2.5, 5.0, n ) * warm;

    float hb = 0.5 * texture( histTex, uv ).r
             + 0.125 * ( texture( histTex, uv + vec2( 2.0 * texel.x, 0.0 ) ).r
                       + texture( histTex, uv - vec2( 2.0 * texel.x, 0.0 ) ).r
                       + texture( histTex, uv + vec2( 0.0, 2.0 * texel.y ) ).r
                       + texture( histTex, uv - vec2( 0.0, 2.0 * texel.y ) ).r );

    float h = max( raw, hb * decay );
    fragColor = vec4( h, raw, 0.0, 1.0 );
}
)GLSL";

}  // namespace qelfx

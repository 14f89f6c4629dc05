#include "segment/person/GuidedShaders.h"

namespace qelfx::segment {

// Per guide texel: the frame's colour I (a box average of the frame under the texel), the mask p
// (bilinear from the network's output), and the products the filter's local statistics need.
const char kGuideStatsFS[] = R"GLSL(#version 410 core
uniform sampler2D frame;
uniform sampler2D mask;
uniform vec2 maxUV;
uniform vec2 outSize;
layout( location = 0 ) out vec4 colourMask;
layout( location = 1 ) out vec4 colourTimesMask;
layout( location = 2 ) out vec4 colourSquares0;
layout( location = 3 ) out vec4 colourSquares1;
void main()
{
    vec2 halfTexel = 0.5 / vec2( textureSize( frame, 0 ) );
    vec2 corner = floor( gl_FragCoord.xy );
    vec3 I = vec3( 0.0 );
    for ( int j = 0; j < 4; ++j )
    {
        for ( int i = 0; i < 4; ++i )
        {
            vec2 q = ( corner + ( vec2( i, j ) + 0.5 ) * 0.25 ) / outSize * maxUV;
            I += texture( frame, clamp( q, halfTexel, maxUV - halfTexel ) ).rgb;
        }
    }
    I *= 1.0 / 16.0;
    float p = texture( mask, gl_FragCoord.xy / outSize ).r;
    colourMask = vec4( I, p );
    colourTimesMask = vec4( I * p, 0.0 );
    colourSquares0 = vec4( I.r * I.r, I.r * I.g, I.r * I.b, 0.0 );
    colourSquares1 = vec4( I.g * I.g, I.g * I.b, I.b * I.b, 0.0 );
}
)GLSL";

// A box mean of 2 * radius + 1 texels along `step`, of the first `layers` inputs into as many
// outputs; texels past the edge repeat the edge.
const char kGuideBoxFS[] = R"GLSL(#version 410 core
uniform sampler2D src0;
uniform sampler2D src1;
uniform sampler2D src2;
uniform sampler2D src3;
uniform ivec2 step;
uniform int radius;
uniform int layers;
layout( location = 0 ) out vec4 out0;
layout( location = 1 ) out vec4 out1;
layout( location = 2 ) out vec4 out2;
layout( location = 3 ) out vec4 out3;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    ivec2 last = textureSize( src0, 0 ) - 1;
    vec4 a0 = vec4( 0.0 ), a1 = vec4( 0.0 ), a2 = vec4( 0.0 ), a3 = vec4( 0.0 );
    for ( int k = -radius; k <= radius; ++k )
    {
        ivec2 q = clamp( p + step * k, ivec2( 0 ), last );
        a0 += texelFetch( src0, q, 0 );
        if ( layers > 1 )
        {
            a1 += texelFetch( src1, q, 0 );
            a2 += texelFetch( src2, q, 0 );
            a3 += texelFetch( src3, q, 0 );
        }
    }
    float n = 1.0 / float( 2 * radius + 1 );
    out0 = a0 * n;
    out1 = a1 * n;
    out2 = a2 * n;
    out3 = a3 * n;
}
)GLSL";

// The filter's linear model per texel from the local means: q = dot(a, I) + b with
// a = (Sigma + eps 1)^-1 cov(I, p) and b = mean(p) - dot(a, mean(I)).
const char kGuideCoeffFS[] = R"GLSL(#version 410 core
uniform sampler2D colourMask;
uniform sampler2D colourTimesMask;
uniform sampler2D colourSquares0;
uniform sampler2D colourSquares1;
uniform float eps;
out vec4 coefficients;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec4 m = texelFetch( colourMask, p, 0 );
    vec3 mI = m.rgb;
    vec3 cov = texelFetch( colourTimesMask, p, 0 ).rgb - mI * m.a;
    vec3 s0 = texelFetch( colourSquares0, p, 0 ).rgb;
    vec3 s1 = texelFetch( colourSquares1, p, 0 ).rgb;
    float rr = s0.x - mI.r * mI.r + eps;
    float rg = s0.y - mI.r * mI.g;
    float rb = s0.z - mI.r * mI.b;
    float gg = s1.x - mI.g * mI.g + eps;
    float gb = s1.y - mI.g * mI.b;
    float bb = s1.z - mI.b * mI.b + eps;
    // The inverse of the symmetric matrix by its cofactors; eps keeps it well away from singular.
    vec3 c0 = vec3( gg * bb - gb * gb, rb * gb - rg * bb, rg * gb - rb * gg );
    float det = rr * c0.x + rg * c0.y + rb * c0.z;
    vec3 c1 = vec3( c0.y, rr * bb - rb * rb, rg * rb - rr * gb );
    vec3 c2 = vec3( c0.z, c1.z, rr * gg - rg * rg );
    vec3 a = ( c0 * cov.x + c1 * cov.y + c2 * cov.z ) / max( det, 1e-20 );
    coefficients = vec4( a, m.a - dot( a, mI ) );
}
)GLSL";

// The keyed frame at the frame texture's own size: the frame's colour times the mask that the
// (smoothed) linear model gives for this pixel's own colour.
const char kGuideKeyFS[] = R"GLSL(#version 410 core
uniform sampler2D frame;
uniform sampler2D coefficients;
uniform vec2 maxUV;
out vec4 fragColor;
void main()
{
    vec4 c = texelFetch( frame, ivec2( gl_FragCoord.xy ), 0 );
    vec2 uv = gl_FragCoord.xy / vec2( textureSize( frame, 0 ) ) / maxUV;
    vec4 ab = texture( coefficients, clamp( uv, 0.0, 1.0 ) );
    float m = clamp( dot( ab.rgb, c.rgb ) + ab.a, 0.0, 1.0 );
    fragColor = c * m;
}
)GLSL";

}  // namespace qelfx::segment

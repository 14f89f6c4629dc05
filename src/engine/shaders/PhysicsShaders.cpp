#include "engine/shaders/PhysicsShaders.h"

namespace qelfx {

// Body physics at analysis size. `warm` is a float uniform (the engine sets 0 or 1) that
// multiplies every velocity and displacement written. `dt` is the engine's clamped step (never below 1/240 s), so it is
// divided by without a guard; the flow solve divides by max(det, 1e-6).
//
// One computation, two outputs, written in one draw:
//   location 0 -> (spring velocity, maskField g, maskField a)   [physVPair]
//   location 1 -> (body velocity, spring displacement)          [physPair]
// Velocities are in uv units per second, displacements in uv units.
// What the flow window reads at each of its samples: the signal's central differences and its
// change since last frame, (gx, gy, t, 0). The window's samples lie 1.5 analysis texels apart
// around texel centres, so all of them fall on a grid of half-texel spacing; this pass makes
// that grid once per frame, kFlowPad texels beyond the picture on every side (the window reaches
// 3), so that the window fetches 25 values instead of sampling 150. Grid point m lies at
// m / 2 - kFlowPad analysis texels; each value is computed exactly as the window computed it.
const char kFlowGradientFS[] = R"GLSL(#version 410 core
uniform sampler2D fieldTex;
uniform sampler2D physVTex;
uniform vec2 fieldTexel;
uniform float dt;
out vec4 fragColor;

const float kFlowPad = 3.0;

float sig( vec2 q )
{
    vec4 f = texture( fieldTex, q );
    return 0.75 * f.g + 0.25 * f.a;
}

void main()
{
    vec2 e = fieldTexel;
    vec2 q = ( floor( gl_FragCoord.xy ) * 0.5 - kFlowPad ) * e;
    float gx = ( sig( q + vec2( e.x, 0.0 ) ) - sig( q - vec2( e.x, 0.0 ) ) ) / ( 2.0 * e.x );
    float gy = ( sig( q + vec2( 0.0, e.y ) ) - sig( q - vec2( 0.0, e.y ) ) ) / ( 2.0 * e.y );
    vec4 pv = texture( physVTex, q );
    float t = ( sig( q ) - ( 0.75 * pv.b + 0.25 * pv.a ) ) / dt;
    fragColor = vec4( gx, gy, t, 0.0 );
}
)GLSL";

const char kPhysicsFS[] = R"GLSL(#version 410 core
uniform sampler2D fieldTex;
uniform sampler2D physTex;
uniform sampler2D physVTex;
uniform sampler2D gradTex;
uniform vec2 fieldTexel;
uniform float dt;
uniform float warm;
uniform float inertia;
in vec2 uv;
layout( location = 0 ) out vec4 fragSpring;
layout( location = 1 ) out vec4 fragBody;

// Damped spring: stiffness 101 (about 1.6 Hz), damping ratio 0.35.
const float kSpringK = 101.0;
const float kSpringC = 2.0 * 0.35 * sqrt( kSpringK );

void main()
{
    vec2 e = fieldTexel;
    vec4 F = texture( fieldTex, uv );
    vec4 P = texture( physTex, uv );
    vec4 V = texture( physVTex, uv );

    // Regularised Lucas-Kanade over a 5 x 5 window at a stride of 1.5 texels, on the signal
    // tracked by the flow estimate (soft mask plus a quarter of the luma): its gradients and its
    // change since the signal the spring output stored in physVTex last frame, from gradTex
    // (kFlowGradientFS), where the window's sample at texel c + 0.5 + 1.5 (i, j) is grid point
    // 2 c + 1 + 3 (i, j) + 2 kFlowPad.
    ivec2 c = ivec2( gl_FragCoord.xy );
    float sxx = 0.0;
    float sxy = 0.0;
    float syy = 0.0;
    float sxt = 0.0;
    float syt = 0.0;
    for ( int j = -2; j <= 2; ++j )
    {
        for ( int i = -2; i <= 2; ++i )
        {
            vec3 g = texelFetch( gradTex, 2 * c + 7 + 3 * ivec2( i, j ), 0 ).xyz;
            float gx = g.x;
            float gy = g.y;
            float t = g.z;
            float w = exp( -float( i * i + j * j ) * 0.25 );
            sxx += gx * gx * w;
            sxy += gx * gy * w;
            syy += gy * gy * w;
            sxt += gx * t * w;
            syt += gy * t * w;
        }
    }
    float tr = sxx + syy;
    float lambda = 0.02 * tr + 0.001;
    float det = ( sxx + lambda ) * ( syy + lambda ) - sxy * sxy;
    vec2 vn = -vec2( ( syy + lambda ) * sxt - sxy * syt, ( sxx + lambda ) * syt - sxy * sxt ) / max( det, 1e-6 );
    vn = clamp( vn, -4.0, 4.0 );
    // Speeds below 0.03 uv/s are keying and sensor noise.
    vn *= smoothstep( 0.03, 0.09, length( vn ) );

    // Trust the flow only where the signal has structure to track.
    float conf = smoothstep( 20.0, 200.0, tr ) * warm;

    // Velocity of the ring of neighbours 2.5 texels away; texels inside the body count more.
    vec2 nbr = vec2( 0.0 );
    float nbrWeight = 0.0;
    for ( int k = 0; k < 8; ++k )
    {
        float a = 6.28318530718 * float( k ) / 8.0;
        vec2 q = uv + vec2( cos( a ), sin( a ) ) * e * 2.5;
        float w = 0.3 + texture( fieldTex, q ).g;
        nbr += texture( physTex, q ).rg * w;
        nbrWeight += w;
    }
    nbr /= nbrWeight;

    // Velocity persists with a time constant of 1/1.5 s inside the body and 1/4 s outside.
    float inside = smoothstep( 0.3, 0.7, F.g );
    float keep = exp( -dt * mix( 4.0, 1.5, inside ) );
    vec2 vel = mix( mix( nbr, P.rg, 0.35 ) * keep, vn, conf * 0.6 ) * warm;

    // The spring is driven by the body's acceleration.
    vec2 acc = clamp( ( vel - P.rg ) / dt, -6.0, 6.0 );
    vec2 sv = V.rg + ( -kSpringK * P.ba - kSpringC * V.rg - acc * 3.0 * inertia ) * dt;
    vec2 D = clamp( P.ba + sv * dt, -0.08, 0.08 );

    fragSpring = vec4( sv * warm, F.g, F.a );
    fragBody = vec4( vel, D * warm );
}
)GLSL";

// The inertial shift of effects that generic inertia moves as a whole: the body's mean spring
// displacement (weighted by the person's coverage), fading smoothly to nothing away from the
// body. Made once per frame at a quarter of the analysis size, by one program in four small
// passes chosen by `stage`:
//   0 gather: one texel per 4 x 4 analysis texels of `physTex` and `fieldTex` (clamped at the
//     far edges), the mean of (displacement x coverage, coverage): (mean D m, mean m, 1).
//   1 total, into one texel: the coverage-weighted mean displacement over the whole picture of
//     the gathered `src`, so that a body moves as one piece however much its texels' springs
//     differ: (mean D, 0, 1); no coverage at all gives no displacement.
//   2 and 3: the gathered coverage (b of `src`) blurred by a normalised Gaussian of `sigma`
//     texels, `radius` texels each way, the edge texels repeated: across (2) writes
//     (0, 0, coverage, 1); down (3) writes the shift: the mean displacement of `totalTex` in
//     full where the coverage around reaches kNearBody, in proportion below it:
//     (shift, coverage, 1).
const char kInertiaFS[] = R"GLSL(#version 410 core
uniform sampler2D physTex;
uniform sampler2D fieldTex;
uniform sampler2D src;
uniform sampler2D totalTex;
uniform int stage;
uniform float sigma;
uniform int radius;
out vec4 fragColor;

const float kNearBody = 0.05;

vec4 gather()
{
    ivec2 last = textureSize( physTex, 0 ) - 1;
    ivec2 base = ivec2( gl_FragCoord.xy ) * 4;
    vec3 sum = vec3( 0.0 );
    for ( int j = 0; j < 4; ++j )
    {
        for ( int i = 0; i < 4; ++i )
        {
            ivec2 t = min( base + ivec2( i, j ), last );
            float m = texelFetch( fieldTex, t, 0 ).r;
            sum += vec3( texelFetch( physTex, t, 0 ).ba * m, m );
        }
    }
    return vec4( sum / 16.0, 1.0 );
}

vec4 total()
{
    ivec2 size = textureSize( src, 0 );
    vec3 sum = vec3( 0.0 );
    for ( int y = 0; y < size.y; ++y )
        for ( int x = 0; x < size.x; ++x )
            sum += texelFetch( src, ivec2( x, y ), 0 ).rgb;
    return vec4( sum.xy / max( sum.z, 1e-6 ), 0.0, 1.0 );
}

vec4 blur( ivec2 dir, bool finish )
{
    ivec2 last = textureSize( src, 0 ) - 1;
    ivec2 p = ivec2( gl_FragCoord.xy );
    float sum = 0.0;
    float wsum = 0.0;
    for ( int k = -radius; k <= radius; ++k )
    {
        float w = exp( -float( k * k ) / ( 2.0 * sigma * sigma ) );
        sum += texelFetch( src, clamp( p + dir * k, ivec2( 0 ), last ), 0 ).b * w;
        wsum += w;
    }
    float coverage = sum / wsum;
    vec2 shift = vec2( 0.0 );
    if ( finish )
        shift = texelFetch( totalTex, ivec2( 0 ), 0 ).xy * min( coverage / kNearBody, 1.0 );
    return vec4( shift, coverage, 1.0 );
}

void main()
{
    if ( stage == 0 )
        fragColor = gather();
    else if ( stage == 1 )
        fragColor = total();
    else
        fragColor = blur( stage == 2 ? ivec2( 1, 0 ) : ivec2( 0, 1 ), stage == 3 );
}
)GLSL";

}  // namespace qelfx

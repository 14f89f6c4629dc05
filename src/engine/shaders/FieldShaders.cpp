#include "engine/shaders/FieldShaders.h"

namespace qelfx {

// The mask field passes work at analysis size (480 texels wide) into half-float targets.
// Mode-like uniforms are floats, as the engine sets them: `maskMode` (0 alpha, 1 luma key,
// 2 full frame) is rounded inside the shader, `passIndex` and `warm` are compared against 0.5.

// The field pass: coverage and luma, four sub-samples per field texel, each read from the
// visible part of the input (`maxUV`). r = mean coverage, a = mean of luma times alpha; g and b
// are filled by the blurs. With FIELD_WITH_MOTION 1 it draws the motion field beside it, at
// location 1, from the same four points: r = history (raw motion or the decayed history spread
// into its four neighbours, whichever is larger), g = raw motion, b = luma of this frame, a = 1.
// That luma is the premultiplied colour's. `warm` is a float uniform (the engine sets 0 or 1)
// used as a multiplier, so raw motion is 0 during warm-up; `sens` and `decay` are floats too,
// `decay` already made frame-rate independent by the engine. Each output is computed as it would
// be alone.
const char kFieldPassGLSL[] = R"GLSL(
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;
uniform float lumaKey;
in vec2 uv;

// The picture's point p (0..1) in the input, half a texel inside its visible part.
vec2 inputUV( vec2 p )
{
    vec2 h = 0.5 / vec2( textureSize( inputTexture, 0 ) );
    return clamp( clamp( p, 0.0, 1.0 ) * maxUV, h, maxUV - h );
}

vec4 fieldValue()
{
    vec2 o = fieldTexel * 0.25;
    vec2 taps[4] = vec2[4]( vec2( -o.x, -o.y ), vec2( o.x, -o.y ), vec2( -o.x, o.y ), vec2( o.x, o.y ) );
    int mode = int( maskMode + 0.5 );
    float m = 0.0;
    float l = 0.0;
    for ( int k = 0; k < 4; ++k )
    {
        vec4 c = texture( inputTexture, inputUV( uv + taps[k] ) );
        vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3( 0.0 );
        float y = 0.299 * s.r + 0.587 * s.g + 0.114 * s.b;
        float cov;
        if ( mode == 0 )
            cov = c.a;
        else if ( mode == 1 )
            cov = c.a < 1e-4 ? 0.0 : smoothstep( lumaKey - 0.04, lumaKey + 0.04, y );
        else
            cov = 1.0;
        m += cov;
        l += y * c.a;
    }
    return vec4( m * 0.25, 0.0, 0.0, l * 0.25 );
}

#if FIELD_WITH_MOTION
uniform sampler2D prevTex;
uniform float sens;
uniform float decay;
uniform float warm;
layout( location = 0 ) out vec4 fragColor;
layout( location = 1 ) out vec4 fragMotion;

float lumaAt( vec2 p )
{
    vec3 c = texture( inputTexture, inputUV( p ) ).rgb;
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}

vec4 motionValue()
{
    vec2 o = fieldTexel * 0.25;
    float lc = 0.25 * ( lumaAt( uv + vec2( -o.x, -o.y ) ) + lumaAt( uv + vec2( o.x, -o.y ) )
                      + lumaAt( uv + vec2( -o.x, o.y ) ) + lumaAt( uv + vec2( o.x, o.y ) ) );

    vec4 p = texture( prevTex, uv );
    float thr = mix( 0.14, 0.012, sens );
    float raw = smoothstep( thr, thr * 2.5 + 0.02, abs( lc - p.b ) ) * warm;

    float nb = 0.25 * ( texture( prevTex, uv + vec2( fieldTexel.x, 0.0 ) ).r
                      + texture( prevTex, uv - vec2( fieldTexel.x, 0.0 ) ).r
                      + texture( prevTex, uv + vec2( 0.0, fieldTexel.y ) ).r
                      + texture( prevTex, uv - vec2( 0.0, fieldTexel.y ) ).r );

    float hist = max( raw, mix( p.r, nb, 0.5 ) * decay );
    return vec4( hist, raw, lc, 1.0 );
}
#else
out vec4 fragColor;
#endif

void main()
{
    fragColor = fieldValue();
#if FIELD_WITH_MOTION
    fragMotion = motionValue();
#endif
}
)GLSL";

std::string FieldPassFS(bool withMotion) {
  return std::string("#version 410 core\n#define FIELD_WITH_MOTION ") + (withMotion ? "1" : "0") + "\n" +
         kFieldPassGLSL;
}

// Separable blur of the coverage, drawn twice: horizontally (`passIndex` 0) from r into g and b,
// then vertically (`passIndex` 1) from g into g and from b into b. g uses a 9-tap Gaussian with
// sigma 2 texels, b a 15-tap Gaussian at a stride of 3 texels. r and a pass through unchanged.
const char kFieldBlurFS[] = R"GLSL(#version 410 core
uniform sampler2D src;
uniform vec2 dir;
uniform float passIndex;
in vec2 uv;
out vec4 fragColor;

void main()
{
    bool horizontal = passIndex < 0.5;
    vec4 centre = texture( src, uv );

    float smallSum = 0.0;
    float smallWeight = 0.0;
    for ( int i = -4; i <= 4; ++i )
    {
        float w = exp( -float( i * i ) / 8.0 );
        vec4 t = texture( src, uv + dir * float( i ) );
        smallSum += ( horizontal ? t.r : t.g ) * w;
        smallWeight += w;
    }

    float largeSum = 0.0;
    float largeWeight = 0.0;
    for ( int i = -7; i <= 7; ++i )
    {
        float w = exp( -float( i * i ) / 32.0 );
        vec4 t = texture( src, uv + dir * float( i ) * 3.0 );
        largeSum += ( horizontal ? t.r : t.b ) * w;
        largeWeight += w;
    }

    fragColor = vec4( centre.r, smallSum / smallWeight, largeSum / largeWeight, centre.a );
}
)GLSL";

// Temporal steadying of the blurred field, per channel: small changes move by at least `amin`
// per frame, a change of 0.35 or more is taken at once. While `warm` is 0 the current field
// passes through so that both textures of the pair fill with real frames.
const char kFieldStabFS[] = R"GLSL(#version 410 core
uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;
in vec2 uv;
out vec4 fragColor;

void main()
{
    vec4 c = texture( curTex, uv );
    vec4 p = texture( prevTex, uv );
    vec4 a = clamp( amin + smoothstep( vec4( 0.06 ), vec4( 0.35 ), abs( c - p ) ), 0.0, 1.0 );
    fragColor = warm > 0.5 ? mix( p, c, a ) : c;
}
)GLSL";

}  // namespace qelfx

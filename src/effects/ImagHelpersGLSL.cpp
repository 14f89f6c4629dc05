#include "effects/ImagHelpersGLSL.h"

namespace qelfx {

// Pasted after the engine's common library, so everything there is callable here. The engine
// rewrites the coordinate name and the risky built-in calls of this text like the rest of the
// effect code, so the macro below reads the displaced coordinate in the main program.
const char kImagHelpersGLSL[] = R"GLSL(
// ---- IMAG helpers ----

// Per-pixel basics, used as the first statement of the effect's entry point:
// uv (0..1 over the image), P (aspect space), tx (one pixel in uv), s4 (input, premultiplied),
// a (input alpha), s (straight input colour), L (its luma).
#define SETUP vec2 uv = fxPic; vec2 P = toP( uv ); vec2 tx = 1.0 / resolution; vec4 s4 = srcPM( uv ); float a = s4.a; vec3 s = ( s4.a > 1e-4 ) ? s4.rgb / s4.a : vec3( 0.0 ); float L = luma( s );

// Straight input colour at p.
vec3 S( vec2 p ) { return srcRGB( p ); }

// Luma of the straight input colour at p.
float LU( vec2 p ) { return luma( srcRGB( p ) ); }

// A counter that steps r times per second.
float tick( float r ) { return floor( time * r ); }

// Film grain in -amt/2 .. amt/2, new every frame.
float grain( float amt )
{
    return ( hash21( gl_FragCoord.xy + fract( time * 13.7 ) * 97.0 ) - 0.5 ) * amt;
}

// Straight RGB to (hue 0..1, saturation, value); the small epsilons keep black finite.
vec3 rgb2hsv( vec3 c )
{
    vec4 K = vec4( 0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0 );
    vec4 p = mix( vec4( c.b, c.g, K.w, K.z ), vec4( c.g, c.b, K.x, K.y ), step( c.b, c.g ) );
    vec4 q = mix( vec4( p.x, p.y, p.w, c.r ), vec4( c.r, p.y, p.z, p.x ), step( p.x, c.r ) );
    float d = q.x - min( q.w, q.y );
    return vec3( abs( q.z + ( q.w - q.y ) / ( 6.0 * d + 1e-10 ) ), d / ( q.x + 1e-10 ), q.x );
}

// (hue, saturation, value) to RGB.
vec3 hsv2rgb( vec3 c )
{
    vec3 p = abs( fract( c.x + vec3( 0.0, 2.0 / 3.0, 1.0 / 3.0 ) ) * 6.0 - 3.0 );
    return c.z * mix( vec3( 1.0 ), clamp( p - 1.0, 0.0, 1.0 ), c.y );
}

// A fully bright colour of hue h (wrapped) and saturation sat.
vec3 hueRGB( float h, float sat ) { return hsv2rgb( vec3( fract( h ), sat, 1.0 ) ); }

// Contrast around 0.5: c = 0 leaves v unchanged.
float contrastF( float v, float c ) { return clamp( ( v - 0.5 ) * ( 1.0 + 2.0 * c ) + 0.5, 0.0, 1.0 ); }

// Sobel edge strength of the input luma, sampled r pixels apart.
float edgeMag( vec2 uv, float r )
{
    vec2 o = r / resolution;
    float tl = LU( uv + vec2( -o.x,  o.y ) );
    float tc = LU( uv + vec2(  0.0,  o.y ) );
    float tr = LU( uv + vec2(  o.x,  o.y ) );
    float ml = LU( uv + vec2( -o.x,  0.0 ) );
    float mr = LU( uv + vec2(  o.x,  0.0 ) );
    float bl = LU( uv + vec2( -o.x, -o.y ) );
    float bc = LU( uv + vec2(  0.0, -o.y ) );
    float br = LU( uv + vec2(  o.x, -o.y ) );
    float gx = ( tr + 2.0 * mr + br ) - ( tl + 2.0 * ml + bl );
    float gy = ( tl + 2.0 * tc + tr ) - ( bl + 2.0 * bc + br );
    return length( vec2( gx, gy ) );
}

// Blur of the straight input over radius r pixels: the centre (weight 2), eight taps at r
// (weight 1) and eight at r / 2 (weight 1.5), 22 in all.
vec3 blurR( vec2 uv, float r )
{
    vec3 c = S( uv ) * 2.0;
    float w = 2.0;
    for ( int i = 0; i < 8; i++ )
    {
        float an = float( i ) * 0.785398 + 0.39;
        vec2 d = vec2( cos( an ), sin( an ) ) / resolution;
        c += S( uv + d * r ) + S( uv + d * r * 0.5 ) * 1.5;
        w += 2.5;
    }
    return c / w;
}

// Cellular distances: x to the nearest feature point, y to the second nearest.
vec2 vor( vec2 q )
{
    vec2 c0 = floor( q );
    float d1 = 9.0;
    float d2 = 9.0;
    for ( int oy = -1; oy <= 1; oy++ )
    {
        for ( int ox = -1; ox <= 1; ox++ )
        {
            vec2 id = c0 + vec2( float( ox ), float( oy ) );
            float d = length( q - id - hash22( id ) );
            if ( d < d1 ) { d2 = d1; d1 = d; }
            else if ( d < d2 ) { d2 = d; }
        }
    }
    return vec2( d1, d2 );
}

// Final composite: the rounded-volume light of Volume_3D, then Mix blends colour and coverage
// from the untouched input to the effect; premultiplied and guarded.
vec4 finish( vec3 col, float alpha, vec2 uv )
{
    vec4 o = srcPM( uv );
    vec3 orig = ( o.a > 1e-4 ) ? o.rgb / o.a : vec3( 0.0 );
    vec3 c = mix( orig, clamp( vol3D( clamp( col, 0.0, 1.0 ), uv, Volume_3D ), 0.0, 1.0 ), Mix );
    float aa = mix( o.a, clamp( alpha, 0.0, 1.0 ), Mix );
    return safePM( vec4( c * aa, aa ) );
}
)GLSL";

}  // namespace qelfx

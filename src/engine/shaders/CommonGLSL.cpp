#include "engine/shaders/CommonGLSL.h"

namespace qelfx {

// The "QelFX common" library. It sits after the safe-math block and before the effect code in
// the main, pre and state programs, and is rewritten together with the effect code, so its
// pow/sqrt/normalize/smoothstep/log2 calls end up on the fx overloads: every such call here
// uses an argument type that the safe-math block provides.
//
// It declares only the uniforms that the engine hands to effect code through the library.
// The frame header (resolution, time, inputTexture, ...), the parameter uniforms and the
// per-variant names (fxUV, fxUV0, fxPic, revealField, inertiaField, fxInertiaPre) are declared by
// the text in front of it. Of the parameters it reads only those every effect has: Scope,
// Mask_Source, Luma_Key and Inertia.
//
// Conventions: positions are uv (0..1 over the visible image, origin bottom left) unless a
// function says P (1 high, ASPECT() wide); colours are premultiplied unless called straight.
const char kCommonGLSL[] = R"GLSL(
// ---- QelFX common ----
#define PI 3.14159265359
#define TAU 6.28318530718

// Part of inputTexture covered by the image (image size / texture size).
uniform vec2 maxUV;
// Person field at analysis size: r mask, g small blur, b large blur, a luma.
uniform sampler2D maskField;
uniform vec2 fieldTexel;
// Bars elapsed, fractional.
uniform float beatClock;
// Motion: r history, g raw motion, b luma.
uniform sampler2D motionField;
// Body physics: rg velocity (uv per second), ba inertial spring displacement (uv).
uniform sampler2D physField;
// The effect's memory and the state pass counters.
uniform sampler2D stateTex;
uniform vec2 stateTexel;
uniform float stateDt;
uniform int stateIter;
// Past frames, newest first, with their ages in seconds.
uniform sampler2D echoTex0;
uniform sampler2D echoTex1;
uniform sampler2D echoTex2;
uniform sampler2D echoTex3;
uniform vec4 echoAge;
uniform int echoCount;
// Output of the pre pass.
uniform sampler2D preTex;
uniform vec2 preTexel;
// Brand kit: text lines (one per row, 8-bit coverage) and a premultiplied, mipmapped logo.
// brandRow[k]: used u width, v top, v bottom, line width in line heights.
// brandLogoInfo: loaded, aspect w/h, placement, opacity.
// brandLogoPos: offset x, y in screen fractions, size, line spacing.
uniform sampler2D brandTex;
uniform vec4 brandRow[16];
uniform int brandLines;
uniform sampler2D brandLogo;
uniform vec4 brandLogoInfo;
uniform vec4 brandLogoPos;

// ---- field and memory access (positions clamped to the image) ----
vec4 motionAt( vec2 p ) { return texture( motionField, clamp( p, 0.0, 1.0 ) ); }
vec2 bodyVel( vec2 p ) { return texture( physField, clamp( p, 0.0, 1.0 ) ).rg; }
vec2 inertiaD( vec2 p ) { return texture( physField, clamp( p, 0.0, 1.0 ) ).ba; }

vec4 echoAt( int i, vec2 p )
{
    vec2 q = clamp( p, 0.0, 1.0 );
    if ( i == 0 ) return texture( echoTex0, q );
    if ( i == 1 ) return texture( echoTex1, q );
    if ( i == 2 ) return texture( echoTex2, q );
    return texture( echoTex3, q );
}

vec4 stateAt( vec2 p ) { return texture( stateTex, clamp( p, 0.0, 1.0 ) ); }

// The texel under p, unfiltered: per-cell data stored in a reduced target costs one fetch.
vec4 stateCell( vec2 p )
{
    ivec2 s = textureSize( stateTex, 0 );
    ivec2 t = clamp( ivec2( p * vec2( s ) ), ivec2( 0 ), s - 1 );
    return texelFetch( stateTex, t, 0 );
}

vec4 preAt( vec2 p ) { return texture( preTex, clamp( p, 0.0, 1.0 ) ); }

vec4 preCell( vec2 p )
{
    ivec2 s = textureSize( preTex, 0 );
    ivec2 t = clamp( ivec2( p * vec2( s ) ), ivec2( 0 ), s - 1 );
    return texelFetch( preTex, t, 0 );
}

// ---- coordinates ----
float ASPECT() { return resolution.x / max( resolution.y, 1.0 ); }
// One pixel in P space.
float PX() { return 1.0 / max( resolution.y, 1.0 ); }
vec2 toP( vec2 uv ) { return vec2( uv.x * ASPECT(), uv.y ); }
vec2 toUV( vec2 P ) { return vec2( P.x / ASPECT(), P.y ); }

// Counter-clockwise rotation by a radians (matrix * vector).
mat2 rot2( float a )
{
    float c = cos( a );
    float s = sin( a );
    return mat2( c, s, -s, c );
}

// ---- hashes into 0..1 ----
// A hash's last step takes fract() of a product in the thousands, so a difference in the last bit
// of its dot product moves the result by as much as the whole range where it wraps past 1: a
// driver that contracts dot() into fused multiply-adds and one that does not then paint a cell
// of a backdrop in different colours. The dot product is spelled out with fma(), rounded once
// per step in this order everywhere (the order a fusing compiler gives dot()); `precise` keeps
// the compiler from splitting or reordering it.
float hashDot( vec2 a, vec2 b )
{
    precise float d = fma( a.y, b.y, a.x * b.x );
    return d;
}
float hashDot( vec3 a, vec3 b )
{
    precise float d = fma( a.z, b.z, fma( a.y, b.y, a.x * b.x ) );
    return d;
}

float hash11( float p )
{
    p = fract( p * 0.1031 );
    p *= p + 33.33;
    p *= p + p;
    return fract( p );
}

float hash21( vec2 p )
{
    vec3 q = fract( p.xyx * 0.1031 );
    q += hashDot( q, q.yzx + 33.33 );
    return fract( ( q.x + q.y ) * q.z );
}

vec2 hash22( vec2 p )
{
    vec3 q = fract( p.xyx * vec3( 0.1031, 0.1030, 0.0973 ) );
    q += hashDot( q, q.yzx + 33.33 );
    return fract( ( q.xx + q.yz ) * q.zy );
}

vec3 hash32( vec2 p )
{
    vec3 q = fract( p.xyx * vec3( 0.1031, 0.1030, 0.0973 ) );
    q += hashDot( q, q.yxz + 33.33 );
    return fract( ( q.xxy + q.yzz ) * q.zyx );
}

// ---- noise ----
// Value noise, 0..1, with a smooth cubic blend between lattice hashes.
float vnoise( vec2 p )
{
    vec2 i = floor( p );
    vec2 f = fract( p );
    vec2 u = f * f * ( 3.0 - 2.0 * f );
    return mix( mix( hash21( i ), hash21( i + vec2( 1.0, 0.0 ) ), u.x ),
                mix( hash21( i + vec2( 0.0, 1.0 ) ), hash21( i + vec2( 1.0, 1.0 ) ), u.x ), u.y );
}

// 3D simplex noise, about -1..1 (lattice modulo 289, gradients on a 7 x 7 ring).
vec3 _m289( vec3 x ) { return x - floor( x * ( 1.0 / 289.0 ) ) * 289.0; }
vec4 _m289( vec4 x ) { return x - floor( x * ( 1.0 / 289.0 ) ) * 289.0; }
vec4 _perm( vec4 x ) { return _m289( ( ( x * 34.0 ) + 1.0 ) * x ); }
vec4 _tis( vec4 r ) { return 1.79284291400159 - 0.85373472095314 * r; }

float snoise( vec3 v )
{
    const vec2 C = vec2( 1.0 / 6.0, 1.0 / 3.0 );
    const vec4 D = vec4( 0.0, 0.5, 1.0, 2.0 );

    // First corner: skew into the simplex lattice.
    vec3 i = floor( v + dot( v, C.yyy ) );
    vec3 x0 = v - i + dot( i, C.xxx );

    // The other three corners, ordered by comparing the offsets.
    vec3 g = step( x0.yzx, x0.xyz );
    vec3 l = 1.0 - g;
    vec3 i1 = min( g.xyz, l.zxy );
    vec3 i2 = max( g.xyz, l.zxy );
    vec3 x1 = x0 - i1 + C.xxx;
    vec3 x2 = x0 - i2 + C.yyy;
    vec3 x3 = x0 - D.yyy;

    // Permute the corner lattice coordinates, z first.
    i = _m289( i );
    vec4 p = _perm( _perm( _perm(
                 i.z + vec4( 0.0, i1.z, i2.z, 1.0 ) )
               + i.y + vec4( 0.0, i1.y, i2.y, 1.0 ) )
               + i.x + vec4( 0.0, i1.x, i2.x, 1.0 ) );

    // Gradients from a 7 x 7 ring mapped onto an octahedron.
    float n_ = 0.142857142857;
    vec3 ns = n_ * D.wyz - D.xzx;
    vec4 j = p - 49.0 * floor( p * ns.z * ns.z );
    vec4 x_ = floor( j * ns.z );
    vec4 y_ = floor( j - 7.0 * x_ );
    vec4 x = x_ * ns.x + ns.yyyy;
    vec4 y = y_ * ns.x + ns.yyyy;
    vec4 h = 1.0 - abs( x ) - abs( y );
    vec4 b0 = vec4( x.xy, y.xy );
    vec4 b1 = vec4( x.zw, y.zw );
    vec4 s0 = floor( b0 ) * 2.0 + 1.0;
    vec4 s1 = floor( b1 ) * 2.0 + 1.0;
    vec4 sh = -step( h, vec4( 0.0 ) );
    vec4 a0 = b0.xzyw + s0.xzyw * sh.xxyy;
    vec4 a1 = b1.xzyw + s1.xzyw * sh.zzww;
    vec3 p0 = vec3( a0.xy, h.x );
    vec3 p1 = vec3( a0.zw, h.y );
    vec3 p2 = vec3( a1.xy, h.z );
    vec3 p3 = vec3( a1.zw, h.w );

    vec4 norm = _tis( vec4( dot( p0, p0 ), dot( p1, p1 ), dot( p2, p2 ), dot( p3, p3 ) ) );
    p0 *= norm.x;
    p1 *= norm.y;
    p2 *= norm.z;
    p3 *= norm.w;

    // Sum the corner contributions with a radial falloff.
    vec4 m = max( 0.6 - vec4( dot( x0, x0 ), dot( x1, x1 ), dot( x2, x2 ), dot( x3, x3 ) ), 0.0 );
    m = m * m;
    return 42.0 * dot( m * m, vec4( dot( p0, x0 ), dot( p1, x1 ), dot( p2, x2 ), dot( p3, x3 ) ) );
}

// Five octaves of value noise, 0..1; each octave is rotated and shifted to hide the lattice.
float fbm2( vec2 p )
{
    float s = 0.0;
    float a = 0.5;
    for ( int k = 0; k < 5; k++ )
    {
        s += a * vnoise( p );
        p = rot2( 0.5 ) * p * 2.03 + 11.7;
        a *= 0.5;
    }
    return s / 0.96875;
}

// Four octaves of simplex noise, mapped to about 0..1.
float fbm3( vec3 p )
{
    float s = 0.0;
    float a = 0.5;
    for ( int k = 0; k < 4; k++ )
    {
        s += a * snoise( p );
        p = p * 2.02 + vec3( 5.1, 1.7, 9.3 );
        a *= 0.5;
    }
    return 0.5 + 0.5 * s / 0.9375;
}

// ---- input and mask ----
// Rec. 601 luma of a straight colour.
float luma( vec3 c ) { return dot( c, vec3( 0.299, 0.587, 0.114 ) ); }

// Where the input is read for a point of the picture (0..1): inside its visible part and at
// least half a texel from that part's edges, so that a padded texture's padding is never blended in.
vec2 inputUV( vec2 p )
{
    vec2 h = 0.5 / vec2( textureSize( inputTexture, 0 ) );
    return clamp( clamp( p, 0.0, 1.0 ) * maxUV, h, maxUV - h );
}

vec4 srcPM( vec2 p ) { return texture( inputTexture, inputUV( p ) ); }

// Straight input colour; black where the input is transparent.
vec3 srcRGB( vec2 p )
{
    vec4 c = srcPM( p );
    return c.a > 1e-4 ? c.rgb / c.a : vec3( 0.0 );
}

// Person mask at full resolution: 1 for the full frame, else the input's alpha or a soft
// luma key (a transparent pixel is never part of the person).
float maskAt( vec2 p )
{
    if ( Scope < 0.5 ) return 1.0;
    vec4 c = srcPM( p );
    if ( int( Mask_Source + 0.5 ) == 1 )
    {
        vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3( 0.0 );
        return smoothstep( Luma_Key - 0.04, Luma_Key + 0.04, luma( s ) ) * step( 1e-4, c.a );
    }
    return c.a;
}

vec4 field( vec2 p ) { return texture( maskField, clamp( p, 0.0, 1.0 ) ); }

// ---- the body as a rounded volume ----
// Central differences of the mask field two texels apart. F is the field at uv; gB is the
// slope of the blurs (the inflated body), gL the luma relief inside the person, gM the crisp
// silhouette edge.
void _bodySlopes( vec2 uv, out vec4 F, out vec2 gB, out vec2 gL, out vec2 gM )
{
    vec2 e = fieldTexel * 2.0;
    F = field( uv );
    vec4 Fx1 = field( uv + vec2( e.x, 0.0 ) );
    vec4 Fx0 = field( uv - vec2( e.x, 0.0 ) );
    vec4 Fy1 = field( uv + vec2( 0.0, e.y ) );
    vec4 Fy0 = field( uv - vec2( 0.0, e.y ) );
    gB = vec2( Fx1.b * 0.65 + Fx1.g * 0.35 - Fx0.b * 0.65 - Fx0.g * 0.35,
               Fy1.b * 0.65 + Fy1.g * 0.35 - Fy0.b * 0.65 - Fy0.g * 0.35 );
    gL = vec2( Fx1.a - Fx0.a, Fy1.a - Fy0.a ) * step( 0.2, F.r );
    gM = vec2( Fx1.r - Fx0.r, Fy1.r - Fy0.r );
}

// Lights a straight colour as if the keyed body were a rounded volume: key, rim and specular
// light, normalised so that a flat surface keeps its colour.
vec3 vol3D( vec3 col, vec2 uv, float amt )
{
    if ( amt <= 0.001 ) return col;
    vec4 F;
    vec2 gB, gL, gM;
    _bodySlopes( uv, F, gB, gL, gM );
    vec3 N = normalize( vec3( -( gB * 7.0 + gM * 1.2 + gL * 1.8 ), 1.0 ) );

    vec3 Ld = normalize( vec3( -0.45, 0.55, 0.7 ) );
    vec3 H = normalize( Ld + vec3( 0.0, 0.0, 1.0 ) );
    // What a flat, camera-facing surface would get: divided or subtracted out below.
    float flatD = 0.3 + 1.0 * Ld.z;
    float flatS = pow( H.z, 40.0 );

    float dif = ( 0.3 + 1.0 * clamp( dot( N, Ld ), 0.0, 1.0 ) ) / flatD;
    float rim = pow( 1.0 - clamp( N.z, 0.0, 1.0 ), 1.6 );
    float spc = max( pow( clamp( dot( N, H ), 0.0, 1.0 ), 40.0 ) - flatS, 0.0 );
    // Darken towards the thin parts of the body, but not where the wide blur is full.
    float ao = mix( 1.0, smoothstep( 0.0, 0.6, F.b ) * 0.45 + 0.55, step( 0.02, 1.0 - F.b ) );

    vec3 lit = col * dif * ao + ( col * 0.6 + 0.4 ) * rim * 0.7 + spc * 0.55;
    return mix( col, lit, amt * smoothstep( 0.02, 0.25, F.r + F.g * 0.5 ) );
}

vec4 vol3DPM( vec4 pm, vec2 uv, float amt )
{
    vec3 c = pm.a > 1e-4 ? pm.rgb / pm.a : vec3( 0.0 );
    return vec4( vol3D( c, uv, amt ) * pm.a, pm.a );
}

// Gradient of field channel ch in uv units; it points into the person.
vec2 fieldGrad( vec2 p, int ch )
{
    vec2 e = fieldTexel * 1.5;
    vec4 a = field( p + vec2( e.x, 0.0 ) );
    vec4 b = field( p - vec2( e.x, 0.0 ) );
    vec4 c = field( p + vec2( 0.0, e.y ) );
    vec4 d = field( p - vec2( 0.0, e.y ) );
    return vec2( a[ch] - b[ch], c[ch] - d[ch] ) / ( 2.0 * e );
}

// ---- small helpers ----
// Four-stop gradient map over t in 0..1.
vec3 grad4( float t, vec3 a, vec3 b, vec3 c, vec3 d )
{
    t = clamp( t, 0.0, 1.0 ) * 3.0;
    if ( t < 1.0 ) return mix( a, b, t );
    if ( t < 2.0 ) return mix( b, c, t - 1.0 );
    return mix( c, d, t - 2.0 );
}

// 0xRRGGBB to a colour.
vec3 hex( int h )
{
    return vec3( float( ( h >> 16 ) & 255 ), float( ( h >> 8 ) & 255 ), float( h & 255 ) ) / 255.0;
}

// Straight colour and coverage to a valid premultiplied colour.
vec4 outPM( vec3 c, float a )
{
    a = clamp( a, 0.0, 1.0 );
    return vec4( clamp( c, 0.0, 1.0 ) * a, a );
}

// Final guard for an effect's output: no NaN or infinity reaches the host, and rgb <= a.
vec4 safePM( vec4 c )
{
    if ( any( isnan( c ) ) || any( isinf( c ) ) ) return vec4( 0.0 );
    c = clamp( c, 0.0, 1.0 );
    return vec4( min( c.rgb, vec3( c.a ) ), c.a );
}

// Premultiplied top over under.
vec4 over( vec4 top, vec4 under ) { return top + under * ( 1.0 - top.a ); }

// ---- physics in P space ----
vec2 bodyVelP( vec2 p )
{
    vec2 v = bodyVel( p ) * 1.6;
    return vec2( v.x * ASPECT(), v.y );
}

vec2 inertiaP( vec2 p )
{
    vec2 d = inertiaD( p );
    return vec2( d.x * ASPECT(), d.y ) * Inertia;
}

// ---- 3D studio look ----
// A lit tube lying along a level line of the wide mask blur, following the silhouette;
// premultiplied. inset moves the level followed inwards, lumpy adds a slow noisy wobble.
vec4 rimTube3( vec2 uv, float width, vec3 c0, vec3 c1, vec3 hi, float gloss, float inset, float lumpy )
{
    if ( width <= 0.001 ) return vec4( 0.0 );
    float hw = 0.05 + 0.14 * width;
    float cb = 0.5 + inset * 0.2;
    vec2 pp = uv * vec2( resolution.x / resolution.y, 1.0 );
    float nz = ( fbm2( pp * 7.0 + vec2( 0.0, time * 0.1 ) ) - 0.5 ) * lumpy * 1.2;

    float b = field( uv ).b;
    float w = 1.0 - abs( b - cb ) / hw + nz;
    if ( w <= 0.0 ) return vec4( 0.0 );

    // Cross-section: the slope of the distance to the level gives the tube's normal.
    vec2 e = fieldTexel * 1.5;
    float wx = abs( field( uv + vec2( e.x, 0.0 ) ).b - cb ) - abs( field( uv - vec2( e.x, 0.0 ) ).b - cb );
    float wy = abs( field( uv + vec2( 0.0, e.y ) ).b - cb ) - abs( field( uv - vec2( 0.0, e.y ) ).b - cb );
    float prof = sqrt( clamp( w, 0.0, 1.0 ) );
    vec3 N = normalize( vec3( vec2( wx, wy ) / hw * 5.0 / max( prof, 0.2 ) + vec2( nz, nz ) * 0.6, 1.0 ) );

    vec3 Ld = normalize( vec3( -0.4, 0.6, 0.7 ) );
    float df = max( dot( N, Ld ), 0.0 );
    float sp = pow( max( dot( reflect( -Ld, N ), vec3( 0.0, 0.0, 1.0 ) ), 0.0 ), 20.0 + 60.0 * gloss );
    float fr = pow( 1.0 - N.z, 2.0 );
    vec3 col = mix( c0, c1, df ) * ( 0.45 + 0.7 * df ) + hi * sp * ( 0.4 + gloss ) + c1 * fr * 0.35;
    float al = smoothstep( 0.0, 0.15, w );
    return vec4( col * al, al );
}

// Turns a flat premultiplied effect picture into a lit, glossy object with a 3D rim and a
// drop shadow. relief: amount of lighting; edge: rim tube width; shadow: shadow opacity.
vec4 make3DPM( vec4 fx, vec2 uv, float relief, float edge, float shadow )
{
    vec4 F;
    vec2 gB, gL, gM;
    _bodySlopes( uv, F, gB, gL, gM );
    vec3 N = normalize( vec3( -( gB * 7.5 + gL * 2.2 ) * relief, 1.0 ) );

    vec3 c = fx.a > 1e-4 ? fx.rgb / fx.a : vec3( 0.0 );
    float cm = max( c.r, max( c.g, c.b ) );
    vec3 hueC = cm > 1e-3 ? c / cm : vec3( 1.0 );

    // Key light swings with the body's motion; rim light from behind; soft fill.
    vec2 bv = bodyVel( uv ) * 1.6;
    vec3 V = vec3( 0.0, 0.0, 1.0 );
    vec3 Lk = normalize( vec3( -0.45 - bv.x * 0.5, 0.62 - bv.y * 0.5, 0.62 ) );
    vec3 Lr = normalize( vec3( 0.75, 0.25, -0.35 ) );
    vec3 Lf = normalize( vec3( 0.5, -0.3, 0.8 ) );

    float dk = max( dot( N, Lk ), 0.0 );
    float df = max( dot( N, Lf ), 0.0 );
    float wrapR = clamp( ( dot( N, Lr ) + 0.55 ) / 1.55, 0.0, 1.0 );
    float fres = pow( 1.0 - max( N.z, 0.0 ), 2.5 );
    vec3 hk = normalize( Lk + V );
    float coat = pow( max( dot( N, hk ), 0.0 ), 110.0 );
    float broad = pow( max( dot( N, hk ), 0.0 ), 14.0 );
    float ao = mix( 0.55, 1.0, smoothstep( 0.45, 0.92, F.b ) );

    vec3 lit = c * ( vec3( 1.0, 0.96, 0.9 ) * dk * 1.0 + vec3( 0.75, 0.85, 1.0 ) * df * 0.28 + 0.4 ) * ao
             + vec3( 1.0, 0.97, 0.92 ) * ( coat * 0.95 + broad * 0.18 )
             + mix( vec3( 0.65, 0.8, 1.0 ), hueC, 0.65 ) * fres * wrapR * 0.9;
    // Soft tone map, then push the colour a little away from its grey.
    lit = 1.0 - exp( -lit * 1.7 );
    lit = mix( vec3( luma( lit ) ), lit, 1.18 );
    vec4 r = vec4( mix( c, lit, clamp( relief * 1.1, 0.0, 1.0 ) ) * fx.a, fx.a );

    // Rim tube tinted by the effect, or by the input a little inside the body where the
    // effect is transparent.
    vec2 g = fieldGrad( uv, 2 );
    vec2 inw = length( g ) > 1e-3 ? normalize( g ) * 0.015 : vec2( 0.0 );
    vec4 s4 = srcPM( uv + inw );
    vec3 tint = fx.a > 0.25 ? c : ( s4.a > 1e-3 ? s4.rgb / s4.a : vec3( 0.6 ) );
    vec4 rim = rimTube3( uv, edge, tint * 0.3, tint * 1.15 + 0.05, vec3( 1.0 ), 0.9, 0.35, 0.55 );
    vec4 res = over( rim, r );

    // A soft shadow 0.02 right and 0.032 down, and a tight contact shadow.
    float sh = smoothstep( 0.05, 0.55, field( uv - vec2( 0.02, -0.032 ) ).b ) * 0.55
             + smoothstep( 0.3, 0.6, field( uv - vec2( 0.004, -0.006 ) ).b ) * 0.35;
    return over( res, vec4( 0.0, 0.0, 0.0, clamp( sh * shadow, 0.0, 0.9 ) * ( 1.0 - res.a ) ) );
}

// Premultiplied overlay onto a straight colour with alpha.
void hudOver( inout vec3 col, inout float alpha, vec4 hud )
{
    float na = hud.a + alpha * ( 1.0 - hud.a );
    if ( na > 1e-4 ) col = ( hud.rgb + col * alpha * ( 1.0 - hud.a ) ) / na;
    alpha = na;
}

// ---- brand kit: text lines and a logo; inert while its uniforms are zero ----
// Width of line k in line heights.
float brandW( int k )
{
    if ( k < 0 || k >= brandLines || k >= 16 ) return 0.0;
    return brandRow[k].w;
}

// Coverage of line k at q, in line units (q.x along the line, q.y 0..1 bottom to top).
float brandInk( int k, vec2 q )
{
    if ( k < 0 || k >= brandLines || k >= 16 ) return 0.0;
    vec4 row = brandRow[k];
    if ( q.y < 0.0 || q.y > 1.0 || q.x < 0.0 || q.x > row.w ) return 0.0;
    return texture( brandTex, vec2( q.x / max( row.w, 1e-4 ) * row.x, mix( row.z, row.y, q.y ) ) ).r;
}

// Line k drawn with its bottom left corner at org and height h (P space).
float brandText( int k, vec2 P, vec2 org, float h ) { return brandInk( k, ( P - org ) / h ); }

bool brandHasLogo() { return brandLogoInfo.x > 0.5; }
bool brandWithText() { return brandHasLogo() && int( brandLogoInfo.z + 0.5 ) == 1; }
float brandLogoAsp() { return max( brandLogoInfo.y, 0.05 ); }

// The logo at q (0..1 over the logo), premultiplied. The level is explicit because the logo
// is drawn inside per-pixel branches where automatic derivatives are undefined.
vec4 brandLogoPML( vec2 q, float lod )
{
    if ( !brandHasLogo() || q.x < 0.0 || q.x > 1.0 || q.y < 0.0 || q.y > 1.0 ) return vec4( 0.0 );
    return textureLod( brandLogo, vec2( q.x, 1.0 - q.y ), lod ) * brandLogoInfo.w;
}

float brandLogoLod( float h )
{
    return max( 0.0, log2( max( brandLogoPos.w, 1.0 ) / max( h * resolution.y, 1.0 ) ) );
}

vec4 brandLogoPM( vec2 q ) { return brandLogoPML( q, 0.0 ); }

// The logo with its bottom left corner at org and height h (P space).
vec4 brandLogoAt( vec2 P, vec2 org, float h )
{
    return brandLogoPML( ( P - org ) / vec2( h * brandLogoAsp(), h ), brandLogoLod( h ) );
}

// Room a logo placed beside a text line takes up to the line's left.
float brandLogoGap( float h )
{
    if ( !brandWithText() ) return 0.0;
    return h * 1.25 * brandLogoPos.z * brandLogoAsp() + h * 0.35;
}

vec4 brandLogoBeside( vec2 P, vec2 textOrg, float h )
{
    if ( !brandWithText() ) return vec4( 0.0 );
    float lh = h * 1.25 * brandLogoPos.z;
    vec2 org = vec2( textOrg.x - brandLogoGap( h ), textOrg.y + ( h - lh ) * 0.5 ) + brandLogoPos.xy * h * 3.0;
    return brandLogoAt( P, org, lh );
}

vec4 brandLogoAfter( vec2 P, vec2 textOrg, float h, float textW )
{
    if ( !brandWithText() ) return vec4( 0.0 );
    float lh = h * 1.25 * brandLogoPos.z;
    vec2 org = vec2( textOrg.x + textW + h * 0.35, textOrg.y + ( h - lh ) * 0.5 ) + brandLogoPos.xy * h * 3.0;
    return brandLogoAt( P, org, lh );
}

// Line k aligned left, right or centred on org.
float brandL( int k, vec2 P, vec2 org, float h ) { return brandText( k, P, org, h ); }
float brandR( int k, vec2 P, vec2 org, float h ) { return brandText( k, P, org - vec2( brandW( k ) * h, 0.0 ), h ); }
float brandC( int k, vec2 P, vec2 org, float h ) { return brandText( k, P, org - vec2( brandW( k ) * h * 0.5, 0.0 ), h ); }

// Bold forms: the line merged with a copy shifted by b * 0.075 line heights.
float brandLB( int k, vec2 P, vec2 org, float h, float b )
{
    float v = brandL( k, P, org, h );
    if ( b > 0.0 ) v = max( v, brandL( k, P - vec2( b * 0.075 * h, 0.0 ), org, h ) );
    return v;
}

float brandRB( int k, vec2 P, vec2 org, float h, float b )
{
    float v = brandR( k, P, org, h );
    if ( b > 0.0 ) v = max( v, brandR( k, P + vec2( b * 0.075 * h, 0.0 ), org, h ) );
    return v;
}

// The logo placed on screen (placement 2..5 = corners, above = centred) over c.
vec4 brandScreen( vec4 c, vec2 uv )
{
    int pl = int( brandLogoInfo.z + 0.5 );
    if ( !brandHasLogo() || pl < 2 ) return c;
    float A = ASPECT();
    float h = 0.16 * brandLogoPos.z;
    float w = h * brandLogoAsp();
    if ( w > 0.92 * A )
    {
        h *= 0.92 * A / w;
        w = 0.92 * A;
    }
    float m = 0.045;
    vec2 org;
    if ( pl == 2 ) org = vec2( m, 1.0 - m - h );
    else if ( pl == 3 ) org = vec2( A - m - w, 1.0 - m - h );
    else if ( pl == 4 ) org = vec2( m, m );
    else if ( pl == 5 ) org = vec2( A - m - w, m );
    else org = vec2( ( A - w ) * 0.5, ( 1.0 - h ) * 0.5 );
    org += brandLogoPos.xy * vec2( A, 1.0 );
    vec4 l = brandLogoAt( toP( uv ), org, h );
    return l + c * ( 1.0 - l.a );
}
)GLSL";

}  // namespace qelfx

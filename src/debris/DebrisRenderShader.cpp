#include "debris/DebrisShaders.h"

namespace qelfx {

// Every output pixel visits the pieces that can touch it, in index order, so later pieces lie
// over earlier ones, then lays them over the effect's picture. One text, three programs (the
// DebrisLayer inserts the defines after the first line):
//   (none)            every piece is tried at every pixel: the reference, and the fallback;
//   DEBRIS_NO_PIECES  no piece is tried: the picture of a pixel no piece can touch, with the very
//                     same arithmetic for the effect's part;
//   DEBRIS_TILES      drawn with kDebrisTileVS, one quad per 16 x 16 tile of the output that a
//                     piece can touch, visiting the pieces of the tile's bitmask (kDebrisBinFS),
//                     whose state it reads from the uniform block PieceState.
// DEBRIS_MATERIAL comes with constants for the material columns that choose code (the shape,
// glow, snapping and flutter), so a visit holds only that material's code: a CPU rasteriser runs
// every branch it cannot rule out, taken or not.
// uv comes from the pixel's position in every program, so that they agree bit for bit.
const char kDebrisRenderFS[] = R"GLSL(#version 410 core
uniform sampler2D fxTex;
uniform sampler2D atlasTex;
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform vec2 viewOrigin;
uniform vec2 viewSize;
uniform float lastDt;
uniform float aspect;
uniform float ptime;
uniform float mLife, mStretch, mExpand, mTwinkle;
#ifndef DEBRIS_MATERIAL
uniform float mAdditive, mQuant, mFlutA, mFlutW;
uniform int mShape;
#endif
#ifdef DEBRIS_TILES
flat in uvec4 tileWords;
// The four state textures' texels, piece by piece: the same values, read for less.
layout( std140 ) uniform PieceState { vec4 pieceState[4 * 96]; };
vec4 stateOf( int s, int i ) { return pieceState[s * 96 + i]; }
#else
vec4 stateOf( int s, int i )
{
    if ( s == 0 ) return texelFetch( s0Tex, ivec2( i, 0 ), 0 );
    if ( s == 1 ) return texelFetch( s1Tex, ivec2( i, 0 ), 0 );
    if ( s == 2 ) return texelFetch( s2Tex, ivec2( i, 0 ), 0 );
    return texelFetch( s3Tex, ivec2( i, 0 ), 0 );
}
#endif
// `precise` all the way to the output: each program may fold and fuse what it can see (a tile
// program knows its shape, the general one does not), and they must still agree bit for bit.
precise out vec4 fragColor;

const float DCAM = 2.0;
const float SHADOW_CUT = 16.0;
const vec3 Lk = vec3( -0.4472, 0.6202, 0.6202 );

vec3 unpm( vec4 c, vec3 d ) { return c.a > 0.001 ? c.rgb / c.a : d; }

// atan2 that is 0 at the origin, so every platform agrees there.
float satan( float y, float x ) { return abs( x ) + abs( y ) < 1e-20 ? 0.0 : atan( y, x ); }

vec4 over( vec4 a, vec4 b ) { return a + b * ( 1.0 - a.a ); }

vec2 uv;
vec2 P;
vec2 C;
vec3 env;
vec4 floorFx;
vec4 front;
vec4 back;
float floorShadow;
vec3 glowF;
vec3 glowB;

vec4 atlas( int i, vec2 x )
{
    vec2 tile = vec2( float( i % 12 ), float( i / 12 ) );
    return texture( atlasTex, ( tile + x ) / vec2( 12.0, 8.0 ) );
}

void visit( int i )
{
    vec4 S0 = stateOf( 0, i );
    vec4 S2 = stateOf( 2, i );
    vec4 S3 = stateOf( 3, i );
    vec2 pos = S0.xy;
    vec2 vel = S0.zw;
    float size = S2.x;
    float ph = S2.y;
    float z = S3.x;

    float persp = DCAM / max( DCAM + z, 0.35 );
    vec2 cp = C + ( vec2( pos.x * aspect, pos.y ) - C ) * persp;
    vec2 vP = vec2( vel.x * aspect, vel.y ) * persp;
    float spd = length( vP );
    float sz0 = size * persp;

    float ext = sz0 * ( 1.0 + mStretch * spd * 8.0 ) * ( 1.0 + mExpand ) * 1.7 + mFlutA * 0.2 + spd * lastDt * 1.5;
    vec2 dp0 = P - cp;

    // The contact shadow reaches further than the piece itself, so it comes before the cull. It
    // ends where it falls below 1e-7 (SHADOW_CUT), so that the visit lists of the bottom band
    // need only the pieces whose shadow reaches the tile.
    float hgt = pos.y - 0.03;
    if ( hgt < 0.2 && uv.y < 0.08 )
    {
        float lifeS = stateOf( 1, i ).x;
        vec2 sp = vec2( P.x - cp.x, ( P.y - 0.03 ) * 5.0 );
        float e = dot( sp, sp ) / max( sz0 * sz0 * 2.0, 1e-6 );
        floorShadow = max( floorShadow, ( e < SHADOW_CUT ? exp( -e ) : 0.0 ) * exp( -max( hgt, 0.0 ) * 12.0 )
                                            * ( lifeS >= 0.001 ? 1.0 : 0.0 ) * 0.5 );
    }

    if ( dot( dp0, dp0 ) > ext * ext ) return;
    vec4 S1 = stateOf( 1, i );
    float life = S1.x;
    if ( life <= 0.0 ) return;

    float age = ( 1.0 - life ) * mLife;
    float endB = 1.0 - smoothstep( 0.0, 0.5, life );
    float sz = sz0 * ( 1.0 + mExpand * ( 1.0 - life ) ) * ( 1.0 + 0.35 * endB );

    vec2 fl = vec2( mFlutA / max( mFlutW, 0.001 ) * sin( mFlutW * age + ph ), 0.0 ) * persp;
    vec2 dp = dp0 - fl;

    float blurLen = spd * lastDt * 0.5 / max( sz, 0.0001 );
    if ( spd > 0.0001 && mShape != 3 && mShape != 6 )
    {
        vec2 e = vP / spd;
        dp = dp - e * dot( dp, e ) * ( 1.0 - 1.0 / ( 1.0 + blurLen ) );
    }
    if ( mQuant > 0.5 )
    {
        float q = max( sz, 0.004 );
        dp = P - ( floor( cp / q ) + 0.5 ) * q;
    }

    float ang = S1.z + ( mFlutW > 0.0 ? 0.7 * sin( mFlutW * age + ph * 1.3 ) : 0.0 );
    float tilt = S3.z + ( mFlutW > 0.0 ? 0.9 * sin( mFlutW * 0.7 * age + ph ) : 0.0 );
    float ct = cos( tilt );
    float fore = max( abs( ct ), mShape == 2 ? 0.38 : 0.2 );

    float ca = cos( ang );
    float sa = sin( ang );
    vec2 l = vec2( ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y ) / sz;
    vec2 lf = vec2( l.x / fore, l.y );

    vec3 n = normalize( vec3( ca * sin( tilt ), sa * sin( tilt ), ct ) );
    float dif = abs( dot( n, Lk ) );
    float backside = ct < 0.0 ? 0.62 : 1.0;

    vec2 tuv = clamp( lf * 0.5 + 0.5, 0.02, 0.98 );
    float m = 0.0;
    float emissive = 0.0;
    float thick = 0.0;
    vec4 c = vec4( 0.0 );
    if ( mShape == 0 )
    {
        float th = satan( lf.y, lf.x );
        float rr = 0.72 + 0.14 * sin( th * 3.0 + ph ) + 0.08 * sin( th * 5.0 + ph * 1.7 );
        float r = length( lf );
        m = 1.0 - smoothstep( rr - 0.06, rr, r );
        thick = smoothstep( rr - 0.12 - ( 1.0 - fore ) * 0.25, rr - 0.04, r ) * 0.35;
        c = atlas( i, tuv );
    }
    else if ( mShape == 1 )
    {
        float nn = 3.0 + floor( fract( ph * 0.37 ) * 3.0 );
        float th = satan( lf.y, lf.x ) + ph;
        float rp = cos( 3.14159 / nn ) / cos( mod( th, 6.28318 / nn ) - 3.14159 / nn );
        float r = length( lf );
        m = 1.0 - smoothstep( 0.82 * rp - 0.03, 0.82 * rp, r );
        thick = smoothstep( 0.82 * rp - 0.1 - ( 1.0 - fore ) * 0.35, 0.82 * rp - 0.02, r );
        c = atlas( i, tuv );
        c.rgb = c.rgb + 0.3 * thick * c.a;
    }
    else if ( mShape == 2 )
    {
        float w = 0.42 * pow( max( 1.0 - lf.y * lf.y, 0.0 ), 0.7 );
        m = ( 1.0 - smoothstep( w - 0.05, w, abs( lf.x ) ) ) * ( abs( lf.y ) <= 1.0 ? 1.0 : 0.0 );
        thick = smoothstep( w - 0.1, w - 0.02, abs( lf.x ) ) * 0.25;
        c = atlas( i, tuv );
        c.rgb = c.rgb * ( 0.85 + 0.3 * smoothstep( -0.4, 0.4, lf.x ) );
        c.rgb = c.rgb + vec3( 0.12, 0.14, 0.05 ) * exp( -lf.x * lf.x * 90.0 ) * c.a;
    }
    else if ( mShape == 3 )
    {
        vec2 e = spd > 0.0001 ? vP / spd : vec2( 0.0, -1.0 );
        vec2 q = vec2( dot( dp, e ), e.x * dp.y - e.y * dp.x ) / sz;
        q.x = q.x / ( 1.0 + mStretch * spd * 8.0 + blurLen );
        float r = length( q );
        m = 1.0 - smoothstep( 0.85, 1.0, r );
        vec3 body = unpm( atlas( i, vec2( 0.5 ) ), vec3( 0.6 ) );
        vec3 nd = vec3( q * 0.9, sqrt( max( 1.0 - dot( q, q ) * 0.81, 0.0 ) ) );
        float fr = pow( 1.0 - nd.z, 3.0 );
        vec3 col = mix( body * 1.05 + 0.08, env + body * 0.6 + 0.25, fr );
        col = col + 1.6 * pow( max( dot( reflect( -Lk, nd ), vec3( 0.0, 0.0, 1.0 ) ), 0.0 ), 50.0 );
        c = vec4( col, 0.85 + 0.15 * fr );
        n = nd;
        dif = 1.0;
        backside = 1.0;
    }
    else if ( mShape == 4 )
    {
        float rot = age * ( 0.6 + 0.4 * fract( ph ) );
        vec2 o1 = vec2( cos( ph + rot ), sin( ph + rot ) ) * 0.45;
        vec2 o2 = vec2( cos( ph * 1.7 - rot ), sin( ph * 1.7 - rot ) ) * 0.4;
        float r = length( l );
        vec2 d1 = l - o1;
        vec2 d2 = l - o2;
        m = ( exp( -r * r * 2.2 ) + 0.7 * exp( -dot( d1, d1 ) * 3.0 ) + 0.6 * exp( -dot( d2, d2 ) * 3.5 ) ) * 0.32;
        c = vec4( unpm( atlas( i, clamp( l * 0.15 + 0.5, 0.02, 0.98 ) ), vec3( 0.5 ) ), 1.0 );
        emissive = mAdditive;
    }
    else if ( mShape == 5 )
    {
        float r = length( l );
        float tw = 0.55 + 0.45 * sin( ptime * ( 14.0 + 10.0 * fract( ph ) ) + ph * 5.0 );
        m = ( exp( -r * r * 14.0 )
              + ( exp( -abs( l.x ) * 22.0 ) * exp( -l.y * l.y * 1.5 ) + exp( -abs( l.y ) * 22.0 ) * exp( -l.x * l.x * 1.5 ) ) * 0.5 )
            * mix( 1.0, tw, mTwinkle );
        c = vec4( mix( unpm( atlas( i, vec2( 0.5 ) ), vec3( 1.0 ) ), vec3( 1.0 ), 0.35 ) * 1.6, 1.0 );
        emissive = 1.0;
    }
    else if ( mShape == 6 )
    {
        vec2 e = spd > 0.0001 ? vP / spd : vec2( 0.0, 1.0 );
        vec2 q = vec2( dot( dp, e ), e.x * dp.y - e.y * dp.x ) / sz;
        float len = 1.0 + mStretch * spd * 14.0 + blurLen;
        float along = clamp( q.x / len, -1.0, 0.3 );
        m = exp( -q.y * q.y * 6.0 ) * smoothstep( -1.0, -0.2, along ) * ( 1.0 - smoothstep( 0.0, 0.3, q.x / len ) );
        m = m * mix( 1.0, 0.7 + 0.3 * sin( ptime * 30.0 + ph * 7.0 ), mTwinkle );
        float cool = smoothstep( 0.0, 1.0, age / max( mLife, 0.001 ) );
        vec3 hot = mix( unpm( atlas( i, vec2( 0.5 ) ), vec3( 1.0, 0.7, 0.3 ) ), vec3( 1.0, 0.95, 0.8 ), 0.4 ) * 1.8;
        c = vec4( mix( hot, vec3( 1.0, 0.35, 0.08 ), cool * 0.6 ), 1.0 );
        emissive = 1.0;
    }
    else if ( mShape == 7 )
    {
        m = 1.0 - smoothstep( 0.7, 1.0, length( l ) );
        c = vec4( unpm( atlas( i, vec2( 0.5 ) ), vec3( 0.7 ) ) * ( 0.8 + 0.4 * h21( float( i ), 3.0 ) ), 1.0 );
    }
    else
    {
        if ( h21( float( i ), floor( ptime * 15.0 ) ) < 0.18 ) return;
        vec2 lq = dp / sz;
        float box = max( abs( lq.x ), abs( lq.y ) );
        m = box <= 0.7 ? 1.0 : 0.0;
        thick = box >= 0.55 ? 0.4 : 0.0;
        c = atlas( i, clamp( lq * 0.5 + 0.5, 0.02, 0.98 ) );
    }

    if ( !( emissive >= 0.5 || mShape == 3 ) )
    {
        vec3 alb = unpm( c, vec3( 0.5 ) );
        float nearFloor = exp( -max( pos.y - 0.03, 0.0 ) * 10.0 );
        vec3 floorBounce = unpm( floorFx, env ) * 0.25 * nearFloor;
        vec3 col = alb * ( 0.34 + 0.8 * dif ) * backside + env * alb * 0.45 + floorBounce * alb;
        col = mix( col, col * 0.55, thick );
        bool shiny = mShape == 1 || mShape == 3 || mShape >= 8 || mShape < 0;
        if ( shiny ) col = col + 0.8 * pow( max( dot( reflect( -Lk, n ), vec3( 0.0, 0.0, 1.0 ) ), 0.0 ), 40.0 );
        c = vec4( min( col, vec3( 1.0 ) ) * c.a, c.a );
    }

    c.rgb = c.rgb * ( 0.72 + 0.56 * fract( ph * 3.17 ) );

    if ( mShape == 4 )
    {
        float grow = 1.0 + mExpand * ( 1.0 - life );
        m = m / ( grow * grow );
    }
    if ( mShape == 5 ) m = m + 0.18 / ( 1.0 + dot( l, l ) * 10.0 );

    float rb = length( lf );
    float blob = exp( -rb * rb * 1.6 ) * 0.85;
    m = mix( m, min( m, blob ) + blob * 0.35, endB ) * ( 1.0 - 0.85 * endB );

    float dz = z;
    m = m * ( 1.0 - clamp( abs( dz ) * 0.35, 0.0, 0.6 ) * 0.35 );
    if ( dz > 0.0 ) c.rgb = c.rgb * ( 1.0 - clamp( dz * 0.18, 0.0, 0.45 ) );

    m = m * smoothstep( 0.0, 0.3, life ) / ( 1.0 + blurLen * 0.3 );
    if ( m <= 0.001 ) return;

    bool isFront = dz < -0.05;
    if ( emissive > 0.0 )
    {
        if ( isFront ) glowF += c.rgb * m * emissive;
        else           glowB += c.rgb * m * emissive;
        c = c * ( 1.0 - emissive );
    }
    c = c * m;
    if ( isFront ) front = over( c, front );
    else           back = over( c, back );
}

void main()
{
    uv = ( gl_FragCoord.xy - viewOrigin ) / viewSize;
    vec4 f = texture( fxTex, uv );
    P = vec2( uv.x * aspect, uv.y );
    C = vec2( aspect * 0.5, 0.5 );
#ifndef DEBRIS_NO_PIECES
    // The light the effect bounces onto a piece and the floor's colour below the pixel: the same
    // for every piece of this pixel, so they are read once, before the pieces.
    vec4 envS = texture( fxTex, uv + vec2( 0.05 / aspect, 0.0 ) ) + texture( fxTex, uv - vec2( 0.05 / aspect, 0.0 ) )
              + texture( fxTex, uv + vec2( 0.0, 0.05 ) ) + texture( fxTex, uv - vec2( 0.0, 0.05 ) );
    env = unpm( envS * 0.25, vec3( 0.0 ) ) * min( envS.a * 0.25 + 0.15, 1.0 );
    floorFx = texture( fxTex, vec2( uv.x, 0.04 ) );
#endif
    front = vec4( 0.0 );
    back = vec4( 0.0 );
    floorShadow = 0.0;
    glowF = vec3( 0.0 );
    glowB = vec3( 0.0 );

#if defined( DEBRIS_TILES )
    // A tile is only drawn when one of its words is not zero, and every pixel of it has the same
    // words: a loop that tests at its end runs exactly once per marked piece.
    uint b0 = tileWords.x;
    uint b1 = tileWords.y;
    uint b2 = tileWords.z;
    uint b3 = tileWords.w;
    do
    {
        int i;
        if ( b0 != 0u )      { i = findLSB( b0 );      b0 &= b0 - 1u; }
        else if ( b1 != 0u ) { i = 24 + findLSB( b1 ); b1 &= b1 - 1u; }
        else if ( b2 != 0u ) { i = 48 + findLSB( b2 ); b2 &= b2 - 1u; }
        else                 { i = 72 + findLSB( b3 ); b3 &= b3 - 1u; }
        visit( i );
    } while ( ( b0 | b1 | b2 | b3 ) != 0u );
#elif !defined( DEBRIS_NO_PIECES )
    for ( int i = 0; i < 96; ++i ) visit( i );
#endif

    vec4 gB = vec4( glowB, clamp( max( glowB.r, max( glowB.g, glowB.b ) ), 0.0, 1.0 ) );
    vec4 gF = vec4( glowF, clamp( max( glowF.r, max( glowF.g, glowF.b ) ), 0.0, 1.0 ) );
    vec4 behind = back + gB * ( 1.0 - back.a );
    behind = behind + vec4( 0.0, 0.0, 0.0, floorShadow ) * ( 1.0 - behind.a );
    vec4 res = over( f, behind );
    vec4 infront = front + gF * ( 1.0 - front.a );
    vec4 o = over( infront, res );
    float a = clamp( o.a, 0.0, 1.0 );
    fragColor = vec4( clamp( o.rgb, vec3( 0.0 ), vec3( a ) ), a );
}
)GLSL";

// Where each piece can show, once per frame for the visit lists: one column per piece, three rows.
//   row 0: the centre of the render pass's reach test and its radius (-1: a dead piece), and
//          how far on each axis from a spine the piece's cover can exceed the render pass's
//          0.001;
//   row 1: that spine, a segment from (x, y) to (z, w);
//   row 2: how far to the side, squared, the contact shadow reaches (-1: none), and how far from
//          the spine the cover can exceed 0.001 (the same as on each axis but for the unturned
//          digital square).
// Every bound is from above, with a little slack (never less). The cover is at most
// (shape + 0.35 endB blob) times the fades (the end's, the depth's, the life's and the blur's),
// blob = 0.85 exp(-1.6 r^2), so where it exceeds 0.001 one of the two terms exceeds 0.0005 over
// the fades (the shape alone 0.001 while endB is 0).
const char kDebrisReachFS[] = R"GLSL(#version 410 core
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform float lastDt;
uniform float aspect;
uniform float mLife, mStretch, mExpand, mFlutA, mFlutW, mQuant;
uniform int mShape;
out vec4 fragColor;

const float DCAM = 2.0;
const float SHADOW_CUT = 16.0;  // as in the render pass

// The cloud's three puffs at r (>= 0.45) from the centre, each as if its centre lay on the way.
float puffs( float r )
{
    float r1 = r - 0.45;
    float r2 = r - 0.4;
    return ( exp( -r * r * 2.2 ) + 0.7 * exp( -r1 * r1 * 3.0 ) + 0.6 * exp( -r2 * r2 * 3.5 ) ) * 0.32;
}

// How far from the centre, in units of the piece's size (after the motion blur's shrink), the
// shape's own cover can exceed t; `grow` is the cloud's growth. 1e9: no bound but the reach test.
float shapeReach( float t, float grow )
{
    if ( mShape == 0 ) return 0.94;   // the torn disc: rr <= 0.72 + 0.14 + 0.08
    if ( mShape == 1 ) return 0.82;   // the polygon: rp <= 1
    if ( mShape == 2 ) return 1.085;  // the leaf: |y| <= 1, |x| <= 0.42
    if ( mShape == 4 )
    {
        // Three puffs, centred 0, 0.45 and 0.4 out: beyond 0.45 their sum is below
        // puffs(r), which falls with r, and below 0.736 exp(-2.2 (r - 0.45)^2). The second
        // bound gives where to start; halving the interval finds where puffs(r) meets t.
        float tg = t * grow * grow;
        float k = log( 0.736 / tg );
        if ( k <= 0.0 ) return 0.0;
        float lo = 0.45;
        float hi = 0.45 + sqrt( k / 2.2 );
        if ( puffs( lo ) <= tg ) return lo;
        for ( int n = 0; n < 20; ++n )
        {
            float mid = 0.5 * ( lo + hi );
            if ( puffs( mid ) > tg ) lo = mid;
            else hi = mid;
        }
        return hi;
    }
    if ( mShape == 7 ) return 1.0;    // the grain
    if ( mShape == 8 ) return 0.99;   // the square: |x|, |y| <= 0.7
    return 1e9;                       // the light's halo reaches far: the reach test bounds it
}

void main()
{
    int i = int( gl_FragCoord.x );
    int row = int( gl_FragCoord.y );
    float life = texelFetch( s1Tex, ivec2( i, 0 ), 0 ).x;
    vec4 S0 = texelFetch( s0Tex, ivec2( i, 0 ), 0 );
    vec2 S2 = texelFetch( s2Tex, ivec2( i, 0 ), 0 ).xy;
    float z = texelFetch( s3Tex, ivec2( i, 0 ), 0 ).x;
    vec2 C = vec2( aspect * 0.5, 0.5 );
    float persp = DCAM / max( DCAM + z, 0.35 );
    vec2 cp = C + ( vec2( S0.x * aspect, S0.y ) - C ) * persp;
    vec2 vP = vec2( S0.z * aspect, S0.w ) * persp;
    float spd = length( vP );
    float sz0 = S2.x * persp;
    float ext = sz0 * ( 1.0 + mStretch * spd * 8.0 ) * ( 1.0 + mExpand ) * 1.7 + mFlutA * 0.2 + spd * lastDt * 1.5;

    float endB = 1.0 - smoothstep( 0.0, 0.5, life );
    float grow = 1.0 + mExpand * ( 1.0 - life );
    float sz = sz0 * grow * ( 1.0 + 0.35 * endB );
    float blurLen = spd * lastDt * 0.5 / max( sz, 0.0001 );
    float fade = ( 1.0 - 0.85 * endB ) * ( 1.0 - clamp( abs( z ) * 0.35, 0.0, 0.6 ) * 0.35 )
                 * smoothstep( 0.0, 0.3, life ) / ( 1.0 + blurLen * 0.3 );
    // Young pieces have no blob: their shape alone must exceed the whole 0.001.
    float tShape = ( endB > 0.0 ? 0.0005 : 0.001 ) / max( fade, 1e-30 );
    float kBlob = log( max( 0.2975 * endB * fade / 0.0005, 1e-30 ) );
    float blobReach = kBlob > 0.0 ? sqrt( kBlob / 1.6 ) : 0.0;
    float age = ( 1.0 - life ) * mLife;
    vec2 c = cp + vec2( mFlutA / max( mFlutW, 0.001 ) * sin( mFlutW * age + S2.y ), 0.0 ) * persp;
    // The spine runs along the travel, from c + e s0 to c + e s1.
    vec2 e = vec2( 0.0, mShape == 6 ? 1.0 : -1.0 );
    if ( spd > 0.0001 ) e = vP / spd;
    float s0 = 0.0;
    float s1 = 0.0;
    float r;
    float rAxis = -1.0;
    if ( mShape == 3 )
    {
        // The drop: |q| < 1 with its length stretched by the travel, an ellipse.
        float len = 1.0 + mStretch * spd * 8.0 + blurLen;
        s1 = sz * ( len - 1.0 );
        s0 = -s1;
        r = sz * max( 1.0, blobReach );
    }
    else if ( mShape == 6 )
    {
        // The spark: a streak from -len to 0.3 len along the travel, below exp(-6 y^2).
        float len = 1.0 + mStretch * spd * 14.0 + blurLen;
        s0 = -sz * len;
        s1 = 0.3 * sz * len;
        float kW = log( 1.0 / tShape );
        r = sz * max( kW > 0.0 ? sqrt( kW / 6.0 ) : 0.0, blobReach );
    }
    else if ( mQuant > 0.5 )
    {
        // Snapped to the middle of its cell of a grid of q. Within a rounding of a cell's edge
        // the render pass may snap to the next cell: then the centre can be anywhere within
        // half a cell on each axis.
        float q = max( sz, 0.004 );
        vec2 cell = cp / q;
        vec2 edge = abs( cell - floor( cell + 0.5 ) );
        bool sure = min( edge.x, edge.y ) > 1e-3;
        c = sure ? ( floor( cell ) + 0.5 ) * q : cp;
        r = sz * max( shapeReach( tShape, grow ), blobReach ) + ( sure ? 0.0 : 0.7072 * q );
        // The digital square, unturned, reaches only its half side 0.7 on each axis.
        if ( mShape == 8 ) rAxis = sz * max( 0.7, blobReach ) + ( sure ? 0.0 : 0.5 * q );
    }
    else
    {
        // The blur shortens the offsets along the travel by 1 / (1 + blurLen).
        r = min( sz * max( shapeReach( tShape, grow ), blobReach ), 1e6 );
        s1 = r * blurLen;
        s0 = -s1;
    }

    if ( rAxis < 0.0 ) rAxis = r;
    bool live = life > 0.0;
    if ( row == 0 ) fragColor = vec4( cp, live ? ext * 1.01 + 2e-5 : -1.0, min( rAxis, 1e6 ) * 1.01 + 2e-5 );
    else if ( row == 1 ) fragColor = vec4( c + e * s0, c + e * s1 );
    else fragColor = vec4( live && S0.y - 0.03 < 0.2 ? SHADOW_CUT * max( sz0 * sz0 * 2.0, 1e-6 ) * 1.01 + 2e-5 : -1.0,
                           min( r, 1e6 ) * 1.01 + 2e-5, 0.0, 0.0 );
}
)GLSL";

// One fragment per 16 x 16 pixel tile of the host's viewport: which pieces can touch a pixel
// of the tile, from kDebrisReachFS. A piece is marked when its contact shadow reaches the tile
// in the bottom band, or when its reach meets the tile and so does the region where its cover
// can show (both its bounds: on each axis, and in distance). 24 pieces per channel, so every mask is an integer a float holds exactly.
const char kDebrisBinFS[] = R"GLSL(#version 410 core
uniform sampler2D reachTex;
uniform vec2 viewSize;
uniform float aspect;
out vec4 fragColor;

// Whether the segment from a to b meets the box [lo, hi].
bool segmentMeetsBox( vec2 a, vec2 b, vec2 lo, vec2 hi )
{
    vec2 d = b - a;
    float s0 = 0.0;
    float s1 = 1.0;
    for ( int k = 0; k < 2; ++k )
    {
        if ( abs( d[k] ) < 1e-12 )
        {
            if ( a[k] < lo[k] || a[k] > hi[k] ) return false;
        }
        else
        {
            float ta = ( lo[k] - a[k] ) / d[k];
            float tb = ( hi[k] - a[k] ) / d[k];
            s0 = max( s0, min( ta, tb ) );
            s1 = min( s1, max( ta, tb ) );
        }
    }
    return s0 <= s1;
}

float pointToBox2( vec2 p, vec2 lo, vec2 hi )
{
    vec2 d = max( max( lo - p, p - hi ), vec2( 0.0 ) );
    return dot( d, d );
}

float pointToSegment2( vec2 p, vec2 a, vec2 b )
{
    vec2 ab = b - a;
    float s = clamp( dot( p - a, ab ) / max( dot( ab, ab ), 1e-30 ), 0.0, 1.0 );
    vec2 d = p - ( a + s * ab );
    return dot( d, d );
}

// The squared distance between the segment from a to b and the box [lo, hi]: 0 where they
// meet, else the nearest of the segment's ends to the box and the box's corners to the segment.
float segmentToBox2( vec2 a, vec2 b, vec2 lo, vec2 hi )
{
    if ( segmentMeetsBox( a, b, lo, hi ) ) return 0.0;
    float d = min( pointToBox2( a, lo, hi ), pointToBox2( b, lo, hi ) );
    d = min( d, min( pointToSegment2( lo, a, b ), pointToSegment2( hi, a, b ) ) );
    return min( d, min( pointToSegment2( vec2( lo.x, hi.y ), a, b ), pointToSegment2( vec2( hi.x, lo.y ), a, b ) ) );
}

void main()
{
    vec2 t = floor( gl_FragCoord.xy );
    // The tile's first and last pixel centres, in uv and in true proportions.
    vec2 lo = ( t * 16.0 + 0.5 ) / viewSize;
    vec2 hi = ( min( t * 16.0 + 16.0, viewSize ) - 0.5 ) / viewSize;
    vec2 pLo = vec2( lo.x * aspect, lo.y );
    vec2 pHi = vec2( hi.x * aspect, hi.y );
    bool bottom = lo.y < 0.0801;
    vec4 words = vec4( 0.0 );
    for ( int w = 0; w < 4; ++w )
    {
        float word = 0.0;
        for ( int j = 0; j < 24; ++j )
        {
            int i = w * 24 + j;
            vec4 R0 = texelFetch( reachTex, ivec2( i, 0 ), 0 );
            vec4 R1 = texelFetch( reachTex, ivec2( i, 1 ), 0 );
            vec2 R2 = texelFetch( reachTex, ivec2( i, 2 ), 0 ).xy;
            vec2 d = max( max( pLo - R0.xy, R0.xy - pHi ), vec2( 0.0 ) );
            bool touches = R0.z >= 0.0 && dot( d, d ) <= R0.z * R0.z
                           && segmentMeetsBox( R1.xy, R1.zw, pLo - R0.w, pHi + R0.w )
                           && segmentToBox2( R1.xy, R1.zw, pLo, pHi ) <= R2.y * R2.y;
            // The contact shadow: the bottom band, as far to the side as it is not cut off.
            bool shadow = bottom && d.x * d.x <= R2.x;
            if ( touches || shadow ) word += exp2( float( j ) );
        }
        words[w] = word;
    }
    fragColor = words;
}
)GLSL";

// One quad per tile of the visit lists, instance k the tile (k mod tilesX, k div tilesX) of the
// viewport, vertex k the corner (k & 1, k >> 1) of a triangle strip. A tile no piece can touch
// folds its quad outside the clip volume; the others hand their words to the fragments.
const char kDebrisTileVS[] = R"GLSL(#version 410 core
uniform sampler2D binTex;
uniform vec2 viewSize;
uniform int tilesX;
flat out uvec4 tileWords;
void main()
{
    ivec2 tile = ivec2( gl_InstanceID % tilesX, gl_InstanceID / tilesX );
    uvec4 words = uvec4( texelFetch( binTex, tile, 0 ) );
    vec2 corner = vec2( float( gl_VertexID & 1 ), float( gl_VertexID >> 1 ) );
    vec2 p = min( ( vec2( tile ) + corner ) * 16.0, viewSize );
    tileWords = words;
    bool empty = ( words.x | words.y | words.z | words.w ) == 0u;
    gl_Position = empty ? vec4( 2.0, 2.0, 2.0, 1.0 ) : vec4( p / viewSize * 2.0 - 1.0, 0.0, 1.0 );
}
)GLSL";

}  // namespace qelfx

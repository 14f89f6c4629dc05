#include "debris/DebrisShaders.h"

namespace qelfx {

// Every output pixel visits the pieces that can touch it, in index order, so later pieces lie
// over earlier ones, then lays them over the effect's picture. One text, three programs (the
// DebrisLayer inserts the defines after the first line):
//   (none)            every piece is tried at every pixel: the reference, and the fallback;
//   DEBRIS_NO_PIECES  no piece is tried: the picture of a pixel no piece can touch, with the very
//                     same arithmetic for the effect's part;
//   DEBRIS_TILES      drawn with kDebrisTileVS, one quad per 16 x 16 tile of the output that a
//                     piece can touch, visiting the pieces of the tile's bitmask (kDebrisBinFS).
// DEBRIS_SHAPE n makes the shape a constant, so a visit holds that one shape's code: a CPU
// rasteriser runs every branch it cannot rule out, taken or not.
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
uniform float mLife, mStretch, mExpand, mTwinkle, mAdditive, mQuant, mFlutA, mFlutW;
#ifdef DEBRIS_SHAPE
const int mShape = DEBRIS_SHAPE;
#else
uniform int mShape;
#endif
#ifdef DEBRIS_TILES
flat in uvec4 tileWords;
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
    vec4 S0 = texelFetch( s0Tex, ivec2( i, 0 ), 0 );
    vec4 S2 = texelFetch( s2Tex, ivec2( i, 0 ), 0 );
    vec4 S3 = texelFetch( s3Tex, ivec2( i, 0 ), 0 );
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
        float lifeS = texelFetch( s1Tex, ivec2( i, 0 ), 0 ).x;
        vec2 sp = vec2( P.x - cp.x, ( P.y - 0.03 ) * 5.0 );
        float e = dot( sp, sp ) / max( sz0 * sz0 * 2.0, 1e-6 );
        floorShadow = max( floorShadow, ( e < SHADOW_CUT ? exp( -e ) : 0.0 ) * exp( -max( hgt, 0.0 ) * 12.0 )
                                            * ( lifeS >= 0.001 ? 1.0 : 0.0 ) * 0.5 );
    }

    if ( dot( dp0, dp0 ) > ext * ext ) return;
    vec4 S1 = texelFetch( s1Tex, ivec2( i, 0 ), 0 );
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

// One fragment per 16 x 16 pixel tile of the host's viewport: which pieces can touch a pixel
// of the tile, by the render pass's own reach test (with a little slack, never less) or by the
// contact shadow in the bottom band. 24 pieces per channel, so every mask is an integer a float
// holds exactly.
const char kDebrisBinFS[] = R"GLSL(#version 410 core
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform vec2 viewSize;
uniform float lastDt;
uniform float aspect;
uniform float mStretch, mExpand, mFlutA;
out vec4 fragColor;

const float DCAM = 2.0;
const float SHADOW_CUT = 16.0;  // as in the render pass

void main()
{
    vec2 t = floor( gl_FragCoord.xy );
    // The tile's first and last pixel centres, in uv and in true proportions.
    vec2 lo = ( t * 16.0 + 0.5 ) / viewSize;
    vec2 hi = ( min( t * 16.0 + 16.0, viewSize ) - 0.5 ) / viewSize;
    vec2 pLo = vec2( lo.x * aspect, lo.y );
    vec2 pHi = vec2( hi.x * aspect, hi.y );
    vec2 C = vec2( aspect * 0.5, 0.5 );
    vec4 words = vec4( 0.0 );
    for ( int w = 0; w < 4; ++w )
    {
        float word = 0.0;
        for ( int j = 0; j < 24; ++j )
        {
            int i = w * 24 + j;
            if ( texelFetch( s1Tex, ivec2( i, 0 ), 0 ).x <= 0.0 ) continue;
            vec4 S0 = texelFetch( s0Tex, ivec2( i, 0 ), 0 );
            float size = texelFetch( s2Tex, ivec2( i, 0 ), 0 ).x;
            float z = texelFetch( s3Tex, ivec2( i, 0 ), 0 ).x;
            float persp = DCAM / max( DCAM + z, 0.35 );
            vec2 cp = C + ( vec2( S0.x * aspect, S0.y ) - C ) * persp;
            float spd = length( vec2( S0.z * aspect, S0.w ) * persp );
            float ext = size * persp * ( 1.0 + mStretch * spd * 8.0 ) * ( 1.0 + mExpand ) * 1.7 + mFlutA * 0.2 + spd * lastDt * 1.5;
            vec2 d = max( max( pLo - cp, cp - pHi ), vec2( 0.0 ) );
            float reach = ext * 1.01 + 2e-5;
            bool touches = dot( d, d ) <= reach * reach;
            // The contact shadow: the bottom band, as far to the side as it is not cut off.
            float sz0 = size * persp;
            float sx = max( max( pLo.x - cp.x, cp.x - pHi.x ), 0.0 );
            bool shadow = S0.y - 0.03 < 0.2 && lo.y < 0.0801
                          && sx * sx <= SHADOW_CUT * max( sz0 * sz0 * 2.0, 1e-6 ) * 1.01 + 2e-5;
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

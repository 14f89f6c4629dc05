#include "effects/StickerGLSL.h"

namespace qelfx {

// Follows kImagHelpersGLSL in the effect text. The state program runs fxState nine times per
// frame into a half-size target; the main program draws the sticker from the distance it leaves.
// The entry point below is the only one of its kind in the whole effect text, because the engine
// renames the first one it finds.
const char kStickerGLSL[] = R"GLSL(
// ---- sticker ----

#ifdef FX_FIXED_CHOICE
uniform float fxFixedOne;  // 1, in a main program built for one backdrop (see main below)
#endif

// One jump-flooding step. State texel: rg = uv of the nearest person pixel found so far,
// b = 1 once one is known, a = its distance in P space (0 inside the person, 9 when unknown).
// Steps are 128, 64, ..., 1 state texels for passes 0..7, then 1 again. Pass 0 seeds from the
// mask instead of reading the previous frame, so the field is rebuilt from scratch every frame.
vec4 jfaState( vec2 uv, float thr )
{
    vec2 P0 = toP( uv );
    vec4 best = vec4( 0.0, 0.0, 0.0, 9.0 );
    float bd = 9.0;
    float st = float( 1 << clamp( 7 - stateIter, 0, 7 ) );
    for ( int j = -1; j <= 1; j++ )
    {
        for ( int i = -1; i <= 1; i++ )
        {
            vec2 q = uv + vec2( float( i ), float( j ) ) * st * stateTexel;
            vec4 c;
            if ( stateIter == 0 )
                c = ( maskAt( q ) > thr ) ? vec4( q.x, q.y, 1.0, 0.0 ) : vec4( 0.0 );
            else
                c = stateAt( q );
            if ( c.b < 0.5 )
                continue;
            float d = length( toP( c.rg ) - P0 );
            if ( d < bd )
            {
                bd = d;
                best = vec4( c.r, c.g, 1.0, d );
            }
        }
    }
    // Every pass re-seeds the inside of the person. Pass 0 asks the mask; a later pass finds the
    // person's texels in what the pass before it left, without reading the input: a known seed at
    // distance exactly 0 is the texel's own, written by this re-seeding (any other seed lies at
    // least a texel away, far more than the half floats' rounding).
    bool inside;
    if ( stateIter == 0 )
        inside = maskAt( uv ) > thr;
    else
    {
        vec4 own = texelFetch( stateTex, ivec2( gl_FragCoord.xy ), 0 );
        inside = own.b > 0.5 && own.a == 0.0;
    }
    if ( inside )
        best = vec4( uv.x, uv.y, 1.0, 0.0 );
    return best;
}

// Distance in P space from uv to the person, filtered from the flooded state.
float personDist( vec2 uv ) { return stateAt( uv ).a; }

vec4 fxState( vec2 uv ) { return jfaState( uv, 0.5 ); }

// Below 1 inside an n-petal flower of radius about 1; twist bends the petals with the radius.
float petalShape2( vec2 q, float n, float twist )
{
    float r = length( q );
    float th = atan( q.y, q.x ) + twist * r;
    float k = 0.5 + 0.5 * cos( th * n );
    return r / max( 0.5 + 0.5 * pow( k, 0.35 ), 1e-3 );
}

// Below 0 inside a heart.
float heartSD( vec2 p )
{
    p.x = abs( p.x );
    p.y -= 0.25;
    if ( p.y + 0.6 * p.x > 0.0 )
        return length( p - vec2( 0.25, 0.25 ) ) - 0.3;
    return length( p - vec2( 0.0, -0.1 ) ) * 1.1 - 0.42 + p.x * 0.4 - 0.1;
}

// Below 0 inside a five-pointed star of radius r.
float starSD( vec2 p, float r )
{
    float an = atan( p.y, p.x );
    float rr = length( p );
    float k = 0.5 + 0.5 * cos( 5.0 * an );
    return rr - r * ( 0.45 + 0.55 * pow( k, 2.0 ) );
}

// Straight colour of backdrop b at P-space position P; sc scales the pattern (higher = finer).
// The reversed smoothstep edges (0.5 then 0) fall from 1 at 0 to 0 at 0.5.
vec3 backdrop( vec2 P, int b, float sc )
{
    vec2 q = P * 7.0 * sc;
    if ( b == 0 )
    {
        // Olive and yellow checker with little pink flowers.
        vec2 id = floor( q );
        float checker = mod( id.x + id.y, 2.0 );
        vec3 c = ( checker < 0.5 ) ? vec3( 0.96, 0.87, 0.45 ) : vec3( 0.48, 0.45, 0.22 );
        vec2 f = fract( q * 2.0 ) - 0.5;
        vec3 h = hash32( floor( q * 2.0 ) );
        float fl = petalShape2( ( f + ( h.xy - 0.5 ) * 0.3 ) / 0.32, 5.0, 0.0 );
        if ( h.z < 0.45 && fl < 1.0 )
            c = mix( vec3( 1.0, 0.6, 0.75 ), vec3( 1.0, 0.95, 0.6 ), smoothstep( 0.5, 0.0, fl ) );
        return c;
    }
    if ( b == 1 )
    {
        // Pink with scattered hearts and leaves.
        vec3 c = vec3( 1.0, 0.62, 0.78 ) * ( 0.92 + 0.08 * vnoise( q * 3.0 ) );
        vec2 id = floor( q * 1.5 );
        vec2 f = fract( q * 1.5 ) - 0.5;
        vec3 h = hash32( id );
        vec2 hp = ( f - ( h.xy - 0.5 ) * 0.4 ) / 0.22;
        float an = ( h.z - 0.5 ) * 1.2;
        hp = vec2( cos( an ) * hp.x + sin( an ) * hp.y, -sin( an ) * hp.x + cos( an ) * hp.y );
        if ( heartSD( hp ) < 0.0 )
        {
            if ( h.z < 0.35 )
                c = vec3( 0.98, 0.95, 0.92 );
            else if ( h.z < 0.7 )
                c = vec3( 0.55, 0.85, 0.35 );
            else
                c = vec3( 0.95, 0.2, 0.35 );
        }
        return c;
    }
    if ( b == 2 )
    {
        // Dark with coloured, gently pulsing fairy lights on two grids.
        vec3 c = vec3( 0.08, 0.06, 0.05 );
        for ( int k = 0; k < 2; k++ )
        {
            float fk = float( k );
            float s = 1.2 + fk;
            vec2 id = floor( q * s );
            vec2 f = fract( q * s ) - 0.5;
            vec3 h = hash32( id + fk * 9.0 );
            float d = length( f - ( h.xy - 0.5 ) * 0.6 );
            c += hueRGB( h.z, 0.7 ) * exp( -d * d / 0.02 ) * ( 0.5 + 0.5 * sin( time * 2.0 + h.x * 10.0 ) );
        }
        return c;
    }
    if ( b == 3 )
    {
        // Patchwork quilt in lilac and plum: plain, striped or dotted patches with dark seams.
        vec2 id = floor( q * 0.9 );
        vec3 h = hash32( id );
        vec2 f = fract( q * 0.9 );
        vec3 c = mix( vec3( 0.32, 0.22, 0.36 ), vec3( 0.75, 0.68, 0.82 ), h.x );
        if ( h.y < 0.33 )
            c *= 0.85 + 0.15 * step( 0.5, fract( ( f.x + f.y ) * 6.0 ) );
        else if ( h.y < 0.66 )
            c *= 0.85 + 0.15 * step( 0.3, length( fract( f * 4.0 ) - 0.5 ) );
        float seam = step( 0.96, max( f.x, f.y ) ) + step( max( f.x, f.y ), 0.04 );
        return mix( c, vec3( 0.2, 0.14, 0.2 ), clamp( seam, 0.0, 1.0 ) * 0.6 );
    }
    if ( b == 4 )
    {
        // Swirling brush strokes along a slowly drifting direction field.
        vec2 p = P * 2.5 * sc;
        float ang = fbm2( p * 0.8 + time * 0.03 ) * 6.28;
        vec2 dir = vec2( cos( ang ), sin( ang ) );
        float stroke = vnoise( vec2( dot( p, dir ) * 3.0, dot( p, vec2( -dir.y, dir.x ) ) * 28.0 ) );
        float band = fbm2( p * 1.3 + 2.0 );
        vec3 c = mix( vec3( 0.12, 0.25, 0.6 ), vec3( 0.95, 0.82, 0.25 ), smoothstep( 0.45, 0.7, band ) );
        c = mix( c, vec3( 0.3, 0.6, 0.35 ), smoothstep( 0.6, 0.8, fbm2( p * 0.7 + 7.0 ) ) * 0.7 );
        return c * ( 0.75 + 0.45 * stroke );
    }
    if ( b == 5 )
    {
        // Yellow with little brown stars.
        vec3 c = vec3( 0.98, 0.9, 0.3 );
        vec2 id = floor( q * 1.2 );
        vec2 f = fract( q * 1.2 ) - 0.5;
        vec3 h = hash32( id );
        if ( h.z < 0.4 && starSD( f - ( h.xy - 0.5 ) * 0.4, 0.18 ) < 0.0 )
            c = vec3( 0.55, 0.3, 0.1 );
        return c;
    }
    if ( b == 6 )
    {
        // Garden of impressionist dabs: greens with occasional flowers, brighter at the dab's centre.
        vec2 id = floor( q * 2.5 );
        vec2 f = fract( q * 2.5 ) - 0.5;
        vec3 h = hash32( id );
        vec3 c = mix( vec3( 0.25, 0.42, 0.22 ), vec3( 0.55, 0.62, 0.35 ), h.x );
        if ( h.y < 0.35 )
            c = mix( vec3( 0.55, 0.35, 0.65 ), vec3( 0.9, 0.55, 0.7 ), h.z );
        c *= 0.85 + 0.25 * smoothstep( 0.5, 0.0, length( f * vec2( 1.0, 2.2 ) ) );
        return c;
    }
    return vec3( 0.0 );
}

// The person's colour c (luma L) under tint t; hue only moves the silhouette colour.
vec3 tintIt( vec3 c, int t, float L, float hue )
{
    if ( t == 1 ) return mix( vec3( 0.55, 0.2, 0.4 ), vec3( 1.0, 0.85, 0.92 ), L );   // pink
    if ( t == 2 ) return mix( vec3( 0.25, 0.15, 0.08 ), vec3( 0.95, 0.85, 0.65 ), L ); // sepia
    if ( t == 3 ) return vec3( smoothstep( 0.05, 0.95, L ) );                           // mono
    if ( t == 4 ) return mix( vec3( 0.18, 0.1, 0.35 ), vec3( 0.85, 0.75, 1.0 ), L );   // purple
    if ( t == 5 ) return c * vec3( 1.1, 0.95, 0.75 );                                   // warm
    if ( t == 6 ) return hueRGB( 0.08 + hue, 0.55 ) * 0.55;                             // silhouette
    return c;
}

// The sticker: backdrop, drop shadow, white border, tinted person, then the final composite.
// uv from SETUP is the displaced coordinate, so the whole sticker rides the body.
void main()
{
    SETUP
    float px = PX();
    int bd = int( Backdrop + 0.5 );
    int tn = int( Tint + 0.5 );

    // Cycling with the host's bars: the backdrop steps on from the chosen one (Transparent stays),
    // and a tint is drawn at random, none in about 40 % of the steps.
    if ( Cycle > 0.0 )
    {
        float bar = floor( beatClock * ( 0.5 + Cycle * 1.5 ) );
        if ( bd != 7 )
            bd = int( mod( bar + float( bd ), 7.0 ) );
        tn = int( mod( floor( hash11( bar * 1.3 ) * 7.0 ), 7.0 ) );
        if ( hash11( bar * 2.1 ) < 0.4 )
            tn = 0;
    }
#ifdef FX_FIXED_CHOICE
    // A main program built for one backdrop, run only in the frames that draw it.
    bd = FX_FIXED_CHOICE;
#endif

    float d = personDist( uv );
    float m = maskAt( uv );

    vec4 res = ( bd == 7 ) ? vec4( 0.0 ) : vec4( backdrop( P, bd, Pattern ), 1.0 );
#ifdef FX_FIXED_CHOICE
    // Times 1 from a uniform: a known opaque alpha would be folded into the blends below, which
    // round otherwise.
    res *= fxFixedOne;
#endif

    // Drop shadow 0.006 right of and 0.008 below the sticker; with no border it vanishes.
    float dsh = personDist( uv + vec2( -0.006, 0.008 ) );
    res = over( vec4( 0.0, 0.0, 0.0, ( 1.0 - smoothstep( Outline * 0.6, Outline * 1.6, dsh ) ) * Shadow * 0.45 ), res );

    // White border Outline picture heights wide, anti-aliased over two pixels.
    float ol = ( 1.0 - smoothstep( Outline - px, Outline + px, d ) ) * step( 1e-4, Outline );
    res = over( outPM( vec3( 1.0 ), ol ), res );

    // The person, covered by the mask times the input's alpha.
    vec3 pc = tintIt( s, tn, L, Hue );
    res = over( outPM( pc, m * a ), res );

    vec3 rc = ( res.a > 1e-4 ) ? clamp( res.rgb / res.a, 0.0, 1.0 ) : vec3( 0.0 );
    fragColor = finish( rc, res.a, uv );
}
)GLSL";

}  // namespace qelfx

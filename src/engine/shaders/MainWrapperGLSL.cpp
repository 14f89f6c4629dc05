#include "engine/shaders/MainWrapperGLSL.h"

namespace qelfx {

// The main program's main(), pasted after the effect code (whose own main was renamed
// fxMainQel). The switches are defined to 0 or 1 by the main program's define block; the
// parameters that only some effects have (Studio_3D, Motion_Mode, Motion) are read only inside
// their switch, so an effect without them still compiles.
const char kMainWrapperGLSL[] = R"GLSL(
void main()
{
    // uv0: the undisplaced coordinate over the visible image. fxUV is what the effect reads
    // as i_uv; fxUV0 stays fixed to the screen for overlays such as text and frames.
    vec2 uv0 = i_uv / maxUV;
    fxUV = i_uv;
    fxUV0 = i_uv;

#if FX_GENERIC_INERTIA
    // The effect rides the body with lag and overshoot. The displacement is low-passed so the
    // body moves as one piece: read once per frame into inertiaField for large outputs,
    // otherwise averaged here over nine physics taps on a golden-angle spiral.
    if ( Inertia > 0.0 )
    {
        vec2 Dm;
        if ( fxInertiaPre > 0.5 )
        {
            Dm = texture( inertiaField, clamp( uv0, 0.0, 1.0 ) ).rg;
        }
        else
        {
            // Each tap reads the displacement averaged over about the disc's radius (a coarser
            // level of the field), so texel-sized detail cannot alias into neighbouring pixels.
            float lod = log2( max( 0.04 * float( textureSize( physField, 0 ).y ), 1.0 ) );
            vec2 sum = vec2( 0.0 );
            float wsum = 0.0;
            for ( int k = 0; k < 9; k++ )
            {
                float ang = 2.39996 * float( k );
                float rad = k == 0 ? 0.0 : 0.04 * sqrt( float( k ) / 8.0 );
                vec2 off = vec2( cos( ang ) * rad * resolution.y / resolution.x, sin( ang ) * rad );
                float wt = k == 0 ? 2.0 : 1.0;
                sum += wt * textureLod( physField, clamp( uv0 + off, 0.0, 1.0 ), lod ).ba;
                wsum += wt;
            }
            Dm = sum / wsum;
        }
        // Cap the displacement at 0.02 uv, and ignore tiny ones so nothing jitters at rest.
        float dl = length( Dm );
        if ( dl > 0.02 ) Dm *= 0.02 / dl;
        Dm *= smoothstep( 0.0015, 0.005, dl );
        fxUV = i_uv - Dm * Inertia * maxUV;
    }
#endif

    fxMainQel();

#if FX_MAKE_3D
    // The studio look lights, tone-maps and extrapolates after the effect's own guard; guard its
    // result again so the host never receives colour brighter than its coverage.
    if ( Studio_3D > 0.001 )
        fragColor = safePM( make3DPM( fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7 ) );
#endif

#if FX_MOTION_REVEAL
    // Only the moving parts show the effect; still parts show the input, Motion is the strength.
    if ( Motion_Mode > 0.5 && Motion > 0.001 )
    {
        float mv = smoothstep( 0.02, 0.5, texture( revealField, i_uv ).r );
        fragColor = mix( srcPM( uv0 ), fragColor, mix( 1.0, mv, Motion ) );
    }
#endif

#if FX_BRAND
    fragColor = brandScreen( fragColor, uv0 );
#endif
}
)GLSL";

}  // namespace qelfx

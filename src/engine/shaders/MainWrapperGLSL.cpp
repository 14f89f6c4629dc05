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
    // as i_uv, fxPic the same point over the picture (0..1) without dividing by maxUV;
    // fxUV0 stays fixed to the screen for overlays such as text and frames.
    vec2 uv0 = i_pic;
    fxUV = i_uv;
    fxUV0 = i_uv;
    fxPic = i_pic;

#if FX_GENERIC_INERTIA
    // The effect rides the body with lag and overshoot, as one piece: inertiaField holds this
    // frame's shift, the spring displacement averaged at the scale of a body and fading
    // smoothly away from it, so the picture moves without tearing or folding.
    if ( Inertia > 0.0 )
    {
        vec2 Dm = texture( inertiaField, clamp( uv0, 0.0, 1.0 ) ).rg;
        // Cap the displacement at 0.02 uv, and ignore tiny ones so nothing jitters at rest.
        float dl = length( Dm );
        if ( dl > 0.02 ) Dm *= 0.02 / dl;
        Dm *= smoothstep( 0.0015, 0.005, dl );
        fxUV = i_uv - Dm * Inertia * maxUV;
        fxPic = i_pic - Dm * Inertia;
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

#include "debris/DebrisShaders.h"

namespace qelfx {

// One fragment per piece (96 x 1). Each of the four stages computes the whole step from the
// same inputs and keeps only its own four values, so the step has to be a pure function of the
// previous state, the fields and the uniforms.
const char kDebrisSimFS[] = R"GLSL(#version 410 core
uniform sampler2D fxTex;
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform sampler2D physTex;
uniform sampler2D fieldTex;
uniform sampler2D motionTex;
uniform float useMotion;
uniform float dt;
uniform float amount;
uniform float inertia;
uniform float seed;
uniform float stage;
uniform float aspect;
uniform float mCollide;
uniform float mFloor;
uniform float mG, mTau, mInherit, mPop, mSpin, mLife, mSizeMin, mSizeMax, mSpawn, mDrip, mTurb, mSizeBy, mRest, mFric;
in vec2 uv;
out vec4 fragColor;

float largeBlur( vec2 c ) { return texture( fieldTex, c ).b; }

void main()
{
    int i = int( gl_FragCoord.x );
    float fi = float( i );
    vec4 S0 = texelFetch( s0Tex, ivec2( i, 0 ), 0 );
    vec4 S1 = texelFetch( s1Tex, ivec2( i, 0 ), 0 );
    vec4 S2 = texelFetch( s2Tex, ivec2( i, 0 ), 0 );
    vec4 S3 = texelFetch( s3Tex, ivec2( i, 0 ), 0 );
    vec2 pos = S0.xy;
    vec2 vel = S0.zw;
    float life = S1.x;
    float grav = S1.y;
    float angle = S1.z;
    float spin = S1.w;
    float size = S2.x;
    float phase = S2.y;
    float spawned = 0.0;
    float L = S2.w > 0.1 ? S2.w : 1.0;
    float z = S3.x;
    float vz = S3.y;
    float tilt = S3.z;
    float tiltSpeed = S3.w;

    if ( life > 0.0 )
    {
        float sizeMid = ( mSizeMin + mSizeMax ) * 0.5;
        float tau = mTau * clamp( size / max( sizeMid, 0.0001 ), 0.35, 2.8 );
        float k = exp( -dt / tau );
        vec2 gv = vec2( 0.0, -grav * tau );
        vec2 vPrev = vel;
        vel = gv + ( vPrev - gv ) * k;
        vel += vec2( h21( fi, seed ) - 0.5, h21( seed, fi + 5.0 ) - 0.5 ) * mTurb * vec2( 1.0 / aspect, 1.0 ) * sqrt( dt ) * 4.0;
        pos += gv * dt + ( vPrev - gv ) * tau * ( 1.0 - k );

        float age = ( 1.0 - life ) * mLife;
        if ( mCollide > 0.0 && age > 0.08 && abs( z ) < 0.28 )
        {
            vec4 F = texture( fieldTex, pos );
            if ( F.r > 0.5 )
            {
                vec2 g = vec2( largeBlur( pos + vec2( 0.004, 0.0 ) ) - largeBlur( pos - vec2( 0.004, 0.0 ) ),
                               largeBlur( pos + vec2( 0.0, 0.004 ) ) - largeBlur( pos - vec2( 0.0, 0.004 ) ) );
                vec2 gP = vec2( g.x / aspect, g.y );
                float gLen = length( gP );
                if ( gLen > 0.000001 )
                {
                    vec2 n = -gP / gLen;
                    vec2 vP = vec2( vel.x * aspect, vel.y );
                    vec2 bP = 1.6 * texture( physTex, pos ).rg;
                    bP.x *= aspect;
                    vec2 vr = vP - bP;
                    float vn = dot( vr, n );
                    if ( vn < 0.0 )
                    {
                        vec2 vt = vr - vn * n;
                        float r = mRest * mCollide;
                        float fr = mFric * mCollide;
                        vr = -r * vn * n + ( 1.0 - fr ) * vt;
                        spin += ( vt.x * n.y - vt.y * n.x ) * 40.0 * fr;
                        tiltSpeed += abs( vn ) * 6.0 * fr;
                        vP = bP + vr;
                        vel = vec2( vP.x / aspect, vP.y );
                    }
                    float pen = max( ( F.g - 0.5 ) * 0.03, 0.0 ) + 0.004;
                    pos += vec2( n.x / aspect, n.y ) * pen * mCollide;
                }
            }
        }

        if ( mFloor > 0.5 && mCollide > 0.0 && grav > 0.05 )
        {
            float fy = 0.03 + size * 0.5;
            if ( pos.y < fy )
            {
                pos.y = fy;
                if ( vel.y < 0.0 )
                {
                    vel.y = -vel.y * mRest;
                    if ( vel.y < 0.06 ) vel.y = 0.0;
                    vel.x *= 1.0 - mFric * 0.7;
                    spin *= 0.4;
                    tiltSpeed *= 0.3;
                }
                vel.x *= exp( -dt * 6.0 * mFric );
                tilt = mix( tilt, floor( tilt / 3.14159 + 0.5 ) * 3.14159, 0.25 );
            }
        }

        if ( mCollide > 0.0 )
        {
            if ( pos.x < 0.0 && vel.x < 0.0 ) { pos.x = 0.0; vel.x = -vel.x * mRest; }
            if ( pos.x > 1.0 && vel.x > 0.0 ) { pos.x = 1.0; vel.x = -vel.x * mRest; }
        }

        vz *= k;
        z = clamp( z + vz * dt, -1.1, 3.0 );

        angle += spin * dt;
        spin *= exp( -dt / 1.5 );
        tilt += tiltSpeed * dt;
        tiltSpeed *= exp( -dt / 2.0 );

        life -= dt / ( mLife * L );
        if ( pos.x < -0.2 || pos.x > 1.2 || pos.y < -0.2 || pos.y > 1.35 ) life = 0.0;
    }
    else if ( h21( fi, seed ) < min( amount * 0.6 * mSpawn, 0.95 ) )
    {
        bool found = false;
        vec2 c = vec2( 0.0 );
        vec2 bv = vec2( 0.0 );
        vec2 nout = vec2( 0.0 );
        float spd = 0.0;
        bool drip = false;
        for ( int kk = 0; kk < 24 && !found; ++kk )
        {
            float fk = float( kk );
            precise float ax = fi * 1.37 + fk;
            precise float ay = fk * 2.11 + fi;
            precise float by = seed * 1.7 + 3.0;
            c = vec2( h21( ax, seed * 1.1 ), h21( ay, by ) );
            bv = 1.6 * texture( physTex, c ).rg;
            spd = length( vec2( bv.x * aspect, bv.y ) );
            float edge = 1.0 - abs( largeBlur( c ) - 0.5 ) * 2.0;
            float mot = useMotion > 0.5 ? texture( motionTex, c ).r : 1.0;
            if ( edge < 0.35 || mot < 0.3 || texture( fxTex, c ).a < 0.6 ) continue;
            vec2 g = vec2( largeBlur( c + vec2( 0.004, 0.0 ) ) - largeBlur( c - vec2( 0.004, 0.0 ) ),
                           largeBlur( c + vec2( 0.0, 0.004 ) ) - largeBlur( c - vec2( 0.0, 0.004 ) ) );
            float gLen = length( g );
            nout = gLen > 0.00001 ? -g / gLen : vec2( 0.0 );
            drip = mDrip > 0.0 && nout.y < -0.55 && spd < 0.15;
            if ( spd < 0.15 && !drip ) continue;
            if ( drip && h21( fi + 3.0, seed * 2.3 ) > 0.25 ) continue;
            found = true;
        }
        if ( found )
        {
            vec4 hh = vec4( h21( fi, seed + 7.0 ), h21( fi + 9.0, seed ), h21( seed, fi * 3.0 ), h21( seed * 0.7, fi + 11.0 ) );
            float strong = smoothstep( 0.15, 1.2, spd );
            pos = c;
            vec2 B = bv * mInherit * inertia;
            if ( drip )
                vel = vec2( 0.0, -0.05 );
            else
                vel = B + nout * ( mPop * ( 0.6 + 0.8 * hh.z ) * ( 0.5 + strong ) ) * vec2( 1.0 / aspect, 1.0 ) * inertia
                    + vec2( hh.x - 0.5, hh.y - 0.5 ) * vec2( 0.14 / aspect, 0.14 ) * ( 0.5 + strong );
            z = 0.0;
            vz = drip ? 0.0 : ( hh.w - 0.5 ) * 2.0 * ( mPop * 1.8 + 0.15 ) * ( 0.4 + strong ) * inertia;
            life = 1.0;
            grav = ( mG >= 0.0 && mG < 0.5 ) ? 0.02 + 0.12 * hh.x : mG * ( 0.8 + 0.4 * hh.x );
            angle = 0.0;
            spin = ( hh.y - 0.5 ) * 2.0 * mSpin * ( 0.5 + strong );
            tilt = 0.0;
            tiltSpeed = ( hh.z - 0.5 ) * 2.0 * ( mSpin * 1.2 + 0.4 ) * ( 0.4 + strong );
            float sMid = ( mSizeMin + mSizeMax ) * 0.5;
            float target = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
            size = mix( sMid, target, strong * abs( mSizeBy ) ) * ( 0.65 + 0.7 * hh.z );
            size *= exp( ( hh.w - 0.5 ) * 1.9 );
            size = clamp( size, mSizeMin * 0.4, mSizeMax * 2.0 );
            float massK = clamp( size / max( sMid, 0.0001 ), 0.4, 2.5 );
            if ( !drip ) vel = ( vel - B ) / sqrt( massK ) + B * ( 0.7 + 0.6 * fract( hh.y * 5.3 ) );
            L = 0.6 + 0.8 * fract( hh.x * 7.31 + hh.w );
            phase = hh.x * 97.0;
            spawned = 1.0;
        }
    }

    if ( stage < 0.5 )      fragColor = vec4( pos, vel );
    else if ( stage < 1.5 ) fragColor = vec4( max( life, 0.0 ), grav, angle, spin );
    else if ( stage < 2.5 ) fragColor = vec4( size, phase, spawned, L );
    else                    fragColor = vec4( z, vz, tilt, tiltSpeed );
}
)GLSL";

}  // namespace qelfx

#include "debris/DebrisShaders.h"

namespace qelfx {

// 12 x 8 tiles of 32 x 32 texels, tile i for piece i. A tile takes a new snapshot only in the
// frame its piece was born; every other tile is carried over from the previous copy.
const char kDebrisAtlasFS[] = R"GLSL(#version 410 core
uniform sampler2D fxTex;
uniform sampler2D prevAtlas;
uniform sampler2D s0Tex;
uniform sampler2D s2Tex;
uniform float aspect;
in vec2 uv;
out vec4 fragColor;
void main()
{
    vec2 t = floor( uv * vec2( 12.0, 8.0 ) );
    int i = int( t.y ) * 12 + int( t.x );
    vec4 S2 = texelFetch( s2Tex, ivec2( i, 0 ), 0 );
    if ( S2.b < 0.5 )
    {
        fragColor = texture( prevAtlas, uv );
        return;
    }
    vec2 loc = fract( uv * vec2( 12.0, 8.0 ) ) * 2.0 - 1.0;
    vec2 c = texelFetch( s0Tex, ivec2( i, 0 ), 0 ).xy;
    fragColor = texture( fxTex, c + loc * S2.x * vec2( 1.0 / aspect, 1.0 ) );
}
)GLSL";

}  // namespace qelfx

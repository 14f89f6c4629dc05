#include "debris/DebrisShaders.h"

namespace qelfx {

// h21(a, b) in [0, 1): the hash both the simulation and the render pass call. DebrisLayer puts
// this text after the #version line of theirs.
const char kDebrisHashGLSL[] = R"GLSL(
// `precise`: a fused multiply-add would change the last bits, and the hash magnifies them.
float h21( float a, float b )
{
    precise float p = fract( a * 123.34 );
    precise float q = fract( b * 456.21 );
    precise float d = p * ( p + 45.32 ) + q * ( q + 45.32 );
    p += d;
    q += d;
    precise float pq = p * q;
    return fract( pq );
}
)GLSL";

}  // namespace qelfx

#include "segment/net/GpuShaders.h"

#include <string>

namespace qelfx::segment {

// What every generic program but the input's opens with: BATCH_OF(row, h), the batch of a texel
// row of a tensor of h rows a batch. A constant 0 unless the text is the batched variant
// (NetBatched: NET_BATCHED defined), so that a batch of one compiles to the code it always did.
#define NET_BATCH_LINES \
  "#ifdef NET_BATCHED\n"                              \
  "#define BATCH_OF( row, h ) ( ( row ) / ( h ) )\n" \
  "#else\n"                                           \
  "#define BATCH_OF( row, h ) 0\n"                    \
  "#endif\n"

std::string NetBatched(const std::string& text) {
  const size_t line = text.find('\n');
  if (line == std::string::npos) return text;
  return text.substr(0, line + 1) + "#define NET_BATCHED\n" + text.substr(line + 1);
}

// The frame stretched to the network's input: texel centres of the output sampled with the
// texture's own linear filter, rows turned so that the network's row 0 is the picture's top.
const char kNetInputFS[] = R"GLSL(#version 410 core
uniform sampler2D frame;
uniform vec2 maxUV;
uniform vec2 outSize;
out vec4 fragColor;
void main()
{
    vec2 p = floor( gl_FragCoord.xy ) + 0.5;
    vec2 uv = vec2( p.x / outSize.x, 1.0 - p.y / outSize.y ) * maxUV;
    // The picture's edge texels, not what lies past them in a larger texture, when growing.
    vec2 halfTexel = 0.5 / vec2( textureSize( frame, 0 ) );
    uv = clamp( uv, halfTexel, maxUV - halfTexel );
    fragColor = vec4( texture( frame, uv ).rgb, 0.0 );
}
)GLSL";

// A convolution of any kernel, stride and padding, four output channels a fragment. Its input is
// src * scale + add (scale one texel per input slice, a row per batch, add shaped as src); its
// output post(act(sum + bias) + residual). Weights: a row per output slice from texel weightBase on; per
// tap and input channel one texel of the four output channels' weights, the bias after the last.
// Compiled in variants (NetConvText): CONV_POINTWISE for a 1 x 1 kernel of stride 1 without
// padding, whose output texel reads the input at its own position only (no taps to walk, no
// bounds to test), CONV_SCALE and CONV_ADD for the input's scale and sum. A CPU rasteriser pays
// at every texel for each branch it cannot rule out, inside the loop over the input's slices
// most of all.
const char kNetConvFS[] = NET_BATCH_LINES R"GLSL(uniform sampler2D src;
uniform sampler2D scaleTex;
uniform sampler2D addTex;
uniform sampler2D residualTex;
uniform samplerBuffer weights;
uniform int inW;
uniform int inH;
uniform int inSlices;
uniform int outW;
uniform int outH;
uniform int outC;
uniform int kernel;
uniform int stride;
uniform ivec2 padBefore;
uniform int weightBase;
uniform int act;
uniform int useResidual;
uniform int post;
out vec4 fragColor;
vec4 activate( vec4 v, int a )
{
    if ( a == 1 ) return max( v, vec4( 0.0 ) );
    if ( a == 2 ) return v * clamp( v + 3.0, 0.0, 6.0 ) / 6.0;
    if ( a == 3 ) return 1.0 / ( 1.0 + exp( -v ) );
    if ( a == 4 ) return clamp( v, 0.0, 6.0 );
    return v;
}
// Adds the input texel of slice s at `at`, scaled (by row `batch` of the scale) and summed as
// the variant says, times its weights from texel col on.
void accumulate( inout vec4 acc, ivec2 at, int s, int batch, int col )
{
    vec4 x = texelFetch( src, at, 0 );
#if CONV_SCALE
    x *= texelFetch( scaleTex, ivec2( s, batch ), 0 );
#endif
#if CONV_ADD
    x += texelFetch( addTex, at, 0 );
#endif
    acc += texelFetch( weights, col ) * x.x;
    acc += texelFetch( weights, col + 1 ) * x.y;
    acc += texelFetch( weights, col + 2 ) * x.z;
    acc += texelFetch( weights, col + 3 ) * x.w;
}
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    int slice = p.x / outW;
    int ox = p.x - slice * outW;
    int batch = BATCH_OF( p.y, outH );
    int oy = p.y - batch * outH;
    int row = weightBase + slice * ( kernel * kernel * inSlices * 4 + 1 );
    vec4 acc = texelFetch( weights, row + kernel * kernel * inSlices * 4 );
    int col = row;
#if CONV_POINTWISE
    // The input's rows are the output's, batches included.
    for ( int s = 0; s < inSlices; ++s )
    {
        accumulate( acc, ivec2( s * inW + ox, p.y ), s, batch, col );
        col += 4;
    }
#else
    for ( int ky = 0; ky < kernel; ++ky )
    {
        int iy = oy * stride - padBefore.y + ky;
        for ( int kx = 0; kx < kernel; ++kx )
        {
            int ix = ox * stride - padBefore.x + kx;
            if ( iy < 0 || iy >= inH || ix < 0 || ix >= inW )
            {
                col += inSlices * 4;
                continue;
            }
            for ( int s = 0; s < inSlices; ++s )
            {
                accumulate( acc, ivec2( s * inW + ix, batch * inH + iy ), s, batch, col );
                col += 4;
            }
        }
    }
#endif
    // Channels past the tensor's stay zero (a sigmoid would make them one half).
    vec4 inside = vec4( lessThan( ivec4( slice * 4 ) + ivec4( 0, 1, 2, 3 ), ivec4( outC ) ) );
    acc = activate( acc, act ) * inside;
    if ( useResidual != 0 ) acc += texelFetch( residualTex, p, 0 );
    if ( post != 0 ) acc = activate( acc, post ) * inside;
    fragColor = acc;
}
)GLSL";

std::string NetConvText(bool pointwise, bool scale, bool add) {
  auto flag = [](bool on) { return on ? "1" : "0"; };
  return std::string("#version 410 core\n#define CONV_POINTWISE ") + flag(pointwise) + "\n#define CONV_SCALE " +
         flag(scale) + "\n#define CONV_ADD " + flag(add) + "\n" + kNetConvFS;
}

// A depthwise convolution, one slice a fragment: a row per slice from texel weightBase on holds
// a texel per tap and the bias after them. With addSource the (same-shaped) input is added after the
// activation; post activates that sum. DW_KERNEL is the kernel's size: the `kernel` uniform, or
// a constant in the variants for the common sizes (NetDepthwiseText), whose loops the compiler
// can unroll.
const char kNetDepthwiseFS[] = NET_BATCH_LINES R"GLSL(uniform sampler2D src;
uniform samplerBuffer weights;
uniform int inW;
uniform int inH;
uniform int outW;
uniform int outH;
uniform int kernel;
uniform int stride;
uniform ivec2 padBefore;
uniform int weightBase;
uniform int act;
uniform int addSource;
uniform int post;
out vec4 fragColor;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    int slice = p.x / outW;
    int ox = p.x - slice * outW;
    int batch = BATCH_OF( p.y, outH );
    int oy = p.y - batch * outH;
    int row = weightBase + slice * ( DW_KERNEL * DW_KERNEL + 1 );
    vec4 acc = texelFetch( weights, row + DW_KERNEL * DW_KERNEL );
    for ( int ky = 0; ky < DW_KERNEL; ++ky )
    {
        int iy = oy * stride - padBefore.y + ky;
        if ( iy < 0 || iy >= inH ) continue;
        for ( int kx = 0; kx < DW_KERNEL; ++kx )
        {
            int ix = ox * stride - padBefore.x + kx;
            if ( ix < 0 || ix >= inW ) continue;
            vec4 x = texelFetch( src, ivec2( slice * inW + ix, batch * inH + iy ), 0 );
            acc += texelFetch( weights, row + ky * DW_KERNEL + kx ) * x;
        }
    }
    if ( act == 1 ) acc = max( acc, vec4( 0.0 ) );
    if ( act == 2 ) acc = acc * clamp( acc + 3.0, 0.0, 6.0 ) / 6.0;
    if ( act == 3 ) acc = 1.0 / ( 1.0 + exp( -acc ) );
    if ( act == 4 ) acc = clamp( acc, 0.0, 6.0 );
    if ( addSource != 0 ) acc += texelFetch( src, p, 0 );
    if ( post == 1 ) acc = max( acc, vec4( 0.0 ) );
    if ( post == 4 ) acc = clamp( acc, 0.0, 6.0 );
    fragColor = acc;
}
)GLSL";

std::string NetDepthwiseText(int kernel) {
  return std::string("#version 410 core\n#define DW_KERNEL ") + (kernel > 0 ? std::to_string(kernel) : "kernel") + "\n" +
         kNetDepthwiseFS;
}

// The mean of src (+ add) over height and width, one slice a fragment, one row a batch.
const char kNetMeanFS[] = "#version 410 core\n" NET_BATCH_LINES R"GLSL(uniform sampler2D src;
uniform sampler2D addTex;
uniform int inW;
uniform int inH;
uniform int useAdd;
out vec4 fragColor;
void main()
{
    int slice = int( gl_FragCoord.x );
    int first = BATCH_OF( int( gl_FragCoord.y ), 1 ) * inH;
    vec4 sum = vec4( 0.0 );
    for ( int y = 0; y < inH; ++y )
    {
        vec4 rowSum = vec4( 0.0 );
        for ( int x = 0; x < inW; ++x )
        {
            ivec2 at = ivec2( slice * inW + x, first + y );
            rowSum += texelFetch( src, at, 0 );
            if ( useAdd != 0 ) rowSum += texelFetch( addTex, at, 0 );
        }
        sum += rowSum;
    }
    fragColor = sum / float( inW * inH );
}
)GLSL";

// Bilinear resize of each slice: output texel i reads (i + 0.5) * in / out - 0.5, both taps
// clamped to the slice and the batch; with useAdd a tensor of the output's shape added.
const char kNetResizeFS[] = "#version 410 core\n" NET_BATCH_LINES R"GLSL(uniform sampler2D src;
uniform sampler2D addTex;
uniform int useAdd;
uniform int inW;
uniform int inH;
uniform int outW;
uniform int outH;
out vec4 fragColor;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    int slice = p.x / outW;
    int ox = p.x - slice * outW;
    int batch = BATCH_OF( p.y, outH );
    int oy = p.y - batch * outH;
    vec2 scale = vec2( float( inW ) / float( outW ), float( inH ) / float( outH ) );
    vec2 pos = ( vec2( float( ox ), float( oy ) ) + 0.5 ) * scale - 0.5;
    vec2 base = floor( pos );
    vec2 f = pos - base;
    ivec2 i0 = clamp( ivec2( base ), ivec2( 0 ), ivec2( inW - 1, inH - 1 ) );
    ivec2 i1 = clamp( ivec2( base ) + 1, ivec2( 0 ), ivec2( inW - 1, inH - 1 ) );
    i0.y += batch * inH;
    i1.y += batch * inH;
    int x0 = slice * inW + i0.x;
    int x1 = slice * inW + i1.x;
    vec4 top = mix( texelFetch( src, ivec2( x0, i0.y ), 0 ), texelFetch( src, ivec2( x1, i0.y ), 0 ), f.x );
    vec4 bottom = mix( texelFetch( src, ivec2( x0, i1.y ), 0 ), texelFetch( src, ivec2( x1, i1.y ), 0 ), f.x );
    fragColor = mix( top, bottom, f.y );
    if ( useAdd != 0 ) fragColor += texelFetch( addTex, p, 0 );
}
)GLSL";

// The 2 x 2 stride 2 transposed convolution to one channel, then its sigmoid: each output pixel
// sees exactly one input pixel. Written bottom row first within each batch's outH rows (batch b
// in rows b * outH .. b * outH + outH - 1, as every tensor). Weights from texel weightBase on: one
// texel per tap and input slice (tap * inSlices + slice), the bias after them.
const char kNetTransposeFS[] = "#version 410 core\n" NET_BATCH_LINES R"GLSL(uniform sampler2D src;
uniform samplerBuffer weights;
uniform int inW;
uniform int inH;
uniform int inSlices;
uniform int outH;
uniform int weightBase;
out vec4 fragColor;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    int batch = BATCH_OF( p.y, outH );
    int oy = outH - 1 - ( p.y - batch * outH );
    int tap = ( oy - ( oy / 2 ) * 2 ) * 2 + ( p.x - ( p.x / 2 ) * 2 );
    float acc = texelFetch( weights, weightBase + 4 * inSlices ).x;
    for ( int s = 0; s < inSlices; ++s )
    {
        vec4 x = texelFetch( src, ivec2( s * inW + p.x / 2, batch * inH + oy / 2 ), 0 );
        acc += dot( texelFetch( weights, weightBase + tap * inSlices + s ), x );
    }
    fragColor = vec4( 1.0 / ( 1.0 + exp( -acc ) ), 0.0, 0.0, 1.0 );
}
)GLSL";

// The largest value of each kernel x kernel window of a slice, positions past the tensor left out.
const char kNetMaxPoolFS[] = "#version 410 core\n" NET_BATCH_LINES R"GLSL(uniform sampler2D src;
uniform int inW;
uniform int inH;
uniform int outW;
uniform int outH;
uniform int kernel;
uniform int stride;
uniform ivec2 padBefore;
out vec4 fragColor;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    int slice = p.x / outW;
    int ox = p.x - slice * outW;
    int batch = BATCH_OF( p.y, outH );
    int oy = p.y - batch * outH;
    vec4 best = vec4( -3.402823e38 );
    for ( int ky = 0; ky < kernel; ++ky )
    {
        int iy = oy * stride - padBefore.y + ky;
        if ( iy < 0 || iy >= inH ) continue;
        for ( int kx = 0; kx < kernel; ++kx )
        {
            int ix = ox * stride - padBefore.x + kx;
            if ( ix < 0 || ix >= inW ) continue;
            best = max( best, texelFetch( src, ivec2( slice * inW + ix, batch * inH + iy ), 0 ) );
        }
    }
    fragColor = best;
}
)GLSL";

// Depth to space: output (y, x, c) is input (y / block, x / block, ((y % block) * block + x %
// block) * outC + c), channel by channel.
const char kNetDepthToSpaceFS[] = "#version 410 core\n" NET_BATCH_LINES R"GLSL(uniform sampler2D src;
uniform int inW;
uniform int inH;
uniform int outW;
uniform int outH;
uniform int outC;
uniform int block;
out vec4 fragColor;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    int slice = p.x / outW;
    int ox = p.x - slice * outW;
    int batch = BATCH_OF( p.y, outH );
    int oy = p.y - batch * outH;
    int sub = ( ( oy - ( oy / block ) * block ) * block + ( ox - ( ox / block ) * block ) ) * outC;
    ivec2 at = ivec2( ox / block, batch * inH + oy / block );
    vec4 v = vec4( 0.0 );
    for ( int k = 0; k < 4; ++k )
    {
        int c = slice * 4 + k;
        if ( c >= outC ) break;
        int ic = sub + c;
        v[k] = texelFetch( src, ivec2( ( ic / 4 ) * inW + at.x, at.y ), 0 )[ic - ( ic / 4 ) * 4];
    }
    fragColor = v;
}
)GLSL";

// A gather: up to four parts joined along the width (axis 2) or the channels (axis 3) of the
// output, part i covering start[i] .. start[i] + extent[i] - 1 along it; each part's values are
// read in their order (row, column, channel) from its tensor of shape partShape[i] (h, w, c),
// which may differ from the part's own (a reshape); each batch from the same batch of its parts.
const char kNetGatherFS[] = "#version 410 core\n" NET_BATCH_LINES R"GLSL(uniform sampler2D part0;
uniform sampler2D part1;
uniform sampler2D part2;
uniform sampler2D part3;
uniform int parts;
uniform int axis;
uniform int outW;
uniform int outH;
uniform int outC;
uniform int start[4];
uniform int extent[4];
uniform ivec3 partShape[4];
out vec4 fragColor;
vec4 fetchPart( int i, ivec2 at )
{
    if ( i == 0 ) return texelFetch( part0, at, 0 );
    if ( i == 1 ) return texelFetch( part1, at, 0 );
    if ( i == 2 ) return texelFetch( part2, at, 0 );
    return texelFetch( part3, at, 0 );
}
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    int slice = p.x / outW;
    int ox = p.x - slice * outW;
    int batch = BATCH_OF( p.y, outH );
    int oy = p.y - batch * outH;
    vec4 v = vec4( 0.0 );
    for ( int k = 0; k < 4; ++k )
    {
        int c = slice * 4 + k;
        if ( c >= outC ) break;
        int along = axis == 2 ? ox : c;
        int i = 0;
        while ( i < parts - 1 && along >= start[i] + extent[i] ) ++i;
        int index = axis == 2 ? ( oy * extent[i] + ox - start[i] ) * outC + c
                             : ( oy * outW + ox ) * extent[i] + c - start[i];
        ivec3 s = partShape[i];
        int sc = index - ( index / s.z ) * s.z;
        int rest = index / s.z;
        int sx = rest - ( rest / s.y ) * s.y;
        int sy = rest / s.y;
        v[k] = fetchPart( i, ivec2( ( sc / 4 ) * s.y + sx, batch * s.x + sy ) )[sc - ( sc / 4 ) * 4];
    }
    fragColor = v;
}
)GLSL";

// Two 1 x 1 convolutions of 1 x 1 vectors, the second reading what the first makes, one output
// slice a fragment and one row a batch: each fragment computes every slice of the vector between
// them (`midSlices` of `midC` channels), activates it (firstAct, zero past midC) and accumulates
// it into its own, then activates that (act, zero past outC). The weights of each are laid out
// as the convolution's (a row per output slice, a texel of four output channels' weights per
// input channel, the bias after the last), from weightBase (the first) and weightBase2 on. The
// sums run in the order the convolution's program runs them: what this gives is what two of
// its passes give.
const char kNetVectorConvsFS[] = "#version 410 core\n" NET_BATCH_LINES R"GLSL(uniform sampler2D src;
uniform samplerBuffer weights;
uniform int inSlices;
uniform int midSlices;
uniform int midC;
uniform int outC;
uniform int weightBase;
uniform int weightBase2;
uniform int firstAct;
uniform int act;
out vec4 fragColor;
vec4 activate( vec4 v, int a )
{
    if ( a == 1 ) return max( v, vec4( 0.0 ) );
    if ( a == 2 ) return v * clamp( v + 3.0, 0.0, 6.0 ) / 6.0;
    if ( a == 3 ) return 1.0 / ( 1.0 + exp( -v ) );
    if ( a == 4 ) return clamp( v, 0.0, 6.0 );
    return v;
}
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    int slice = p.x;
    int row2 = weightBase2 + slice * ( midSlices * 4 + 1 );
    vec4 acc = texelFetch( weights, row2 + midSlices * 4 );
    for ( int m = 0; m < midSlices; ++m )
    {
        int row = weightBase + m * ( inSlices * 4 + 1 );
        vec4 mid = texelFetch( weights, row + inSlices * 4 );
        for ( int s = 0; s < inSlices; ++s )
        {
            vec4 x = texelFetch( src, ivec2( s, p.y ), 0 );
            int col = row + s * 4;
            mid += texelFetch( weights, col ) * x.x;
            mid += texelFetch( weights, col + 1 ) * x.y;
            mid += texelFetch( weights, col + 2 ) * x.z;
            mid += texelFetch( weights, col + 3 ) * x.w;
        }
        mid = activate( mid, firstAct ) * vec4( lessThan( ivec4( m * 4 ) + ivec4( 0, 1, 2, 3 ), ivec4( midC ) ) );
        int col = row2 + m * 4;
        acc += texelFetch( weights, col ) * mid.x;
        acc += texelFetch( weights, col + 1 ) * mid.y;
        acc += texelFetch( weights, col + 2 ) * mid.z;
        acc += texelFetch( weights, col + 3 ) * mid.w;
    }
    fragColor = activate( acc, act ) * vec4( lessThan( ivec4( slice * 4 ) + ivec4( 0, 1, 2, 3 ), ivec4( outC ) ) );
}
)GLSL";

}  // namespace qelfx::segment

#include "segment/person/PoseShaders.h"

// Positions are in 0..1 of the frame with y down from the picture's top, as the networks see it;
// only the frame's own texture is sampled bottom row first (GL's order), through maxUV.
//
// A region is a texture of two texels: (centre x, centre y, width, height), the size in 0..1 of
// the frame's width and height (a square in pixels), then (angle in radians, valid, from
// landmarks, score).

// The region arithmetic shared by the passes.
#define QEL_POSE_REGION_GLSL \
  "const float kPi = 3.14159265358979;\n" \
  "// An angle brought into [-pi, pi).\n" \
  "float normalizeRadians( float a )\n" \
  "{\n" \
  "    return a - 2.0 * kPi * floor( ( a + kPi ) / ( 2.0 * kPi ) );\n" \
  "}\n" \
  "// The square around a body from two of its points: `centre` its middle, `scalePoint` half its\n" \
  "// side away before the margin; the angle turns the direction centre -> scalePoint to straight up.\n" \
  "// False when the points coincide.\n" \
  "bool regionFromPoints( vec2 centre, vec2 scalePoint, vec2 frameSize, float margin, out vec4 rect, out float angle )\n" \
  "{\n" \
  "    vec2 c = centre * frameSize;\n" \
  "    vec2 s = scalePoint * frameSize;\n" \
  "    float side = 2.0 * length( s - c ) * margin;\n" \
  "    angle = side > 0.0 ? normalizeRadians( 0.5 * kPi - atan( -( s.y - c.y ), s.x - c.x ) ) : 0.0;\n" \
  "    rect = vec4( centre, vec2( side ) / frameSize );\n" \
  "    return side > 0.0;\n" \
  "}\n" \
  "// A point in 0..1 of the region (its top left 0, 0, upright) in 0..1 of the frame.\n" \
  "vec2 regionToFrame( vec2 local, vec4 rect, float angle )\n" \
  "{\n" \
  "    vec2 d = local - 0.5;\n" \
  "    float c = cos( angle );\n" \
  "    float s = sin( angle );\n" \
  "    return vec2( c * d.x - s * d.y, s * d.x + c * d.y ) * rect.zw + rect.xy;\n" \
  "}\n" \
  "// And back.\n" \
  "vec2 frameToRegion( vec2 p, vec4 rect, float angle, vec2 frameSize )\n" \
  "{\n" \
  "    vec2 d = ( p - rect.xy ) * frameSize;\n" \
  "    float c = cos( angle );\n" \
  "    float s = sin( angle );\n" \
  "    return vec2( c * d.x + s * d.y, -s * d.x + c * d.y ) / ( rect.zw * frameSize ) + 0.5;\n" \
  "}\n" \
  "float sigmoid( float x )\n" \
  "{\n" \
  "    return 1.0 / ( 1.0 + exp( -x ) );\n" \
  "}\n"


namespace qelfx::segment {

// One anchor a column: row 0 its box (xmin, ymin, xmax, ymax), row 1 keypoints 0 and 1, row 2
// (score, anchor index), all in 0..1 of the detector's square input. The score is the sigmoid of
// the clipped logit, 0 when under the threshold or when the box is turned inside out (those are
// never candidates). Regressors: a 1 x count x 12 tensor, slices side by side.
const char kPoseDecodeFS[] = R"GLSL(#version 410 core
uniform sampler2D regressors;
uniform sampler2D scores;
uniform samplerBuffer anchors;
uniform int count;
uniform float inputSize;
uniform float clipLogit;
uniform float minScore;
out vec4 fragColor;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    int i = p.x;
    vec4 anchor = texelFetch( anchors, i );
    vec4 box = texelFetch( regressors, ivec2( i, 0 ), 0 );
    vec2 centre = box.xy / inputSize * anchor.zw + anchor.xy;
    vec2 size = box.zw / inputSize * anchor.zw;
    if ( p.y == 0 )
    {
        fragColor = vec4( centre - 0.5 * size, centre + 0.5 * size );
    }
    else if ( p.y == 1 )
    {
        vec4 points = texelFetch( regressors, ivec2( count + i, 0 ), 0 );
        fragColor = points / inputSize * anchor.zwzw + anchor.xyxy;
    }
    else
    {
        float logit = clamp( texelFetch( scores, ivec2( i, 0 ), 0 ).r, -clipLogit, clipLogit );
        float score = 1.0 / ( 1.0 + exp( -logit ) );
        bool kept = score >= minScore && size.x >= 0.0 && size.y >= 0.0;
        fragColor = vec4( kept ? score : 0.0, float( i ), 0.0, 0.0 );
    }
}
)GLSL";

// One step of the search for the best anchor: the highest (score, index) of `fanIn` texels of
// row srcRow; the first of equal scores wins, so the lowest index does over the whole tree.
const char kPoseBestFS[] = R"GLSL(#version 410 core
uniform sampler2D src;
uniform int srcWidth;
uniform int srcRow;
uniform int fanIn;
out vec4 fragColor;
void main()
{
    int first = int( gl_FragCoord.x ) * fanIn;
    vec2 best = vec2( -1.0, -1.0 );
    for ( int k = 0; k < fanIn && first + k < srcWidth; ++k )
    {
        vec2 v = texelFetch( src, ivec2( first + k, srcRow ), 0 ).xy;
        if ( v.x > best.x ) best = v;
    }
    fragColor = vec4( best, 0.0, 0.0 );
}
)GLSL";

// The overlap of two boxes (xmin, ymin, xmax, ymax): intersection over union, 0 when they do not
// meet (so a box of zeros overlaps nothing).
#define QEL_POSE_OVERLAP_GLSL \
  "float area( vec4 b )\n" \
  "{\n" \
  "    return ( b.z - b.x ) * ( b.w - b.y );\n" \
  "}\n" \
  "float overlap( vec4 a, vec4 b )\n" \
  "{\n" \
  "    vec2 extent = min( a.zw, b.zw ) - max( a.xy, b.xy );\n" \
  "    if ( extent.x <= 0.0 || extent.y <= 0.0 ) return 0.0;\n" \
  "    float inside = extent.x * extent.y;\n" \
  "    float united = area( a ) + area( b ) - inside;\n" \
  "    return united > 0.0 ? inside / united : 0.0;\n" \
  "}\n"

// The first step of one round of the weighted suppression, `fanIn` anchors a texel. The round's
// top anchor is (score, index) in texel (0, bestRow) of `best`; the anchors taken by the rounds
// before it (overlapping one of their top boxes, texel 2 of rows 0 .. earlier - 1 of `taken`, by
// more than minOverlap) are out. Of the rest, every candidate overlapping the top one's box by
// more than minOverlap (the top one itself included) counts with its score as weight. Rows: 0
// the weighted box, 1 the weighted keypoints 0 and 1, 2 the weights' sum, 3 (the best of the
// anchors still left after this round, score and index; the round's top, score and index).
const char kPoseClusterFS[] = "#version 410 core\n" QEL_POSE_OVERLAP_GLSL R"GLSL(uniform sampler2D decoded;
uniform sampler2D best;
uniform sampler2D taken;
uniform int bestRow;
uniform int earlier;
uniform int count;
uniform int fanIn;
uniform float minScore;
uniform float minOverlap;
out vec4 fragColor;
bool takenBefore( vec4 box )
{
    for ( int j = 0; j < earlier; ++j )
    {
        if ( overlap( box, texelFetch( taken, ivec2( 2, j ), 0 ) ) > minOverlap ) return true;
    }
    return false;
}
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec2 top = texelFetch( best, ivec2( 0, bestRow ), 0 ).xy;
    bool found = top.x >= minScore;
    int topIndex = int( top.y );
    vec4 topBox = found ? texelFetch( decoded, ivec2( topIndex, 0 ), 0 ) : vec4( 0.0 );
    vec4 sum = vec4( 0.0 );
    vec2 next = vec2( -1.0, -1.0 );
    int first = p.x * fanIn;
    for ( int k = 0; k < fanIn && first + k < count; ++k )
    {
        int i = first + k;
        float score = texelFetch( decoded, ivec2( i, 2 ), 0 ).x;
        if ( score <= 0.0 ) continue;
        vec4 box = texelFetch( decoded, ivec2( i, 0 ), 0 );
        if ( takenBefore( box ) ) continue;
        if ( found && overlap( box, topBox ) > minOverlap )
        {
            if ( p.y < 2 ) sum += score * texelFetch( decoded, ivec2( i, p.y ), 0 );
            else sum.x += score;
        }
        else if ( !( found && i == topIndex ) && score > next.x )
        {
            next = vec2( score, float( i ) );
        }
    }
    fragColor = p.y == 3 ? vec4( next, top ) : sum;
}
)GLSL";

// The next steps of a round: each texel of rows 0 to 2 the sum of `fanIn` texels of its row; in
// row 3 the best of theirs (the first of equal scores, so the lowest index over the whole tree)
// beside the round's top, which every texel holds.
const char kPoseSumFS[] = R"GLSL(#version 410 core
uniform sampler2D src;
uniform int srcWidth;
uniform int fanIn;
out vec4 fragColor;
void main()
{
    ivec2 p = ivec2( gl_FragCoord.xy );
    int first = p.x * fanIn;
    if ( p.y == 3 )
    {
        vec4 best = texelFetch( src, ivec2( first, 3 ), 0 );
        for ( int k = 1; k < fanIn && first + k < srcWidth; ++k )
        {
            vec2 v = texelFetch( src, ivec2( first + k, 3 ), 0 ).xy;
            if ( v.x > best.x ) best.xy = v;
        }
        fragColor = best;
        return;
    }
    vec4 sum = vec4( 0.0 );
    for ( int k = 0; k < fanIn && first + k < srcWidth; ++k ) sum += texelFetch( src, ivec2( first + k, p.y ), 0 );
    fragColor = sum;
}
)GLSL";

// A round's detection, drawn into its row of the detections: the blended keypoints 0 (the
// middle of the hips) and 1 (the point that gives the body's size and direction) taken out of the
// letterbox (left, top, right, bottom padding in 0..1 of the square) into the frame, then the
// square around them. Texels 0 and 1 are a region; texel 2 the top anchor's own box in the
// square, which the later rounds leave out (zeros when the round found nobody).
const char kPoseDetectionRegionFS[] = "#version 410 core\n" QEL_POSE_REGION_GLSL R"GLSL(uniform sampler2D sums;
uniform sampler2D decoded;
uniform vec4 letterbox;
uniform vec2 frameSize;
uniform float minScore;
uniform float margin;
out vec4 fragColor;
void main()
{
    vec2 top = texelFetch( sums, ivec2( 0, 3 ), 0 ).zw;
    float score = top.x;
    float total = texelFetch( sums, ivec2( 0, 2 ), 0 ).x;
    vec4 points = texelFetch( sums, ivec2( 0, 1 ), 0 ) / max( total, 1e-30 );
    vec2 inner = vec2( 1.0 ) - letterbox.xy - letterbox.zw;
    vec2 centre = ( points.xy - letterbox.xy ) / inner;
    vec2 scalePoint = ( points.zw - letterbox.xy ) / inner;
    vec4 rect;
    float angle;
    bool valid = regionFromPoints( centre, scalePoint, frameSize, margin, rect, angle ) && score >= minScore && total > 0.0;
    int x = int( gl_FragCoord.x );
    if ( x == 2 ) fragColor = score >= minScore ? texelFetch( decoded, ivec2( int( top.y ), 0 ), 0 ) : vec4( 0.0 );
    else fragColor = x == 0 ? rect : vec4( angle, valid ? 1.0 : 0.0, 0.0, valid ? score : 0.0 );
}
)GLSL";

// The slots' tracking, shared by the tracking pass and the detection's gate: which slots keep
// following their own person this frame, and whether this frame takes new detections. A slot is
// followed while its region of the last frame was valid and its landmarks there were present:
// its auxiliary points 33 (centre) and 34 (size and direction), taken from that region into the
// frame, give its region. Two followed slots whose landmarks agree (nose, shoulders, wrists,
// hips and ankles on average within sameBody of the smaller region's side) follow one person:
// the less present one is freed (the higher slot on a tie). Their regions alone cannot tell: two
// people crossing overlap as much, but each keeps a pose of its own, until the one behind is
// hidden and its slot's landmarks land on the other. Free slots take new detections only in a frame that
// searches: while nobody is followed, or in the frames the caller marks (search). Tensors in the
// stacked layout, slot s in row s: landmarks 49 x slots texels (five channels a point: x, y, z
// in pixels of the square input, visibility and presence logits), presence 1 x slots.
#define QEL_POSE_SLOTS_GLSL \
  "const int kSlots = " QEL_POSE_SLOTS_TEXT ";\n" \
  "uniform sampler2D previous;\n" \
  "uniform sampler2D landmarks;\n" \
  "uniform sampler2D presence;\n" \
  "uniform vec2 frameSize;\n" \
  "uniform float inputSize;\n" \
  "uniform float minPresence;\n" \
  "uniform float margin;\n" \
  "uniform float minOverlap;\n" \
  "uniform float sameBody;\n" \
  "uniform int search;\n" \
  "float channel( int s, int k )\n" \
  "{\n" \
  "    return texelFetch( landmarks, ivec2( k / 4, s ), 0 )[k % 4];\n" \
  "}\n" \
  "vec2 point( int s, int n )\n" \
  "{\n" \
  "    return vec2( channel( s, 5 * n ), channel( s, 5 * n + 1 ) ) / inputSize;\n" \
  "}\n" \
  "// The body in a region: the middle half of its square (centre, size), as a box. The squares\n" \
  "// themselves, some 1.25 times a body high, overlap by 0.3 once two people's hips are two\n" \
  "// thirds of a body apart, side by side.\n" \
  "vec4 bodyBox( vec4 rect )\n" \
  "{\n" \
  "    return vec4( rect.xy - 0.25 * rect.zw, rect.xy + 0.25 * rect.zw );\n" \
  "}\n" \
  "bool overlapping( vec4 a, vec4 b )\n" \
  "{\n" \
  "    return overlap( bodyBox( a ), bodyBox( b ) ) > minOverlap;\n" \
  "}\n" \
  "// The points two slots' landmarks are compared by.\n" \
  "const int kPoints[9] = int[9]( 0, 11, 12, 15, 16, 23, 24, 27, 28 );\n" \
  "struct Slots\n" \
  "{\n" \
  "    bool kept[kSlots];\n" \
  "    vec4 rect[kSlots];\n" \
  "    float angle[kSlots];\n" \
  "    float score[kSlots];\n" \
  "    vec2 points[kSlots * 9];\n" \
  "    int free;\n" \
  "    bool searching;\n" \
  "};\n" \
  "Slots followSlots()\n" \
  "{\n" \
  "    Slots t;\n" \
  "    for ( int s = 0; s < kSlots; ++s )\n" \
  "    {\n" \
  "        vec4 prevRect = texelFetch( previous, ivec2( 0, s ), 0 );\n" \
  "        vec4 prevInfo = texelFetch( previous, ivec2( 1, s ), 0 );\n" \
  "        t.score[s] = texelFetch( presence, ivec2( 0, s ), 0 ).r;\n" \
  "        t.kept[s] = prevInfo.y > 0.5 && t.score[s] > minPresence &&\n" \
  "                    regionFromPoints( regionToFrame( point( s, 33 ), prevRect, prevInfo.x ),\n" \
  "                                      regionToFrame( point( s, 34 ), prevRect, prevInfo.x ), frameSize, margin,\n" \
  "                                      t.rect[s], t.angle[s] );\n" \
  "        for ( int n = 0; n < 9; ++n ) t.points[s * 9 + n] = regionToFrame( point( s, kPoints[n] ), prevRect, prevInfo.x ) * frameSize;\n" \
  "    }\n" \
  "    bool merged[kSlots];\n" \
  "    for ( int s = 0; s < kSlots; ++s )\n" \
  "    {\n" \
  "        merged[s] = false;\n" \
  "        for ( int u = 0; u < kSlots; ++u )\n" \
  "        {\n" \
  "            if ( u == s || !t.kept[s] || !t.kept[u] ) continue;\n" \
  "            bool stronger = t.score[u] > t.score[s] || ( t.score[u] == t.score[s] && u < s );\n" \
  "            if ( !stronger ) continue;\n" \
  "            float apart = 0.0;\n" \
  "            for ( int n = 0; n < 9; ++n ) apart += length( t.points[s * 9 + n] - t.points[u * 9 + n] ) / 9.0;\n" \
  "            if ( apart < sameBody * min( t.rect[s].z, t.rect[u].z ) * frameSize.x ) merged[s] = true;\n" \
  "        }\n" \
  "    }\n" \
  "    t.free = 0;\n" \
  "    for ( int s = 0; s < kSlots; ++s )\n" \
  "    {\n" \
  "        t.kept[s] = t.kept[s] && !merged[s];\n" \
  "        if ( !t.kept[s] ) ++t.free;\n" \
  "    }\n" \
  "    t.searching = t.free > 0 && ( t.free == kSlots || search != 0 );\n" \
  "    return t;\n" \
  "}\n"

// The frame's regions, a slot a row: a followed slot's from its landmarks (from landmarks 1,
// score its presence); the free slots, in a searching
// frame, take the detections (rows of `detection`, best first) whose body is no followed slot's
// (those are a followed person found again), the first free slot the first such detection; any
// other slot is not valid.
const char kPoseTrackFS[] = "#version 410 core\n" QEL_POSE_REGION_GLSL QEL_POSE_OVERLAP_GLSL QEL_POSE_SLOTS_GLSL
    R"GLSL(uniform sampler2D detection;
out vec4 fragColor;
void main()
{
    int x = int( gl_FragCoord.x );
    int slot = int( gl_FragCoord.y );
    Slots t = followSlots();
    if ( t.kept[slot] )
    {
        fragColor = x == 0 ? t.rect[slot] : vec4( t.angle[slot], 1.0, 1.0, t.score[slot] );
        return;
    }
    fragColor = vec4( 0.0 );
    if ( !t.searching ) return;
    int rank = 0;
    for ( int s = 0; s < slot; ++s )
    {
        if ( !t.kept[s] ) ++rank;
    }
    for ( int d = 0; d < kSlots; ++d )
    {
        vec4 rect = texelFetch( detection, ivec2( 0, d ), 0 );
        if ( texelFetch( detection, ivec2( 1, d ), 0 ).y <= 0.5 ) continue;
        bool known = false;
        for ( int s = 0; s < kSlots; ++s )
        {
            if ( t.kept[s] && overlapping( rect, t.rect[s] ) ) known = true;
        }
        if ( known ) continue;
        if ( rank == 0 )
        {
            fragColor = texelFetch( detection, ivec2( x, d ), 0 );
            return;
        }
        --rank;
    }
}
)GLSL";

// Discarded unless the next Track(), given the same slots, searches: the detector's passes are
// rendered on the condition that it was drawn.
const char kPoseGateFS[] = "#version 410 core\n" QEL_POSE_REGION_GLSL QEL_POSE_OVERLAP_GLSL QEL_POSE_SLOTS_GLSL
    R"GLSL(out vec4 fragColor;
void main()
{
    if ( !followSlots().searching ) discard;
    fragColor = vec4( 1.0 );
}
)GLSL";

// The landmark network's input: the region of one slot (its row) cut from the frame upright, texel centres of the
// square sampled with the frame's linear filter, the picture's edge repeated past it, RGB in
// 0..1; all 0 while the region is not valid.
const char kPoseCropFS[] = "#version 410 core\n" QEL_POSE_REGION_GLSL R"GLSL(uniform sampler2D frame;
uniform sampler2D region;
uniform int slot;
uniform vec2 maxUV;
uniform vec2 outSize;
out vec4 fragColor;
void main()
{
    vec4 rect = texelFetch( region, ivec2( 0, slot ), 0 );
    vec4 info = texelFetch( region, ivec2( 1, slot ), 0 );
    vec2 p = regionToFrame( gl_FragCoord.xy / outSize, rect, info.x );
    vec2 uv = vec2( p.x, 1.0 - p.y ) * maxUV;
    vec2 halfTexel = 0.5 / vec2( textureSize( frame, 0 ) );
    uv = clamp( uv, halfTexel, maxUV - halfTexel );
    fragColor = info.y > 0.5 ? vec4( texture( frame, uv ).rgb, 0.0 ) : vec4( 0.0 );
}
)GLSL";

// The detector's input: the whole frame fitted into the square keeping its aspect (letterbox:
// left, top, right, bottom padding in 0..1 of the square), the bars black, RGB in -1..1. One
// bilinear sample a texel even from a frame many times larger, as the models' runtime samples
// it: averaged over each texel's footprint the scores drift from the runtime's, and a body at the
// edge of its reach (a third of a 16:9 frame's height) is lost where the runtime finds it. With
// useWithout, black too where the green of `without` (a grid over the frame, bottom row first:
// the people already followed) is above one half, so that the detector sees the others alone.
const char kPoseLetterboxFS[] = R"GLSL(#version 410 core
uniform sampler2D frame;
uniform sampler2D without;
uniform int useWithout;
uniform vec2 maxUV;
uniform vec2 outSize;
uniform vec4 letterbox;
out vec4 fragColor;
void main()
{
    vec2 p = ( gl_FragCoord.xy / outSize - letterbox.xy ) / ( vec2( 1.0 ) - letterbox.xy - letterbox.zw );
    vec3 rgb = vec3( 0.0 );
    if ( all( greaterThanEqual( p, vec2( 0.0 ) ) ) && all( lessThanEqual( p, vec2( 1.0 ) ) ) )
    {
        vec2 halfTexel = 0.5 / vec2( textureSize( frame, 0 ) );
        vec2 uv = clamp( vec2( p.x, 1.0 - p.y ) * maxUV, halfTexel, maxUV - halfTexel );
        rgb = texture( frame, uv ).rgb;
        if ( useWithout != 0 && texture( without, vec2( p.x, 1.0 - p.y ) ).g > 0.5 ) rgb = vec3( 0.0 );
    }
    fragColor = vec4( rgb * 2.0 - 1.0, 0.0 );
}
)GLSL";

// The landmarks (1 x 1 x 195) with the x and y of each of the 39 points taken from its heatmap
// (64 x 64 x 39, logits): over the kernel x kernel heatmap cells around the cell the point
// falls in (cut at the heatmap's edges), the cells' indices weighted by their sigmoid, in 0..1
// as the cell index over the heatmap's size; only where the surest cell reaches minConfidence.
// The cell is the position truncated toward zero: a point a cell or more left of or above the
// heatmap, or right of it, stays; one below it takes the rows still within reach.
const char kPoseRefineFS[] = R"GLSL(#version 410 core
uniform sampler2D landmarks;
uniform sampler2D heatmap;
uniform int heatmapSize;
uniform int kernel;
uniform float inputSize;
uniform float minConfidence;
out vec4 fragColor;
float channel( int k )
{
    return texelFetch( landmarks, ivec2( k / 4, 0 ), 0 )[k % 4];
}
vec2 refined( int n )
{
    vec2 original = vec2( channel( 5 * n ), channel( 5 * n + 1 ) );
    int col = int( original.x / inputSize * float( heatmapSize ) );
    int row = int( original.y / inputSize * float( heatmapSize ) );
    if ( col < 0 || col >= heatmapSize || row < 0 ) return original;
    int reach = ( kernel - 1 ) / 2;
    float sum = 0.0;
    float sure = 0.0;
    vec2 weighted = vec2( 0.0 );
    for ( int y = max( 0, row - reach ); y < min( heatmapSize, row + reach + 1 ); ++y )
    {
        for ( int x = max( 0, col - reach ); x < min( heatmapSize, col + reach + 1 ); ++x )
        {
            float logit = texelFetch( heatmap, ivec2( ( n / 4 ) * heatmapSize + x, y ), 0 )[n % 4];
            float confidence = 1.0 / ( 1.0 + exp( -logit ) );
            sum += confidence;
            sure = max( sure, confidence );
            weighted += vec2( float( x ), float( y ) ) * confidence;
        }
    }
    if ( sure < minConfidence || sum <= 0.0 ) return original;
    return weighted / float( heatmapSize ) / sum * inputSize;
}
void main()
{
    int texel = int( gl_FragCoord.x );
    vec4 v = vec4( 0.0 );
    for ( int i = 0; i < 4; ++i )
    {
        int c = 4 * texel + i;
        if ( c >= 195 ) break;
        int field = c % 5;
        v[i] = field == 0 ? refined( c / 5 ).x : field == 1 ? refined( c / 5 ).y : channel( c );
    }
    fragColor = v;
}
)GLSL";

// The 33 body points in the frame, a texel each, a slot a row: x, y in 0..1 of the frame (y
// down), z at the scale of x (the region's width), visibility after its sigmoid. With usePresence
// a row whose region is not valid or whose person is not present is empty: (0, 0, 0, -1).
const char kPoseLandmarksFS[] = "#version 410 core\n" QEL_POSE_REGION_GLSL R"GLSL(uniform sampler2D landmarks;
uniform sampler2D region;
uniform sampler2D presence;
uniform int usePresence;
uniform float inputSize;
uniform float minPresence;
out vec4 fragColor;
int slot;
float channel( int k )
{
    return texelFetch( landmarks, ivec2( k / 4, slot ), 0 )[k % 4];
}
void main()
{
    int n = int( gl_FragCoord.x );
    slot = int( gl_FragCoord.y );
    vec4 rect = texelFetch( region, ivec2( 0, slot ), 0 );
    vec4 info = texelFetch( region, ivec2( 1, slot ), 0 );
    float angle = info.x;
    if ( usePresence != 0 && ( info.y <= 0.5 || texelFetch( presence, ivec2( 0, slot ), 0 ).r <= minPresence ) )
    {
        fragColor = vec4( 0.0, 0.0, 0.0, -1.0 );
        return;
    }
    vec2 local = vec2( channel( 5 * n ), channel( 5 * n + 1 ) ) / inputSize;
    fragColor = vec4( regionToFrame( local, rect, angle ), channel( 5 * n + 2 ) / inputSize * rect.z,
                      sigmoid( channel( 5 * n + 3 ) ) );
}
)GLSL";

// The region's segmentation laid back over a frame-sized grid (bottom row first): each texel
// centre taken into the region and sampled bilinearly from the probabilities (the sigmoid of
// each logit), nothing past the region's edge. All 0 unless the region is valid and the person
// present. With useBase, the larger of that and the red of `base` (a grid of the same size).
// The target holds a grid a slot, stacked (slot s in rows s * outSize.y on), each from its own
// row of `region` and `presence` and its own segmentation (rows s * 256 on).
const char kPoseMaskFS[] = "#version 410 core\n" QEL_POSE_REGION_GLSL R"GLSL(uniform sampler2D segmentation;
uniform sampler2D region;
uniform sampler2D presence;
uniform sampler2D base;
uniform int useBase;
uniform vec2 frameSize;
uniform vec2 outSize;
uniform float minPresence;
out vec4 fragColor;
uniform int segmentationSize;
int slot;
float probability( ivec2 at, ivec2 size )
{
    if ( any( lessThan( at, ivec2( 0 ) ) ) || any( greaterThanEqual( at, size ) ) ) return 0.0;
    return sigmoid( texelFetch( segmentation, at + ivec2( 0, slot * size.y ), 0 ).r );
}
void main()
{
    slot = int( gl_FragCoord.y / outSize.y );
    vec4 rect = texelFetch( region, ivec2( 0, slot ), 0 );
    vec4 info = texelFetch( region, ivec2( 1, slot ), 0 );
    float present = texelFetch( presence, ivec2( 0, slot ), 0 ).r;
    float value = 0.0;
    if ( info.y > 0.5 && present > minPresence )
    {
        vec2 p = ( gl_FragCoord.xy - vec2( 0.0, float( slot ) * outSize.y ) ) / outSize;
        ivec2 size = ivec2( segmentationSize );
        vec2 at = frameToRegion( vec2( p.x, 1.0 - p.y ), rect, info.x, frameSize ) * vec2( size ) - 0.5;
        vec2 base = floor( at );
        vec2 f = at - base;
        ivec2 i = ivec2( base );
        value = mix( mix( probability( i, size ), probability( i + ivec2( 1, 0 ), size ), f.x ),
                     mix( probability( i + ivec2( 0, 1 ), size ), probability( i + ivec2( 1, 1 ), size ), f.x ), f.y );
    }
    if ( useBase != 0 ) value = max( value, texelFetch( base, ivec2( gl_FragCoord.xy ), 0 ).r );
    fragColor = vec4( value, 0.0, 0.0, 0.0 );
}
)GLSL";

// Discarded unless the slot's region is valid (the y of its row's second texel).
const char kPoseRegionGateFS[] = R"GLSL(#version 410 core
uniform sampler2D region;
uniform int slot;
out vec4 fragColor;
void main()
{
    if ( texelFetch( region, ivec2( 1, slot ), 0 ).y <= 0.5 ) discard;
    fragColor = vec4( 1.0 );
}
)GLSL";

// Per grid texel: the body's probability p of this frame (red of `body`, kPoseMaskFS's output
// without a base) moved towards the last frame's smoothed value by ratio x its uncertainty, the
// square of p's binary entropy (1 at 0.5, 0 at 0 and 1; 0.66 at 0.25 and 0.75, 0.08 at 0.05 and
// 0.95): an unsure texel keeps much of its past, a sure one little. The past counts only when the
// body was tracked in both frames (the region valid and the person present); otherwise the
// frame's own value is taken as it is. Out: (the larger of that and the red of `base`, the
// smoothed body, 1 when tracked, 0): the key reads red, the next frame green and blue. Grids of
// several slots stacked (slot s in rows s * gridHeight on) each follow their own row of `region`
// and `presence`.
const char kPoseSmoothMaskFS[] = R"GLSL(#version 410 core
uniform sampler2D body;
uniform sampler2D previous;
uniform sampler2D base;
uniform sampler2D region;
uniform sampler2D presence;
uniform int useBase;
uniform int gridHeight;
uniform float ratio;
uniform float minPresence;
out vec4 fragColor;
float uncertainty( float p )
{
    float q = clamp( p, 1e-6, 1.0 - 1e-6 );
    float entropy = -( q * log2( q ) + ( 1.0 - q ) * log2( 1.0 - q ) );
    return clamp( entropy * entropy, 0.0, 1.0 );
}
void main()
{
    ivec2 at = ivec2( gl_FragCoord.xy );
    float p = texelFetch( body, at, 0 ).r;
    vec4 past = texelFetch( previous, at, 0 );
    int slot = at.y / gridHeight;
    bool tracked = texelFetch( region, ivec2( 1, slot ), 0 ).y > 0.5 &&
                   texelFetch( presence, ivec2( 0, slot ), 0 ).r > minPresence;
    float smoothed = p;
    if ( tracked && past.b > 0.5 ) smoothed = p + ( past.g - p ) * ( uncertainty( p ) * ratio );
    float value = useBase != 0 ? max( smoothed, texelFetch( base, at, 0 ).r ) : smoothed;
    fragColor = vec4( value, smoothed, tracked ? 1.0 : 0.0, 0.0 );
}
)GLSL";

// Rows of one texture copied into rows firstRow on of the target (drawn into only those rows).
const char kPoseCopyRowsFS[] = R"GLSL(#version 410 core
uniform sampler2D src;
uniform int firstRow;
out vec4 fragColor;
void main()
{
    fragColor = texelFetch( src, ivec2( gl_FragCoord.xy ) - ivec2( 0, firstRow ), 0 );
}
)GLSL";

// The slots' smoothed bodies (green of kPoseSmoothMaskFS's stacked grids, `slots` of
// gridHeight rows) laid over each other and over the red of `base`, the larger kept at each
// texel: (that, the larger body alone, 1 when any slot is tracked, 0).
const char kPoseCombineFS[] = R"GLSL(#version 410 core
uniform sampler2D bodies;
uniform sampler2D base;
uniform int slots;
uniform int gridHeight;
out vec4 fragColor;
void main()
{
    ivec2 at = ivec2( gl_FragCoord.xy );
    float body = 0.0;
    float tracked = 0.0;
    for ( int s = 0; s < slots; ++s )
    {
        vec4 v = texelFetch( bodies, at + ivec2( 0, s * gridHeight ), 0 );
        body = max( body, v.g );
        tracked = max( tracked, v.b );
    }
    fragColor = vec4( max( body, texelFetch( base, at, 0 ).r ), body, tracked, 0.0 );
}
)GLSL";

}  // namespace qelfx::segment

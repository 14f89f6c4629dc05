#pragma once

#include "debris/DebrisMaterials.h"
#include "engine/FrameContext.h"
#include "engine/ProgramWarmUp.h"
#include "engine/gpu/GlObjects.h"
#include "engine/gpu/RenderTarget.h"
#include "engine/gpu/ShaderProgram.h"
#include "engine/gpu/SharedTargetPool.h"

namespace qelfx {

// A frame's debris parameters, read by the engine.
struct DebrisSettings {
  float amount = 0.0f;   // Debris
  float collide = 1.0f;  // Collide
  float ground = 1.0f;   // Ground
  float inertia = 1.0f;  // Inertia
  int row = 0;           // the material row in use
};

// What one simulation step reads besides the pieces: the effect's picture of this frame and the
// analysis fields (`motionField` 0 when the engine runs no motion passes: the mask field stands in).
struct DebrisFields {
  GLuint fx = 0;
  GLuint maskField = 0;
  GLuint physField = 0;
  GLuint motionField = 0;
  float simDt = 1.0f / 60.0f;
};

// The debris layer: up to 96 pieces torn off the moving body, simulated on the GPU in four
// 96 x 1 float textures (ping-ponged), each carrying a 32 x 32 snapshot of the effect's picture
// in an atlas, and drawn over the effect into the host's framebuffer. While the layer is on, the
// main pass renders into the layer's effect target (`debrisFx`) instead of the host's.
class DebrisLayer {
 public:
  static constexpr int kPieces = 96;
  static constexpr int kStateTextures = 4;
  static constexpr unsigned kAtlasWidth = 384, kAtlasHeight = 256;
  static constexpr int kBinTile = 16;  // output pixels per side of a tile of the visit lists

  // The material row the frame's parameters ask for, or -1 when the layer is off.
  static int WantedRow(float material, float amount, int autoMaterial);

  // Programs, state, atlas and the effect target for this render size; false when the layer
  // cannot run this frame. A program that does not build keeps the layer off until Release.
  // With `buildNow` (an instance's first frame) the programs the layer draws with are built
  // here; otherwise the layer stays off until BuildStep has built the ones it cannot run
  // without, and draws with the general or the render program (the same picture) in place of a
  // material's own until that one is built.
  bool Prepare(int width, int height, bool buildNow = true);
  // One step of building the layer's programs in the background, the tile program of
  // `preferRow` before the other materials'; true once all are built (or failed).
  bool BuildStep(int preferRow = -1);
  // Whether a frame after the first may draw material `row`: the programs it draws with are
  // built and were drawn once (without its own tile program the layer would try every piece at
  // every pixel: the same picture, many times the time).
  bool RowReady(int row) const;
  // The effect target the main pass draws into (after a successful Prepare).
  const RenderTarget* EffectTarget() const { return debrisFx.Target(); }

  // One frame of the layer after the main pass: simulation, atlas capture, then the pieces over
  // the effect into the framebuffer bound now, inside the frame's viewport.
  void Run(const FrameContext& frame, const DebrisSettings& settings, float simDt);

  // The parts of Run, in their order: advance the clocks and the pieces (into the other copy),
  // capture the new pieces' snapshots (into the other copy), make the other copy current, draw.
  void Simulate(const ScreenQuad& quad, const DebrisFields& fields, const DebrisSettings& settings);
  void CaptureAtlas(const ScreenQuad& quad, GLuint fx);
  void Flip() { ping = 1 - ping; }
  void Draw(const ScreenQuad& quad, GLint x, GLint y, GLsizei width, GLsizei height, GLuint fx, float simDt, int row);

  // Draws the layer's built programs once (see ProgramWarmUp): the tile programs of the material
  // rows from `firstRow` to before `endRow` into a 1 x 1 target over a stand-in picture, and
  // while the layer is off also one step of the simulation and the atlas on stand-in pieces.
  // The pieces, clocks and targets are left as they were: the layer's next frame goes on, or
  // starts, as without it. `render`: the render size the layer runs at.
  void WarmUp(const ScreenQuad& quad, const DebrisFields& fields, Size render, ProgramWarmUp& warm, int firstRow = 0,
              int endRow = kDebrisMaterialCount);

  // Releases programs, targets and the effect target, and forgets a failed build; the pieces'
  // ping, clock and frame count are kept (the targets that held the pieces are gone, so the next
  // active frame starts with every piece dead).
  void Release();

  // Tries every piece for every pixel instead of the per-tile visit lists (the same picture).
  void SetPlainLoop(bool plain) { plainLoop = plain; }
  // Draws the tiles with the general program, as when a material's own does not build (the
  // same picture).
  void SetMaterialPrograms(bool use) { materialPrograms = use; }

  bool Failed() const { return failed; }
  // Whether the programs the layer cannot run without are built.
  bool CoreReady() const { return simProgram.Ready() && renderProgram.Ready() && atlasProgram.Ready(); }
  // The first material row whose own tile program was never drawn (and has not failed), or
  // kDebrisMaterialCount.
  int NextColdRow() const;
  // Whether the last Draw went by the per-tile visit lists (the effect over the viewport, then
  // the pieces in the quads of the tiles they can touch).
  bool UsedBins() const { return usedBins; }
  // Whether the last Draw's tile quads ran the program made for the material (false: the
  // general one, or no tiles at all).
  bool UsedMaterialProgram() const { return usedMaterialProgram; }
  int Ping() const { return ping; }
  float Time() const { return time; }
  int FrameCount() const { return frameCount; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  const RenderTarget& State(int s, int copy) const { return state[s][copy]; }
  const RenderTarget& Atlas(int copy) const { return atlas[copy]; }
  int ReadyPrograms() const;

 private:
  bool BuildPrograms();
  bool MakeTargets();
  void ReleaseTargets();
  bool EnsureBins(GLsizei width, GLsizei height);
  // The tile program for a material row: its own, or the general one when that does not build;
  // null when neither builds.
  ShaderProgram* TileProgram(int row);

  ShaderProgram simProgram;
  ShaderProgram atlasProgram;
  ShaderProgram renderProgram;  // every piece at every pixel
  ShaderProgram reachProgram;
  ShaderProgram binProgram;
  // The tile path: the effect alone over the viewport, then the pieces in the tiles' quads. A
  // CPU rasteriser runs every branch it cannot rule out, so each program holds only the code
  // its part needs: no piece loop in the first, one material's code per tile program.
  ShaderProgram compositeProgram;
  ShaderProgram tilePrograms[kDebrisMaterialCount];
  ShaderProgram generalTileProgram;
  bool tileFailed[kDebrisMaterialCount] = {};
  bool generalTileFailed = false;
  EmptyVertexArray tileArray;
  // The pieces' state as a uniform block for the tile programs: a CPU rasteriser reads a uniform
  // for far less than a texel.
  GpuBuffer stateBlock;
  bool failed = false;
  bool binFailed = false;
  bool buildNow_ = false;  // the frame being prepared builds what it draws (see Prepare)
  bool warmingUp_ = false;  // a warm-up draws: a program never drawn may be used
  bool coreWarm_ = false;   // the layer's own programs were drawn once
  bool tileWarm[kDebrisMaterialCount] = {};  // a material's own tile program was drawn once
  bool plainLoop = false;
  bool materialPrograms = true;
  bool usedBins = false;
  bool usedMaterialProgram = false;
  SharedTargetRef debrisFx;
  RenderTarget state[kStateTextures][2];
  RenderTarget atlas[2];
  RenderTarget reach;  // per piece, where it can show (kPieces x 3)
  RenderTarget bins;   // per output tile, which pieces can touch it
  int ping = 0;
  int width_ = 0, height_ = 0;
  float time = 0.0f;
  int frameCount = 0;

  // The render size's aspect ratio, 1.7778 before the layer is prepared.
  float Aspect() const { return height_ > 0 ? static_cast<float>(width_) / static_cast<float>(height_) : 1.7778f; }
};

}  // namespace qelfx

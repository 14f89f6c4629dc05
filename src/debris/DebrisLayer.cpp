#include "debris/DebrisLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "debris/DebrisShaders.h"
#include "engine/gpu/PassDraw.h"
#include "engine/gpu/ScopedBindings.h"
#include "engine/shaders/PassShaders.h"

namespace qelfx {

namespace {

// The material columns both the simulation and the render pass read, by their uniform names.
void SetMaterial(ShaderProgram& p, const DebrisMaterialRow& m) {
  p.SetFloat("mG", m.mG);
  p.SetFloat("mTau", m.mTau);
  p.SetFloat("mInherit", m.mInherit);
  p.SetFloat("mPop", m.mPop);
  p.SetFloat("mSpin", m.mSpin);
  p.SetFloat("mFlutA", m.mFlutA);
  p.SetFloat("mFlutW", m.mFlutW);
  p.SetFloat("mStretch", m.mStretch);
  p.SetFloat("mExpand", m.mExpand);
  p.SetFloat("mTwinkle", m.mTwinkle);
  p.SetFloat("mAdditive", m.mAdditive);
  p.SetFloat("mLife", m.mLife);
  p.SetFloat("mSizeMin", m.mSizeMin);
  p.SetFloat("mSizeMax", m.mSizeMax);
  p.SetFloat("mSpawn", m.mSpawn);
  p.SetFloat("mDrip", m.mDrip);
  p.SetFloat("mQuant", m.mQuant);
  p.SetFloat("mTurb", m.mTurb);
  p.SetInt("mShape", m.mShape);
  p.SetFloat("mSizeBy", m.mSizeBy);
  p.SetFloat("mRest", m.mRest);
  p.SetFloat("mFric", m.mFric);
}

int ClampRow(int row) { return row < 0 ? 0 : row >= kDebrisMaterialCount ? kDebrisMaterialCount - 1 : row; }

const DebrisMaterialRow& Row(int row) { return kDebrisMaterials[ClampRow(row)]; }

// A simulation or render text with `defines` and the hash after its #version line.
std::string DebrisText(const char* fragment, const std::string& defines = "") {
  std::string text = fragment;
  text.insert(text.find('\n') + 1, defines + kDebrisHashGLSL);
  return text;
}

std::string RenderText(const std::string& defines) { return DebrisText(kDebrisRenderFS, defines); }

// A float as a GLSL literal that reads back as the same float.
std::string GlslFloat(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  std::string literal = text;
  if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
  return literal;
}

// The material columns that choose which code a visit runs, as constants, for a program made for
// one material. The others stay uniforms: as constants, the compiler folds and lowers them so
// that a last bit can differ from the general program's.
std::string MaterialConstants(const DebrisMaterialRow& m) {
  std::string text = "#define DEBRIS_MATERIAL\n";
  const std::pair<const char*, float> columns[] = {
      {"mAdditive", m.mAdditive}, {"mQuant", m.mQuant}, {"mFlutA", m.mFlutA}, {"mFlutW", m.mFlutW}};
  for (const auto& [name, value] : columns) text += std::string("const float ") + name + " = " + GlslFloat(value) + ";\n";
  return text + "const int mShape = " + std::to_string(m.mShape) + ";\n";
}

// The uniforms every render program reads besides its textures (the program bound).
void SetRenderUniforms(ShaderProgram& p, const DebrisMaterialRow& m, GLint x, GLint y, GLsizei width,
                       GLsizei height, float simDt, float aspect, float time) {
  p.SetVec2("viewOrigin", static_cast<float>(x), static_cast<float>(y));
  p.SetVec2("viewSize", static_cast<float>(width), static_cast<float>(height));
  p.SetFloat("lastDt", simDt);
  p.SetFloat("aspect", aspect);
  p.SetFloat("ptime", time);
  SetMaterial(p, m);
}

constexpr GLuint kStateBlockBinding = 0;
constexpr GLsizeiptr kStateBlockBytes = DebrisLayer::kStateTextures * DebrisLayer::kPieces * 4 * sizeof(float);

// Points a tile program's block of the pieces' state at its binding.
bool BindStateBlock(ShaderProgram& p) {
  const GLuint block = glGetUniformBlockIndex(p.Name(), "PieceState");
  if (block == GL_INVALID_INDEX) return false;
  glUniformBlockBinding(p.Name(), block, kStateBlockBinding);
  return true;
}

}  // namespace

int DebrisLayer::WantedRow(float material, float amount, int autoMaterial) {
  // Halves away from zero, like every option value the engine rounds.
  const int option = static_cast<int>(std::round(material));
  if (option == 0 || !(amount > kOnThreshold)) return -1;
  return DebrisMaterialIndex(option, autoMaterial);
}

bool DebrisLayer::BuildPrograms() {
  if (simProgram.Ready() && atlasProgram.Ready() && renderProgram.Ready()) return true;
  if (failed) return false;
  if (!simProgram.Compile(kPassVS, "", DebrisText(kDebrisSimFS)) ||
      !renderProgram.Compile(kPassVS, "", RenderText("")) || !atlasProgram.Compile(kPassVS, "", kDebrisAtlasFS)) {
    simProgram.Release();
    renderProgram.Release();
    atlasProgram.Release();
    failed = true;
    return false;
  }
  // The visit lists only save time: without them the render pass tries every piece.
  if (!reachProgram.Compile(kPassVS, "", kDebrisReachFS) || !binProgram.Compile(kPassVS, "", kDebrisBinFS) ||
      !compositeProgram.Compile(kPassVS, "", RenderText("#define DEBRIS_NO_PIECES\n")) || !tileArray.Create() ||
      !stateBlock.Create(kStateBlockBytes)) {
    reachProgram.Release();
    binProgram.Release();
    compositeProgram.Release();
    tileArray.Release();
    stateBlock.Release();
    binFailed = true;
    return true;
  }
  return true;
}

bool DebrisLayer::RowReady(int row) const {
  if (!CoreReady() || !coreWarm_) return false;
  if (plainLoop || binFailed || !materialPrograms) return true;
  row = ClampRow(row);
  return binProgram.Ready() && (tileWarm[row] || (tileFailed[row] && generalTileProgram.Ready()));
}

bool DebrisLayer::BuildStep(int preferRow) {
  if (failed) return true;
  // The programs the layer cannot run without, then the visit lists', then every material's
  // (the general tile program only where it stands in for them: one failed, or they are off).
  for (int item = 0; item < 7 + kDebrisMaterialCount; ++item) {
    // The preferred material's tile program first.
    int row = item - 7;
    if (row >= 0 && preferRow >= 0 && preferRow < kDebrisMaterialCount) {
      row = row == 0 ? preferRow : (row <= preferRow ? row - 1 : row);
    }
    ShaderProgram* program = nullptr;
    const char* vertex = kPassVS;
    std::string fragment;
    switch (item) {
      case 0: program = &simProgram, fragment = DebrisText(kDebrisSimFS); break;
      case 1: program = &renderProgram, fragment = RenderText(""); break;
      case 2: program = &atlasProgram, fragment = kDebrisAtlasFS; break;
      case 3: program = &reachProgram, fragment = kDebrisReachFS; break;
      case 4: program = &compositeProgram, fragment = RenderText("#define DEBRIS_NO_PIECES\n"); break;
      case 5: program = &binProgram, fragment = kDebrisBinFS; break;
      case 6: program = &generalTileProgram; break;
      default: program = &tilePrograms[row]; break;
    }
    if (program->Ready()) continue;
    if (item >= 3 && binFailed) return true;  // no visit lists: no tile programs either
    if (item == 6) {
      bool anyFailed = false;
      for (bool f : tileFailed) anyFailed = anyFailed || f;
      if (generalTileFailed || (!anyFailed && materialPrograms)) continue;
      vertex = kDebrisTileVS;
      fragment = RenderText("#define DEBRIS_TILES\n");
    } else if (item > 6) {
      if (tileFailed[row]) continue;
      vertex = kDebrisTileVS;
      fragment = RenderText("#define DEBRIS_TILES\n" + MaterialConstants(kDebrisMaterials[row]));
    }
    // The visit lists draw with these as well, made before the last of their programs.
    if (item == 5 && tileArray.Name() == 0 && (!tileArray.Create() || !stateBlock.Create(kStateBlockBytes))) {
      binFailed = true;
      return true;
    }
    if (!program->Building()) program->StartBuild(vertex, "", fragment);
    const ShaderProgram::BuildState state = program->StepBuild();
    const bool ready = state == ShaderProgram::BuildState::Ready && (item < 6 || BindStateBlock(*program));
    if (state == ShaderProgram::BuildState::Failed || (state == ShaderProgram::BuildState::Ready && !ready)) {
      if (item < 3) failed = true;
      else if (item < 6) binFailed = true;
      else if (item == 6) generalTileFailed = true;
      else tileFailed[row] = true;
      if (ready != (state == ShaderProgram::BuildState::Ready)) program->Release();
    }
    return false;
  }
  return true;
}


ShaderProgram* DebrisLayer::TileProgram(int row) {
  if (materialPrograms && row >= 0 && row < kDebrisMaterialCount) {
    ShaderProgram& own = tilePrograms[row];
    // Not built yet: the general program, or the render program with every piece at every
    // pixel, draw the same picture meanwhile.
    if (!own.Ready() && !tileFailed[row] && buildNow_) {
      const std::string defines = "#define DEBRIS_TILES\n" + MaterialConstants(kDebrisMaterials[row]);
      tileFailed[row] = !own.Compile(kDebrisTileVS, "", RenderText(defines)) || !BindStateBlock(own);
    }
    if (own.Ready() && (tileWarm[row] || buildNow_ || warmingUp_)) return &own;
  }
  if (!generalTileProgram.Ready() && !generalTileFailed && buildNow_) {
    generalTileFailed = !generalTileProgram.Compile(kDebrisTileVS, "", RenderText("#define DEBRIS_TILES\n")) ||
                        !BindStateBlock(generalTileProgram);
  }
  return generalTileProgram.Ready() ? &generalTileProgram : nullptr;
}

bool DebrisLayer::MakeTargets() {
  for (int copy = 0; copy < 2; ++copy) {
    for (auto& s : state) {
      if (!s[copy].Create(kPieces, 1, GL_RGBA32F)) return false;
    }
    if (!atlas[copy].Create(kAtlasWidth, kAtlasHeight, GL_RGBA8)) return false;
  }
  // Every piece starts dead (all zero) and every tile empty. A clear covers the whole target
  // whatever the viewport.
  for (int copy = 0; copy < 2; ++copy) {
    for (auto& s : state) ClearTarget(s[copy]);
    ClearTarget(atlas[copy]);
  }
  return true;
}

void DebrisLayer::ReleaseTargets() {
  for (auto& s : state) {
    s[0].Release();
    s[1].Release();
  }
  atlas[0].Release();
  atlas[1].Release();
  reach.Release();
  bins.Release();
}

bool DebrisLayer::Prepare(int width, int height, bool buildNow) {
  if (width <= 0 || height <= 0) return false;
  buildNow_ = buildNow;
  if (!buildNow && !(CoreReady() && coreWarm_)) return false;
  if (!BuildPrograms()) return false;
  if (!debrisFx.Acquire(static_cast<unsigned>(width), static_cast<unsigned>(height))) return false;
  const bool haveState = state[0][0].Exists();
  if (haveState && width == width_ && height == height_) return true;
  if (!haveState && !MakeTargets()) {
    // A layer with part of its targets cannot run; a later frame tries again from nothing.
    ReleaseTargets();
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

void DebrisLayer::Run(const FrameContext& frame, const DebrisSettings& settings, float simDt) {
  const GLuint fx = debrisFx.Target()->Texture();
  Simulate(*frame.quad, {fx, frame.maskField, frame.physField, frame.motionField, simDt}, settings);
  CaptureAtlas(*frame.quad, fx);
  Flip();
  frame.RestoreViewport();
  Draw(*frame.quad, frame.x, frame.y, frame.width, frame.height, fx, simDt, settings.row);
  coreWarm_ = true;
}

int DebrisLayer::NextColdRow() const {
  if (!materialPrograms || binFailed) return kDebrisMaterialCount;
  int row = 0;
  while (row < kDebrisMaterialCount && (tileWarm[row] || tileFailed[row])) ++row;
  return row;
}

void DebrisLayer::Simulate(const ScreenQuad& quad, const DebrisFields& fields, const DebrisSettings& settings) {
  const float aspect = Aspect();
  time = std::fmod(time + fields.simDt, 4096.0f);
  ++frameCount;
  const float seed = static_cast<float>(frameCount % 9973) * 0.61803f + 1.0f;
  const DebrisMaterialRow& m = Row(settings.row);
  const bool useMotion = fields.motionField != 0;
  const GLuint motion = useMotion ? fields.motionField : fields.maskField;
  const int next = 1 - ping;
  for (int s = 0; s < kStateTextures; ++s) {
    DrawPass(simProgram, state[s][next], quad,
             {{"fxTex", 0, fields.fx},
              {"s0Tex", 1, state[0][ping].Texture()},
              {"s1Tex", 2, state[1][ping].Texture()},
              {"s2Tex", 3, state[2][ping].Texture()},
              {"physTex", 4, fields.physField},
              {"fieldTex", 5, fields.maskField},
              {"motionTex", 6, motion},
              {"s3Tex", 7, state[3][ping].Texture()}},
             [&](ShaderProgram& p) {
               p.SetFloat("useMotion", useMotion ? 1.0f : 0.0f);
               p.SetFloat("dt", fields.simDt);
               p.SetFloat("amount", settings.amount);
               p.SetFloat("inertia", settings.inertia);
               p.SetFloat("seed", seed);
               p.SetFloat("stage", static_cast<float>(s));
               p.SetFloat("aspect", aspect);
               p.SetFloat("mCollide", settings.collide * m.collideScale);
               p.SetFloat("mFloor", settings.ground);
               SetMaterial(p, m);
             });
  }
}

void DebrisLayer::CaptureAtlas(const ScreenQuad& quad, GLuint fx) {
  const int next = 1 - ping;
  DrawPass(atlasProgram, atlas[next], quad,
           {{"fxTex", 0, fx},
            {"prevAtlas", 1, atlas[ping].Texture()},
            {"s0Tex", 2, state[0][next].Texture()},
            {"s2Tex", 3, state[2][next].Texture()}},
           [&](ShaderProgram& p) { p.SetFloat("aspect", Aspect()); });
}

bool DebrisLayer::EnsureBins(GLsizei width, GLsizei height) {
  if (plainLoop || binFailed || !binProgram.Ready()) return false;
  const auto tilesX = static_cast<unsigned>((width + kBinTile - 1) / kBinTile);
  const auto tilesY = static_cast<unsigned>((height + kBinTile - 1) / kBinTile);
  return EnsureTarget(reach, kPieces, 3, GL_RGBA32F) != Ensured::Failed &&
         EnsureTarget(bins, tilesX, tilesY, GL_RGBA32F) != Ensured::Failed;
}

void DebrisLayer::Draw(const ScreenQuad& quad, GLint x, GLint y, GLsizei width, GLsizei height, GLuint fx,
                       float simDt, int row) {
  const DebrisMaterialRow& m = Row(row);
  const float aspect = Aspect();
  ShaderProgram* tileProgram = width > 0 && height > 0 && EnsureBins(width, height) ? TileProgram(ClampRow(row)) : nullptr;
  usedBins = tileProgram != nullptr;
  usedMaterialProgram = usedBins && tileProgram != &generalTileProgram;
  if (usedMaterialProgram) tileWarm[ClampRow(row)] = true;
  const PassInput atlasInput{"atlasTex", 1, atlas[ping].Texture()};
  if (!usedBins) {
    ffglex::ScopedShaderBinding bindProgram(renderProgram.Name());
    ScopedPassInputs inputs(renderProgram, {{"fxTex", 0, fx},
                                            atlasInput,
                                            {"s0Tex", 2, state[0][ping].Texture()},
                                            {"s1Tex", 3, state[1][ping].Texture()},
                                            {"s2Tex", 4, state[2][ping].Texture()},
                                            {"s3Tex", 5, state[3][ping].Texture()}});
    SetRenderUniforms(renderProgram, m, x, y, width, height, simDt, aspect, time);
    quad.Draw();
    return;
  }

  DrawPass(reachProgram, reach, quad,
           {{"s0Tex", 0, state[0][ping].Texture()},
            {"s1Tex", 1, state[1][ping].Texture()},
            {"s2Tex", 2, state[2][ping].Texture()},
            {"s3Tex", 3, state[3][ping].Texture()}},
           [&](ShaderProgram& p) {
             p.SetFloat("lastDt", simDt);
             p.SetFloat("aspect", aspect);
             SetMaterial(p, m);
           });
  DrawPass(binProgram, bins, quad, {{"reachTex", 0, reach.Texture()}}, [&](ShaderProgram& p) {
    p.SetVec2("viewSize", static_cast<float>(width), static_cast<float>(height));
    p.SetFloat("aspect", aspect);
  });
  glViewport(x, y, width, height);
  // The picture without pieces everywhere, then the tiles a piece can touch drawn over it anew.
  {
    ffglex::ScopedShaderBinding bindProgram(compositeProgram.Name());
    ScopedPassInputs inputs(compositeProgram, {{"fxTex", 0, fx}});
    SetRenderUniforms(compositeProgram, m, x, y, width, height, simDt, aspect, time);
    quad.Draw();
  }
  // The state as the tile programs read it, copied on the GPU.
  {
    ffglex::ScopedBufferBinding bindPack(GL_PIXEL_PACK_BUFFER, stateBlock.Name());
    ffglex::ScopedTightPacking packing;
    for (int s = 0; s < kStateTextures; ++s) {
      ffglex::ScopedFBOBinding bindState(state[s][ping].Framebuffer());
      const auto offset = static_cast<uintptr_t>(s) * kPieces * 4 * sizeof(float);
      glReadPixels(0, 0, kPieces, 1, GL_RGBA, GL_FLOAT, reinterpret_cast<void*>(offset));
    }
  }
  ShaderProgram& p = *tileProgram;
  ffglex::ScopedShaderBinding bindProgram(p.Name());
  ffglex::ScopedUniformBlock bindBlock(kStateBlockBinding, stateBlock.Name());
  // The pieces' state comes from the block; of their textures only the atlas is read.
  ScopedPassInputs inputs(p, {{"fxTex", 0, fx}, atlasInput, {"binTex", 6, bins.Texture()}});
  SetRenderUniforms(p, m, x, y, width, height, simDt, aspect, time);
  p.SetInt("tilesX", static_cast<int>(bins.Width()));
  ffglex::ScopedVAOBinding bindArray(tileArray.Name());
  glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(bins.Width() * bins.Height()));
}

void DebrisLayer::WarmUp(const ScreenQuad& quad, const DebrisFields& fields, Size render, ProgramWarmUp& warm,
                         int firstRow, int endRow) {
  if (failed || !simProgram.Ready() || !renderProgram.Ready() || !atlasProgram.Ready()) return;
  // A running layer has drawn its simulation and one material; the pieces it holds are only
  // read by the other materials' draws. An idle one steps stand-in pieces, dropped afterwards.
  const bool running = state[0][0].Exists();
  const RenderTarget* view = warm.Target(GL_RGBA8);
  DebrisFields standIn = fields;
  standIn.fx = warm.Source(GL_RGBA8, render);  // the effect target is RGBA8
  if (view == nullptr || standIn.fx == 0 || (!running && !MakeTargets())) {
    if (!running) ReleaseTargets();
    return;
  }
  const float keptTime = time;
  const int keptFrames = frameCount, keptPing = ping;
  const bool keptBins = usedBins, keptOwnProgram = usedMaterialProgram;
  if (!running) {
    Simulate(quad, standIn, DebrisSettings{});
    CaptureAtlas(quad, standIn.fx);
    Flip();
  }
  {
    // The visit lists are made anew by every draw, for its own view: one whose count of tiles
    // stands in for the render size's (the tile programs read them).
    const GLsizei viewWidth = kBinTile * ProgramWarmUp::StandInSide((render.width + kBinTile - 1) / kBinTile);
    const GLsizei viewHeight = kBinTile * ProgramWarmUp::StandInSide((render.height + kBinTile - 1) / kBinTile);
    ffglex::ScopedFBOBinding bindView(view->Framebuffer());
    warmingUp_ = true;
    for (int row = std::max(firstRow, 0); row < std::min(endRow, kDebrisMaterialCount); ++row) {
      Draw(quad, 0, 0, viewWidth, viewHeight, standIn.fx, standIn.simDt, row);
    }
    warmingUp_ = false;
    coreWarm_ = true;
  }
  if (!running) ReleaseTargets();
  time = keptTime;
  frameCount = keptFrames;
  ping = keptPing;
  usedBins = keptBins;
  usedMaterialProgram = keptOwnProgram;
}

void DebrisLayer::Release() {
  simProgram.Release();
  atlasProgram.Release();
  renderProgram.Release();
  reachProgram.Release();
  binProgram.Release();
  compositeProgram.Release();
  for (ShaderProgram& p : tilePrograms) p.Release();
  generalTileProgram.Release();
  for (bool& f : tileFailed) f = false;
  generalTileFailed = false;
  for (bool& w : tileWarm) w = false;
  coreWarm_ = false;
  tileArray.Release();
  stateBlock.Release();
  failed = false;
  binFailed = false;
  debrisFx.Release();
  ReleaseTargets();
  width_ = 0;
  height_ = 0;
}

int DebrisLayer::ReadyPrograms() const {
  int ready = int(simProgram.Ready()) + int(atlasProgram.Ready()) + int(renderProgram.Ready()) +
              int(reachProgram.Ready()) + int(binProgram.Ready()) + int(compositeProgram.Ready()) +
              int(generalTileProgram.Ready());
  for (const ShaderProgram& p : tilePrograms) ready += int(p.Ready());
  return ready;
}

}  // namespace qelfx

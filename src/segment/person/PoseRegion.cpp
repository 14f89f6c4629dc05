#include "segment/person/PoseRegion.h"

#include "engine/gpu/PassDraw.h"
#include "engine/gpu/ScopedBindings.h"
#include "engine/shaders/PassShaders.h"
#include "segment/person/PoseShaders.h"

namespace qelfx::segment {

namespace {

// DrawPass into `rows` rows of `target` from `firstRow` on: the viewport covers only them, so a
// fragment's gl_FragCoord.y is its row in the whole target.
template <typename SetUniforms>
void DrawRows(ShaderProgram& program, const RenderTarget& target, int firstRow, int rows, const ScreenQuad& quad,
              std::initializer_list<PassInput> inputs, SetUniforms&& uniforms) {
  ffglex::ScopedFBOBinding bindTarget(target.Framebuffer());
  glViewport(0, firstRow, static_cast<GLsizei>(target.Width()), rows);
  ffglex::ScopedShaderBinding bindProgram(program.Name());
  ScopedPassInputs bindInputs(program, inputs);
  uniforms(program);
  quad.Draw();
}

static_assert(kPosePeople == QEL_POSE_SLOTS_TEXT[0] - '0', "the programs' slots are the passes' people");

}  // namespace

std::vector<PoseAnchor> MakePoseAnchors() {
  // Five layers of strides 8, 16, 32, 32, 32; layers of one stride share one grid, whose cells
  // hold two anchors per layer (the square one and the one between its scale and the next
  // layer's). Their size is fixed at 1: the regressors give the box's size directly.
  constexpr int kStrides[] = {8, 16, 32, 32, 32};
  constexpr int kLayers = 5;
  std::vector<PoseAnchor> anchors;
  for (int layer = 0; layer < kLayers;) {
    int last = layer;
    while (last < kLayers && kStrides[last] == kStrides[layer]) ++last;
    const int perCell = 2 * (last - layer);
    const int grid = (kPoseDetectorSize + kStrides[layer] - 1) / kStrides[layer];
    for (int y = 0; y < grid; ++y) {
      for (int x = 0; x < grid; ++x) {
        for (int k = 0; k < perCell; ++k) {
          anchors.push_back({(x + 0.5f) / static_cast<float>(grid), (y + 0.5f) / static_cast<float>(grid), 1.0f, 1.0f});
        }
      }
    }
    layer = last;
  }
  return anchors;
}

LetterboxPadding LetterboxOf(int frameWidth, int frameHeight) {
  // The frame keeps its aspect, centred: the shorter side is padded equally on both ends.
  if (frameWidth <= 0 || frameHeight <= 0) return {0.0f, 0.0f, 0.0f, 0.0f};
  if (frameWidth >= frameHeight) {
    const float pad = 0.5f * (1.0f - static_cast<float>(frameHeight) / static_cast<float>(frameWidth));
    return {0.0f, pad, 0.0f, pad};
  }
  const float pad = 0.5f * (1.0f - static_cast<float>(frameWidth) / static_cast<float>(frameHeight));
  return {pad, 0.0f, pad, 0.0f};
}

bool PosePasses::Build(std::string* error) {
  bool done = ready_;
  while (!done) {
    if (!BuildNext(&done, error)) return false;
  }
  return true;
}

bool PosePasses::BuildNext(bool* done, std::string* error) {
  *done = ready_;
  if (ready_) return true;
  struct Entry {
    ShaderProgram* program;
    const char* fragment;
    const char* name;
  };
  const Entry entries[] = {{&decode_, kPoseDecodeFS, "decode"},
                           {&best_, kPoseBestFS, "best anchor"},
                           {&cluster_, kPoseClusterFS, "cluster"},
                           {&sum_, kPoseSumFS, "sum"},
                           {&detectionRegion_, kPoseDetectionRegionFS, "detection region"},
                           {&track_, kPoseTrackFS, "tracking"},
                           {&gate_, kPoseGateFS, "detection gate"},
                           {&crop_, kPoseCropFS, "crop"},
                           {&letterbox_, kPoseLetterboxFS, "letterbox"},
                           {&refine_, kPoseRefineFS, "heatmap refinement"},
                           {&landmarkPoints_, kPoseLandmarksFS, "landmarks"},
                           {&mask_, kPoseMaskFS, "mask"},
                           {&regionGate_, kPoseRegionGateFS, "region gate"},
                           {&smoothMask_, kPoseSmoothMaskFS, "mask smoothing"},
                           {&copyRows_, kPoseCopyRowsFS, "copy"},
                           {&combine_, kPoseCombineFS, "slots' masks"}};
  for (const Entry& e : entries) {
    if (e.program->Ready()) continue;
    if (!e.program->Compile(kPassVS, "", e.fragment)) {
      *error = std::string("the whole-body ") + e.name + " program did not build";
      Release();
      return false;
    }
    return true;  // one program a call
  }
  if (!quad_.Ready() && !quad_.Build()) {
    *error = "the whole-body passes' quad could not be made";
    Release();
    return false;
  }
  std::vector<float> texels;
  for (const PoseAnchor& a : MakePoseAnchors()) texels.insert(texels.end(), {a.x, a.y, a.w, a.h});
  bool made = anchors_.Create(texels.data(), texels.size() / 4);
  made = made && decoded_.Create(kPoseAnchorCount, 3, GL_RGBA32F);
  for (int width = kPoseAnchorCount; made && width > 1;) {
    width = (width + kFanIn - 1) / kFanIn;
    bests_.emplace_back();
    sums_.emplace_back();
    made = bests_.back().Create(static_cast<unsigned>(width), 1, GL_RGBA32F) &&
           sums_.back().Create(static_cast<unsigned>(width), 4, GL_RGBA32F);
  }
  made = made && detection_.Create(3, kPosePeople, GL_RGBA32F) && regions_[0].Create(2, kPosePeople, GL_RGBA32F) &&
         regions_[1].Create(2, kPosePeople, GL_RGBA32F) && landmarks_.Create(kPoseBodyPoints, kPosePeople, GL_RGBA32F) &&
         gateTarget_.Create(1, 1, GL_RGBA8) &&
         EnsureTensor(refined_, kPosePeople, 1, kPoseLandmarkPoints * 5, GL_RGBA32F) &&
         EnsureTensor(presences_, kPosePeople, 1, 1, GL_RGBA32F) &&
         EnsureTensor(segmentations_, kPosePeople * kPoseLandmarkSize, kPoseLandmarkSize, 1, GL_RGBA32F);
  if (!made) {
    *error = "the whole-body passes' targets could not be made";
    Release();
    return false;
  }
  gateQuery_.Create();
  ClearTarget(detection_);
  ResetTracking();
  ClearTarget(landmarks_);
  ClearTarget(refined_.target);
  ClearTarget(presences_.target);
  ready_ = true;
  *done = true;
  return true;
}

void PosePasses::Release() {
  EndDetection();
  EndLandmarks();
  for (ShaderProgram* p : {&decode_, &best_, &cluster_, &sum_, &detectionRegion_, &track_, &gate_, &crop_, &letterbox_,
                           &refine_, &landmarkPoints_, &mask_, &regionGate_, &smoothMask_, &copyRows_, &combine_}) {
    p->Release();
  }
  quad_.Release();
  anchors_.Release();
  decoded_.Release();
  bests_.clear();
  sums_.clear();
  detection_.Release();
  regions_[0].Release();
  regions_[1].Release();
  landmarks_.Release();
  refined_.target.Release();
  presences_.target.Release();
  segmentations_.target.Release();
  gateTarget_.Release();
  gateQuery_.Release();
  current_ = 0;
  frames_ = 0;
  ready_ = false;
  passes_ = 0;
}

size_t PosePasses::GpuBytes() const {
  if (!ready_) return 0;
  size_t bytes = static_cast<size_t>(kPoseAnchorCount) * 16 + TargetBytes(decoded_) + TargetBytes(detection_) +
                 TargetBytes(regions_[0]) + TargetBytes(regions_[1]) + TargetBytes(landmarks_) +
                 TargetBytes(refined_.target) + TargetBytes(presences_.target) +
                 TargetBytes(segmentations_.target) + TargetBytes(gateTarget_);
  for (const RenderTarget& t : bests_) bytes += TargetBytes(t);
  for (const RenderTarget& t : sums_) bytes += TargetBytes(t);
  return bytes;
}

void PosePasses::ResetTracking() {
  // A cleared region is not valid, so the landmarks found in it are never taken.
  ClearTarget(regions_[0]);
  ClearTarget(regions_[1]);
  frames_ = 0;
}

void PosePasses::SetSlotUniforms(ShaderProgram& p, int frameWidth, int frameHeight) const {
  p.SetVec2("frameSize", static_cast<float>(frameWidth), static_cast<float>(frameHeight));
  p.SetFloat("inputSize", static_cast<float>(kPoseLandmarkSize));
  p.SetFloat("minPresence", options_.minPresence);
  p.SetFloat("margin", options_.regionMargin);
  p.SetFloat("minOverlap", options_.minOverlap);
  p.SetFloat("sameBody", options_.sameBody);
  p.SetInt("search", options_.searchInterval <= 1 || frames_ % options_.searchInterval == 0 ? 1 : 0);
}

template <typename DrawGate>
void PosePasses::OpenGate(Gate gate, DrawGate drawGate) {
  if (!ready_ || open_ != Gate::None) return;
  ++passes_;
  glBeginQuery(GL_ANY_SAMPLES_PASSED, gateQuery_[0]);
  drawGate();
  glEndQuery(GL_ANY_SAMPLES_PASSED);
  // The GPU waits for the query, not the CPU.
  glBeginConditionalRender(gateQuery_[0], GL_QUERY_WAIT);
  open_ = gate;
}

void PosePasses::CloseGate(Gate gate) {
  if (open_ != gate) return;
  glEndConditionalRender();
  open_ = Gate::None;
}

void PosePasses::BeginDetection(const GpuTensor& landmarks, const GpuTensor& presence, int frameWidth,
                                int frameHeight) {
  OpenGate(Gate::Detection, [&] {
    DrawPass(gate_, gateTarget_, quad_,
             {{"previous", 0, regions_[current_].Texture()},
              {"landmarks", 1, landmarks.Texture()},
              {"presence", 2, presence.Texture()}},
             [&](ShaderProgram& p) { SetSlotUniforms(p, frameWidth, frameHeight); });
  });
}

void PosePasses::EndDetection() { CloseGate(Gate::Detection); }

void PosePasses::BeginLandmarks(GLuint region, int slot) {
  OpenGate(Gate::Landmarks, [&] {
    DrawPass(regionGate_, gateTarget_, quad_, {{"region", 0, region}},
             [&](ShaderProgram& p) { p.SetInt("slot", slot); });
  });
}

void PosePasses::EndLandmarks() { CloseGate(Gate::Landmarks); }

bool PosePasses::DetectorInput(GLuint frame, float maxU, float maxV, int frameWidth, int frameHeight, GpuTensor& out,
                               GLenum format, GLuint without) {
  if (!ready_ || !EnsureTensor(out, kPoseDetectorSize, kPoseDetectorSize, 3, format)) return false;
  ++passes_;
  const LetterboxPadding box = LetterboxOf(frameWidth, frameHeight);
  // Without a grid the sampler reads the frame: every sampler is given a texture.
  DrawPass(letterbox_, out.target, quad_, {{"frame", 0, frame}, {"without", 1, without != 0 ? without : frame}},
           [&](ShaderProgram& p) {
    p.SetInt("useWithout", without != 0 ? 1 : 0);
    p.SetVec2("maxUV", maxU, maxV);
    p.SetVec2("outSize", static_cast<float>(out.w), static_cast<float>(out.h));
    p.SetVec4("letterbox", box.left, box.top, box.right, box.bottom);
  });
  return true;
}

void PosePasses::Detect(const GpuTensor& regressors, const GpuTensor& scores, int frameWidth, int frameHeight) {
  if (!ready_) return;
  {
    ffglex::ScopedUnitTexture bindAnchors(2, anchors_.Texture(), GL_TEXTURE_BUFFER);
    ++passes_;
    DrawPass(decode_, decoded_, quad_, {{"regressors", 0, regressors.Texture()}, {"scores", 1, scores.Texture()}},
             [&](ShaderProgram& p) {
               glUniform1i(p.Location("anchors"), 2);
               glUniform1i(p.Location("count"), kPoseAnchorCount);
               p.SetFloat("inputSize", static_cast<float>(kPoseDetectorSize));
               p.SetFloat("clipLogit", options_.scoreClip);
               p.SetFloat("minScore", options_.minDetectionScore);
             });
  }
  // The best anchor: its (score, index) reduced level by level, starting from the scores' row.
  GLuint src = decoded_.Texture();
  int srcWidth = kPoseAnchorCount, srcRow = 2;
  for (const RenderTarget& level : bests_) {
    ++passes_;
    DrawPass(best_, level, quad_, {{"src", 0, src}}, [&](ShaderProgram& p) {
      p.SetInt("srcWidth", srcWidth);
      p.SetInt("srcRow", srcRow);
      p.SetInt("fanIn", kFanIn);
    });
    src = level.Texture();
    srcWidth = static_cast<int>(level.Width());
    srcRow = 0;
  }
  // The suppression's rounds: each blends the cluster around its top anchor into its row of the
  // detections and finds the next round's top among the anchors no round has taken yet, in the
  // same tree of passes.
  const LetterboxPadding box = LetterboxOf(frameWidth, frameHeight);
  for (int round = 0; round < kPosePeople; ++round) {
    ++passes_;
    DrawPass(cluster_, sums_.front(), quad_,
             {{"decoded", 0, decoded_.Texture()},
              {"best", 1, round == 0 ? bests_.back().Texture() : sums_.back().Texture()},
              {"taken", 2, detection_.Texture()}},
             [&](ShaderProgram& p) {
               p.SetInt("bestRow", round == 0 ? 0 : 3);
               p.SetInt("earlier", round);
               p.SetInt("count", kPoseAnchorCount);
               p.SetInt("fanIn", kFanIn);
               p.SetFloat("minScore", options_.minDetectionScore);
               p.SetFloat("minOverlap", options_.minOverlap);
             });
    for (size_t k = 1; k < sums_.size(); ++k) {
      ++passes_;
      DrawPass(sum_, sums_[k], quad_, {{"src", 0, sums_[k - 1].Texture()}}, [&](ShaderProgram& p) {
        p.SetInt("srcWidth", static_cast<int>(sums_[k - 1].Width()));
        p.SetInt("fanIn", kFanIn);
      });
    }
    ++passes_;
    DrawRows(detectionRegion_, detection_, round, 1, quad_,
             {{"sums", 0, sums_.back().Texture()}, {"decoded", 1, decoded_.Texture()}}, [&](ShaderProgram& p) {
               p.SetVec4("letterbox", box.left, box.top, box.right, box.bottom);
               p.SetVec2("frameSize", static_cast<float>(frameWidth), static_cast<float>(frameHeight));
               p.SetFloat("minScore", options_.minDetectionScore);
               p.SetFloat("margin", options_.regionMargin);
             });
  }
}

void PosePasses::Track(const GpuTensor& landmarks, const GpuTensor& presence, int frameWidth, int frameHeight) {
  if (!ready_) return;
  const int next = 1 - current_;
  ++passes_;
  DrawPass(track_, regions_[next], quad_,
           {{"detection", 0, detection_.Texture()},
            {"previous", 1, regions_[current_].Texture()},
            {"landmarks", 2, landmarks.Texture()},
            {"presence", 3, presence.Texture()}},
           [&](ShaderProgram& p) { SetSlotUniforms(p, frameWidth, frameHeight); });
  current_ = next;
  ++frames_;
}

bool PosePasses::LandmarkInput(GLuint frame, float maxU, float maxV, GLuint region, GpuTensor& out, GLenum format,
                               int slot) {
  if (!ready_ || !EnsureTensor(out, kPoseLandmarkSize, kPoseLandmarkSize, 3, format)) return false;
  ++passes_;
  DrawPass(crop_, out.target, quad_, {{"frame", 0, frame}, {"region", 1, region}}, [&](ShaderProgram& p) {
    p.SetInt("slot", slot);
    p.SetVec2("maxUV", maxU, maxV);
    p.SetVec2("outSize", static_cast<float>(out.w), static_cast<float>(out.h));
  });
  return true;
}

void PosePasses::Refine(const GpuTensor& landmarks, const GpuTensor& heatmaps, int slot) {
  if (!ready_) return;
  ++passes_;
  DrawRows(refine_, refined_.target, slot, 1, quad_, {{"landmarks", 0, landmarks.Texture()}, {"heatmap", 1, heatmaps.Texture()}},
           [&](ShaderProgram& p) {
             p.SetInt("heatmapSize", heatmaps.w);
             p.SetInt("kernel", options_.heatmapKernel);
             p.SetFloat("inputSize", static_cast<float>(kPoseLandmarkSize));
             p.SetFloat("minConfidence", options_.minHeatmapConfidence);
           });
}

void PosePasses::KeepSlotOutputs(const GpuTensor& presence, const GpuTensor& segmentation, int slot) {
  if (!ready_) return;
  for (const auto& [src, stack] : {std::make_pair(&presence, &presences_), std::make_pair(&segmentation, &segmentations_)}) {
    ++passes_;
    const int first = slot * src->h;
    DrawRows(copyRows_, stack->target, first, src->h, quad_, {{"src", 0, src->Texture()}},
             [&](ShaderProgram& p) { p.SetInt("firstRow", first); });
  }
}

void PosePasses::Landmarks(const GpuTensor& landmarks, GLuint region, const GpuTensor* presence) {
  if (!ready_) return;
  ++passes_;
  DrawPass(landmarkPoints_, landmarks_, quad_,
           {{"landmarks", 0, landmarks.Texture()},
            {"region", 1, region},
            {"presence", 2, presence != nullptr ? presence->Texture() : landmarks.Texture()}},
           [&](ShaderProgram& p) {
             p.SetInt("usePresence", presence != nullptr ? 1 : 0);
             p.SetFloat("inputSize", static_cast<float>(kPoseLandmarkSize));
             p.SetFloat("minPresence", options_.minPresence);
           });
}

void PosePasses::Mask(const GpuTensor& segmentation, const GpuTensor& presence, GLuint region, int frameWidth,
                      int frameHeight, const RenderTarget& out, GLuint maxWith, int slots) {
  if (!ready_) return;
  ++passes_;
  // Without a base the sampler reads the segmentation: every sampler is given a texture that is
  // not the target.
  DrawPass(mask_, out, quad_,
           {{"segmentation", 0, segmentation.Texture()},
            {"region", 1, region},
            {"presence", 2, presence.Texture()},
            {"base", 3, maxWith != 0 ? maxWith : segmentation.Texture()}},
           [&](ShaderProgram& p) {
             p.SetInt("useBase", maxWith != 0 ? 1 : 0);
             p.SetInt("segmentationSize", segmentation.w);
             p.SetVec2("frameSize", static_cast<float>(frameWidth), static_cast<float>(frameHeight));
             p.SetVec2("outSize", static_cast<float>(out.Width()), static_cast<float>(out.Height() / static_cast<unsigned>(slots)));
             p.SetFloat("minPresence", options_.minPresence);
           });
}

void PosePasses::SmoothMask(const RenderTarget& mask, const RenderTarget& previous, GLuint region,
                            const GpuTensor& presence, const RenderTarget& out, GLuint maxWith, int slots) {
  if (!ready_) return;
  ++passes_;
  DrawPass(smoothMask_, out, quad_,
           {{"body", 0, mask.Texture()},
            {"previous", 1, previous.Texture()},
            {"base", 2, maxWith != 0 ? maxWith : mask.Texture()},
            {"region", 3, region},
            {"presence", 4, presence.Texture()}},
           [&](ShaderProgram& p) {
             p.SetInt("useBase", maxWith != 0 ? 1 : 0);
             p.SetInt("gridHeight", static_cast<int>(out.Height()) / slots);
             p.SetFloat("ratio", options_.maskSmoothing);
             p.SetFloat("minPresence", options_.minPresence);
           });
}

void PosePasses::Combine(const RenderTarget& bodies, int slots, GLuint base, const RenderTarget& out) {
  if (!ready_) return;
  ++passes_;
  DrawPass(combine_, out, quad_, {{"bodies", 0, bodies.Texture()}, {"base", 1, base}}, [&](ShaderProgram& p) {
    p.SetInt("slots", slots);
    p.SetInt("gridHeight", static_cast<int>(out.Height()));
  });
}

}  // namespace qelfx::segment

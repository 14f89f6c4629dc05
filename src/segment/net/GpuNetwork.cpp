#include "segment/net/GpuNetwork.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/gpu/PassDraw.h"
#include "engine/shaders/PassShaders.h"
#include "engine/gpu/ScopedBindings.h"
#include "segment/net/GpuShaders.h"

namespace qelfx::segment {

namespace {

// TF's SAME padding of one axis: the padding before the first sample (the extra goes after).
int PadBefore(int in, int kernel, int stride, Padding padding) {
  if (padding == Padding::Valid) return 0;
  const int out = (in + stride - 1) / stride;
  return std::max((out - 1) * stride + kernel - in, 0) / 2;
}

// The kernel's size each depthwise variant has built in (0: read from its uniform).
constexpr int kDepthwiseKernels[GpuPasses::kDepthwiseVariants] = {0, 3, 5};

// The zeros a step's folded PAD puts before its input.
Padded FoldedPad(const PlanStep& s) {
  Padded pad;
  pad.top = s.padTop;
  pad.left = s.padLeft;
  return pad;
}

}  // namespace

size_t TargetBytes(const RenderTarget& t) {
  if (!t.Exists()) return 0;
  size_t texel = 16;
  switch (t.InternalFormat()) {
    case GL_RGBA16F: texel = 8; break;
    case GL_R16F: texel = 2; break;
    case GL_R32F:
    case GL_RGBA8: texel = 4; break;
    default: break;
  }
  return size_t{t.Width()} * t.Height() * texel;
}

bool EnsureTensor(GpuTensor& t, int h, int w, int c, GLenum format, int n) {
  t.n = n;
  t.h = h;
  t.w = w;
  t.c = c;
  return EnsureTarget(t.target, t.TexelWidth(), t.TexelHeight(), format) != Ensured::Failed;
}

// ---------------------------------------------------------------------------------------------
// GpuPasses

GpuPasses::GpuPasses() {
  for (bool& n : needed_) n = true;
}

int GpuPasses::ConvVariant(const Op& op, int inH, int inW, int outH, int outW, bool scale, bool add, Padded pad) {
  const bool pointwise = op.kernelH == 1 && op.kernelW == 1 && op.strideH == 1 && op.strideW == 1 && inH == outH &&
                         inW == outW && pad.top <= 0 && pad.left <= 0;
  return (pointwise ? 4 : 0) + (scale ? 2 : 0) + (add ? 1 : 0);
}

int GpuPasses::DepthwiseVariant(const Op& op) {
  if (op.kernelH != op.kernelW) return 0;
  for (int v = 1; v < kDepthwiseVariants; ++v) {
    if (kDepthwiseKernels[v] == op.kernelH) return v;
  }
  return 0;
}

int GpuPasses::Variants(Pass pass) {
  return pass == Pass::Conv ? kConvVariants : pass == Pass::Depthwise ? kDepthwiseVariants : 1;
}

int GpuPasses::Slot(Pass pass, int variant, bool batched) {
  int slot = batched ? kBatchSlots : 0;
  for (int p = 0; p < static_cast<int>(pass); ++p) slot += Variants(static_cast<Pass>(p));
  return slot + variant;
}

GpuPasses::Program GpuPasses::ProgramIn(int slot) {
  const bool batched = slot >= kBatchSlots;
  if (batched) slot -= kBatchSlots;
  int p = 0;
  while (slot >= Variants(static_cast<Pass>(p))) slot -= Variants(static_cast<Pass>(p++));
  return Program{static_cast<Pass>(p), slot, batched};
}

std::string GpuPasses::ProgramText(Pass pass, int v, bool batched) {
  auto batch = [&](const std::string& text) { return batched ? NetBatched(text) : text; };
  switch (pass) {
    case Pass::Input: return kNetInputFS;  // the frame: a batch of one
    case Pass::Conv: return batch(NetConvText((v & 4) != 0, (v & 2) != 0, (v & 1) != 0));
    case Pass::Depthwise: return batch(NetDepthwiseText(kDepthwiseKernels[v]));
    case Pass::Mean: return batch(kNetMeanFS);
    case Pass::Resize: return batch(kNetResizeFS);
    case Pass::TransposeSigmoid: return batch(kNetTransposeFS);
    case Pass::MaxPool: return batch(kNetMaxPoolFS);
    case Pass::DepthToSpace: return batch(kNetDepthToSpaceFS);
    case Pass::Gather: return batch(kNetGatherFS);
    case Pass::VectorConvs: return batch(kNetVectorConvsFS);
    case Pass::None: break;
  }
  return "";
}

bool GpuPasses::BuildNext(bool* done, std::string* error) {
  *done = false;
  while (compiled_ < kProgramCount && !needed_[compiled_]) ++compiled_;
  if (compiled_ < kProgramCount) {
    const Program program = ProgramIn(compiled_);
    const std::string fragment = ProgramText(program.pass, program.variant, program.batched);
    if (fragment.empty() || !programs_[compiled_].Compile(kPassVS, "", fragment)) {
      *error = std::string("the segmentation ") + PassName(program.pass) + " program did not build";
      return false;
    }
    ++compiled_;
    return true;
  }
  if (!quad_.Ready() && !quad_.Build()) {
    *error = "the segmentation passes' quad could not be made";
    return false;
  }
  *done = true;
  return true;
}

bool GpuPasses::Build(std::string* error) {
  bool done = false;
  while (!done) {
    if (!BuildNext(&done, error)) return false;
  }
  return true;
}

void GpuPasses::Need(const std::vector<Program>& programs) {
  for (bool& n : needed_) n = false;
  for (const Program& p : programs) {
    if (p.pass != Pass::None && p.variant >= 0 && p.variant < Variants(p.pass)) {
      needed_[Slot(p.pass, p.variant, p.batched)] = true;
    }
  }
}

int GpuPasses::ProgramCount() const {
  int count = 0;
  for (bool n : needed_) count += n ? 1 : 0;
  return count;
}

ShaderProgram& GpuPasses::Draws(Pass pass, int variant, int batches) {
  return Draws(Slot(pass, variant, batches > 1));
}

ShaderProgram& GpuPasses::Draws(int slot) {
  if (!drawn_[slot]) ++firstDraws_;
  drawn_[slot] = true;
  return programs_[slot];
}

void GpuPasses::Release() {
  for (ShaderProgram& p : programs_) p.Release();
  for (bool& n : needed_) n = true;
  for (bool& d : drawn_) d = false;
  firstDraws_ = 0;
  compiled_ = 0;
  quad_.Release();
  weights_.Release();
  weightTexels_ = 0;
  rowOffsets_.clear();
  stagedRows_.clear();
  passes_ = 0;
}

int GpuPasses::StageRows(int rows, int columns) {
  const int first = static_cast<int>(stagedRows_.size());
  for (int r = 0; r < rows; ++r) stagedRows_.emplace_back(static_cast<size_t>(columns) * 4, 0.0f);
  return first;
}

float* GpuPasses::WeightTexel(int row, int column) { return &stagedRows_[row][static_cast<size_t>(column) * 4]; }

int GpuPasses::StageConv(const Op& op) {
  const int outC = op.weightShape[0], k = op.kernelH, inC = op.weightShape[3];
  const int inSlices = (inC + 3) / 4, outSlices = (outC + 3) / 4;
  const int taps = k * k;
  const int first = StageRows(outSlices, taps * inSlices * 4 + 1);
  for (int o = 0; o < outC; ++o) {
    for (int tap = 0; tap < taps; ++tap) {
      for (int i = 0; i < inC; ++i) {
        WeightTexel(first + o / 4, tap * inSlices * 4 + i)[o % 4] =
            op.weights[(static_cast<size_t>(o) * taps + tap) * inC + i];
      }
    }
    WeightTexel(first + o / 4, taps * inSlices * 4)[o % 4] = op.bias[o];
  }
  return first;
}

int GpuPasses::StageDepthwise(const Op& op) {
  const int c = op.weightShape[3], k = op.kernelH, taps = k * k;
  const int first = StageRows((c + 3) / 4, taps + 1);
  for (int ch = 0; ch < c; ++ch) {
    for (int tap = 0; tap < taps; ++tap) {
      WeightTexel(first + ch / 4, tap)[ch % 4] = op.weights[static_cast<size_t>(tap) * c + ch];
    }
    WeightTexel(first + ch / 4, taps)[ch % 4] = op.bias[ch];
  }
  return first;
}

int GpuPasses::StageTransposeConv(const Op& op) {
  const int inC = op.weightShape[3], inSlices = (inC + 3) / 4;
  const int first = StageRows(1, 4 * inSlices + 1);
  for (int tap = 0; tap < 4; ++tap) {
    for (int i = 0; i < inC; ++i) {
      WeightTexel(first, tap * inSlices + i / 4)[i % 4] = op.weights[static_cast<size_t>(tap) * inC + i];
    }
  }
  WeightTexel(first, 4 * inSlices)[0] = op.bias[0];
  return first;
}

bool GpuPasses::UploadWeights(std::string* error) {
  // The rows one after the other: a CPU rasteriser reads a buffer texture at a fraction of what
  // a 2D texture's texelFetch costs it, and every pass reads a texel of weights per four
  // multiply-adds.
  std::vector<float> texels;
  rowOffsets_.clear();
  for (const auto& row : stagedRows_) {
    rowOffsets_.push_back(static_cast<int>(texels.size() / 4));
    texels.insert(texels.end(), row.begin(), row.end());
  }
  weightTexels_ = texels.size() / 4;
  if (!weights_.Create(texels.data(), weightTexels_)) {
    *error = "the segmentation weights (" + std::to_string(weightTexels_) +
             " texels) do not fit in a buffer texture of this GPU";
    weightTexels_ = 0;
    return false;
  }
  stagedRows_.clear();
  return true;
}

void GpuPasses::Input(GLuint frame, float maxU, float maxV, GpuTensor& out) {
  ++passes_;
  DrawPass(Draws(Pass::Input, 0, 1), out.Target().Framebuffer(), out.TexelWidth(), out.TexelHeight(), quad_, {{"frame", 0, frame}}, [&](ShaderProgram& p) {
    p.SetVec2("maxUV", maxU, maxV);
    p.SetVec2("outSize", static_cast<float>(out.w), static_cast<float>(out.h));
  });
}

void GpuPasses::Conv(const Op& op, int weightRow, const GpuTensor& src, const GpuTensor* scale, const GpuTensor* add,
                     const GpuTensor* residual, Activation act, GpuTensor& out, Activation post, Padded pad) {
  ++passes_;
  ffglex::ScopedUnitTexture bindWeights(4, weights_.Texture(), GL_TEXTURE_BUFFER);
  // Unused samplers read the source: every sampler is given a texture that is not the target.
  const int variant = ConvVariant(op, src.h, src.w, out.h, out.w, scale != nullptr, add != nullptr, pad);
  DrawPass(Draws(Pass::Conv, variant, out.n), out.Target().Framebuffer(), out.TexelWidth(), out.TexelHeight(), quad_,
           {{"src", 0, src.Texture()},
            {"scaleTex", 1, scale ? scale->Texture() : src.Texture()},
            {"addTex", 2, add ? add->Texture() : src.Texture()},
            {"residualTex", 3, residual ? residual->Texture() : src.Texture()}},
           [&](ShaderProgram& p) {
             glUniform1i(p.Location("weights"), 4);
             glUniform1i(p.Location("inW"), src.w);
             glUniform1i(p.Location("inH"), src.h);
             glUniform1i(p.Location("inSlices"), src.Slices());
             glUniform1i(p.Location("outW"), out.w);
             glUniform1i(p.Location("outH"), out.h);
             glUniform1i(p.Location("outC"), out.c);
             glUniform1i(p.Location("kernel"), op.kernelH);
             glUniform1i(p.Location("stride"), op.strideH);
             glUniform2i(p.Location("padBefore"),
                         pad.left >= 0 ? pad.left : PadBefore(src.w, op.kernelW, op.strideW, op.padding),
                         pad.top >= 0 ? pad.top : PadBefore(src.h, op.kernelH, op.strideH, op.padding));
             glUniform1i(p.Location("weightBase"), rowOffsets_[static_cast<size_t>(weightRow)]);
             glUniform1i(p.Location("act"), static_cast<int>(act));
             glUniform1i(p.Location("post"), static_cast<int>(post));
             glUniform1i(p.Location("useResidual"), residual ? 1 : 0);
           });
}

void GpuPasses::Depthwise(const Op& op, int weightRow, const GpuTensor& src, Activation act, bool addSource,
                          GpuTensor& out, Activation post, Padded pad) {
  ++passes_;
  ffglex::ScopedUnitTexture bindWeights(1, weights_.Texture(), GL_TEXTURE_BUFFER);
  DrawPass(Draws(Pass::Depthwise, DepthwiseVariant(op), out.n), out.Target().Framebuffer(), out.TexelWidth(),
           out.TexelHeight(), quad_, {{"src", 0, src.Texture()}}, [&](ShaderProgram& p) {
             glUniform1i(p.Location("weights"), 1);
             glUniform1i(p.Location("inW"), src.w);
             glUniform1i(p.Location("inH"), src.h);
             glUniform1i(p.Location("outW"), out.w);
             glUniform1i(p.Location("outH"), out.h);
             glUniform1i(p.Location("kernel"), op.kernelH);
             glUniform1i(p.Location("stride"), op.strideH);
             glUniform2i(p.Location("padBefore"),
                         pad.left >= 0 ? pad.left : PadBefore(src.w, op.kernelW, op.strideW, op.padding),
                         pad.top >= 0 ? pad.top : PadBefore(src.h, op.kernelH, op.strideH, op.padding));
             glUniform1i(p.Location("weightBase"), rowOffsets_[static_cast<size_t>(weightRow)]);
             glUniform1i(p.Location("act"), static_cast<int>(act));
             glUniform1i(p.Location("addSource"), addSource ? 1 : 0);
             glUniform1i(p.Location("post"), static_cast<int>(post));
           });
}

void GpuPasses::Mean(const GpuTensor& src, const GpuTensor* add, GpuTensor& out) {
  ++passes_;
  DrawPass(Draws(Pass::Mean, 0, out.n), out.Target().Framebuffer(), out.TexelWidth(), out.TexelHeight(), quad_, {{"src", 0, src.Texture()}, {"addTex", 1, add ? add->Texture() : src.Texture()}},
           [&](ShaderProgram& p) {
             glUniform1i(p.Location("inW"), src.w);
             glUniform1i(p.Location("inH"), src.h);
             glUniform1i(p.Location("useAdd"), add ? 1 : 0);
           });
}

void GpuPasses::Resize(const GpuTensor& src, GpuTensor& out, const GpuTensor* add) {
  ++passes_;
  DrawPass(Draws(Pass::Resize, 0, out.n), out.Target().Framebuffer(), out.TexelWidth(), out.TexelHeight(), quad_,
           {{"src", 0, src.Texture()}, {"addTex", 1, add ? add->Texture() : src.Texture()}}, [&](ShaderProgram& p) {
             glUniform1i(p.Location("inW"), src.w);
             glUniform1i(p.Location("inH"), src.h);
             glUniform1i(p.Location("outW"), out.w);
             glUniform1i(p.Location("outH"), out.h);
             glUniform1i(p.Location("useAdd"), add ? 1 : 0);
           });
}

void GpuPasses::MaxPool(const Op& op, const GpuTensor& src, GpuTensor& out) {
  ++passes_;
  DrawPass(Draws(Pass::MaxPool, 0, out.n), out.Target().Framebuffer(), out.TexelWidth(), out.TexelHeight(), quad_, {{"src", 0, src.Texture()}}, [&](ShaderProgram& p) {
    glUniform1i(p.Location("inW"), src.w);
    glUniform1i(p.Location("inH"), src.h);
    glUniform1i(p.Location("outW"), out.w);
    glUniform1i(p.Location("outH"), out.h);
    glUniform1i(p.Location("kernel"), op.kernelH);
    glUniform1i(p.Location("stride"), op.strideH);
    glUniform2i(p.Location("padBefore"), PadBefore(src.w, op.kernelW, op.strideW, op.padding),
                PadBefore(src.h, op.kernelH, op.strideH, op.padding));
  });
}

void GpuPasses::DepthToSpace(int block, const GpuTensor& src, GpuTensor& out) {
  ++passes_;
  DrawPass(Draws(Pass::DepthToSpace, 0, out.n), out.Target().Framebuffer(), out.TexelWidth(), out.TexelHeight(), quad_, {{"src", 0, src.Texture()}}, [&](ShaderProgram& p) {
    glUniform1i(p.Location("inW"), src.w);
    glUniform1i(p.Location("inH"), src.h);
    glUniform1i(p.Location("outW"), out.w);
    glUniform1i(p.Location("outH"), out.h);
    glUniform1i(p.Location("outC"), out.c);
    glUniform1i(p.Location("block"), block);
  });
}

void GpuPasses::Gather(const std::vector<const GpuTensor*>& parts, int axis, const std::vector<int>& extents,
                       GpuTensor& out) {
  if (parts.empty() || parts.size() > static_cast<size_t>(kMaxGatherParts) || extents.size() != parts.size()) return;
  ++passes_;
  // Samplers past the parts read the first part.
  auto part = [&](size_t k) { return parts[k < parts.size() ? k : 0]->Texture(); };
  DrawPass(Draws(Pass::Gather, 0, out.n), out.Target().Framebuffer(), out.TexelWidth(), out.TexelHeight(), quad_,
           {{"part0", 0, part(0)}, {"part1", 1, part(1)}, {"part2", 2, part(2)}, {"part3", 3, part(3)}},
           [&](ShaderProgram& p) {
             int start[kMaxGatherParts] = {}, extent[kMaxGatherParts] = {}, shape[kMaxGatherParts * 3] = {};
             int at = 0;
             for (size_t k = 0; k < parts.size(); ++k) {
               start[k] = at;
               extent[k] = extents[k];
               at += extents[k];
               shape[k * 3] = parts[k]->h;
               shape[k * 3 + 1] = parts[k]->w;
               shape[k * 3 + 2] = parts[k]->c;
             }
             glUniform1i(p.Location("parts"), static_cast<int>(parts.size()));
             glUniform1i(p.Location("axis"), axis);
             glUniform1i(p.Location("outW"), out.w);
             glUniform1i(p.Location("outH"), out.h);
             glUniform1i(p.Location("outC"), out.c);
             glUniform1iv(p.Location("start"), kMaxGatherParts, start);
             glUniform1iv(p.Location("extent"), kMaxGatherParts, extent);
             glUniform3iv(p.Location("partShape"), kMaxGatherParts, shape);
           });
}

void GpuPasses::VectorConvs(const Op& first, int firstRow, Activation firstAct, int secondRow,
                            Activation act, const GpuTensor& src, GpuTensor& out) {
  ++passes_;
  ffglex::ScopedUnitTexture bindWeights(1, weights_.Texture(), GL_TEXTURE_BUFFER);
  const int midC = first.weightShape[0];
  DrawPass(Draws(Pass::VectorConvs, 0, out.n), out.Target().Framebuffer(), out.TexelWidth(), out.TexelHeight(), quad_,
           {{"src", 0, src.Texture()}}, [&](ShaderProgram& p) {
             glUniform1i(p.Location("weights"), 1);
             glUniform1i(p.Location("inSlices"), src.Slices());
             glUniform1i(p.Location("midSlices"), (midC + 3) / 4);
             glUniform1i(p.Location("midC"), midC);
             glUniform1i(p.Location("outC"), out.c);
             glUniform1i(p.Location("weightBase"), rowOffsets_[static_cast<size_t>(firstRow)]);
             glUniform1i(p.Location("weightBase2"), rowOffsets_[static_cast<size_t>(secondRow)]);
             glUniform1i(p.Location("firstAct"), static_cast<int>(firstAct));
             glUniform1i(p.Location("act"), static_cast<int>(act));
           });
}

void GpuPasses::TransposeSigmoid(int weightRow, const GpuTensor& src, const RenderTarget& out) {
  ++passes_;
  ffglex::ScopedUnitTexture bindWeights(1, weights_.Texture(), GL_TEXTURE_BUFFER);
  DrawPass(Draws(Pass::TransposeSigmoid, 0, src.n), out, quad_, {{"src", 0, src.Texture()}},
           [&](ShaderProgram& p) {
             glUniform1i(p.Location("weights"), 1);
             glUniform1i(p.Location("inW"), src.w);
             glUniform1i(p.Location("inH"), src.h);
             glUniform1i(p.Location("inSlices"), src.Slices());
             glUniform1i(p.Location("outH"), 2 * src.h);
             glUniform1i(p.Location("weightBase"), rowOffsets_[static_cast<size_t>(weightRow)]);
           });
}

// ---------------------------------------------------------------------------------------------
// GpuNetwork

// The plan derived from the network's graph. A frame-fed network's mask passes promise on top
// of it: the picture in, the probability of a person at the output's size out, written by the
// transposed convolution's pass into Output().
bool GpuNetwork::Plan(const Network& net, std::string* error) {
  NetworkPlan plan;
  if (!PlanNetwork(net, &plan, error)) return false;
  const PlanTensor& in = plan.tensors[plan.input];
  const PlanTensor& out = plan.tensors[plan.output];
  auto text = [](const PlanTensor& t) {
    return std::to_string(t.h) + "x" + std::to_string(t.w) + "x" + std::to_string(t.c);
  };
  const auto transpose = std::find_if(plan.steps.begin(), plan.steps.end(),
                                      [&](const PlanStep& s) { return s.pass == Pass::TransposeSigmoid; });
  if (feed_ == Feed::Frame) {
    if (in.h != kInputHeight || in.w != kInputWidth || in.c != 3 || out.h != kInputHeight || out.w != kInputWidth ||
        out.c != 1) {
      *error = "the segmentation network maps " + text(in) + " to " + text(out) + ", not " +
               std::to_string(kInputHeight) + "x" + std::to_string(kInputWidth) + "x3 to " +
               std::to_string(kInputHeight) + "x" + std::to_string(kInputWidth) + "x1";
      return false;
    }
    const auto writer = std::find_if(plan.steps.begin(), plan.steps.end(),
                                     [&](const PlanStep& s) { return s.out == plan.output; });
    if (writer == plan.steps.end() || writer->pass != Pass::TransposeSigmoid) {
      *error = "the segmentation network's output is not made by a transposed convolution and its sigmoid";
      return false;
    }
    if (batch_ != 1) {
      *error = "a frame-fed network runs at batch 1, not " + std::to_string(batch_);
      return false;
    }
  } else if (transpose != plan.steps.end()) {
    *error = "a tensor-fed network has no mask pass: its transposed convolution writes the frame's mask";
    return false;
  }
  if (batch_ < 1) {
    *error = "a network's batch is at least 1, not " + std::to_string(batch_);
    return false;
  }

  if (feed_ == Feed::Tensor && !usedOutputs_.empty()) {
    std::vector<int> needed{plan.input};
    for (int k : usedOutputs_) {
      if (k < 0 || static_cast<size_t>(k) >= plan.outputs.size()) {
        *error = "the network has no output " + std::to_string(k) + " (it has " + std::to_string(plan.outputs.size()) +
                 ")";
        return false;
      }
      needed.push_back(plan.outputs[static_cast<size_t>(k)]);
    }
    const std::vector<bool> keep = StepsNeeded(plan.steps, needed);
    std::vector<PlanStep> steps;
    for (size_t i = 0; i < plan.steps.size(); ++i) {
      if (keep[i]) steps.push_back(std::move(plan.steps[i]));
    }
    plan.steps = std::move(steps);
  }

  ops_ = net.ops;
  steps_ = std::move(plan.steps);
  outputTensor_ = feed_ == Feed::Frame ? plan.output : -1;
  inputTensor_ = plan.input;
  outputTensors_ = feed_ == Feed::Tensor ? plan.outputs : std::vector<int>{};
  tensors_.resize(plan.tensors.size());
  for (size_t i = 0; i < plan.tensors.size(); ++i) {
    tensors_[i].h = plan.tensors[i].h;
    tensors_[i].w = plan.tensors[i].w;
    tensors_[i].c = plan.tensors[i].c;
    tensors_[i].n = batch_;
  }
  std::vector<GpuPasses::Program> programs;
  for (const PlanStep& s : steps_) {
    if (s.pass == Pass::None || (s.pass == Pass::Input && feed_ == Feed::Tensor)) continue;
    int variant = 0;
    if (s.pass == Pass::Conv) {
      const PlanTensor& from = plan.tensors[static_cast<size_t>(s.src)];
      const PlanTensor& to = plan.tensors[static_cast<size_t>(s.out)];
      variant = GpuPasses::ConvVariant(net.ops[static_cast<size_t>(s.op)], from.h, from.w, to.h, to.w, s.scale >= 0,
                                       s.add >= 0, FoldedPad(s));
    }
    if (s.pass == Pass::Depthwise) variant = GpuPasses::DepthwiseVariant(net.ops[static_cast<size_t>(s.op)]);
    programs.push_back(GpuPasses::Program{s.pass, variant, batch_ > 1});
  }
  passes_.Need(programs);
  return true;
}

void GpuNetwork::Stage() {
  // Weights, in the order the steps use them.
  weightRows_.assign(steps_.size(), 0);
  firstRows_.assign(steps_.size(), 0);
  for (size_t i = 0; i < steps_.size(); ++i) {
    const PlanStep& s = steps_[i];
    if (s.pass == Pass::Conv) weightRows_[i] = passes_.StageConv(ops_[s.op]);
    if (s.pass == Pass::Depthwise) weightRows_[i] = passes_.StageDepthwise(ops_[s.op]);
    if (s.pass == Pass::TransposeSigmoid) weightRows_[i] = passes_.StageTransposeConv(ops_[s.op]);
    if (s.pass == Pass::VectorConvs) {
      firstRows_[i] = passes_.StageConv(ops_[s.first]);
      weightRows_[i] = passes_.StageConv(ops_[s.op]);
    }
  }
}

bool GpuNetwork::Build(const Network& net, GLenum tensorFormat, std::string* error, Feed feed) {
  while (!ready_) {
    if (!BuildStep(net, tensorFormat, error, feed)) return false;
  }
  return true;
}

bool GpuNetwork::BuildStep(const Network& net, GLenum tensorFormat, std::string* error, Feed feed) {
  if (failed_) {
    *error = failReason_;
    return false;
  }
  if (ready_) return true;
  std::string why;
  bool ok = true;
  if (tensorFormat != GL_RGBA16F && tensorFormat != GL_RGBA32F) {
    why = "segmentation tensors are RGBA16F or RGBA32F";
    ok = false;
  }
  // The plan first: it says which programs to compile.
  if (ok && !planned_) {
    feed_ = feed;
    ok = Plan(net, &why);
    planned_ = ok;
  }
  bool compiled = false;
  ok = ok && passes_.BuildNext(&compiled, &why);
  if (ok && !compiled) return true;  // more programs to build
  if (ok) Stage();
  ok = ok && passes_.UploadWeights(&why);
  // The passes only need the operators' shapes from now on.
  for (Op& o : ops_) {
    std::vector<float>().swap(o.weights);
    std::vector<float>().swap(o.bias);
  }
  if (ok) ok = MakeTensors(tensorFormat, &why);
  if (ok && feed_ == Feed::Frame &&
      !output_.Create(kInputWidth, kInputHeight, tensorFormat == GL_RGBA16F ? GL_R16F : GL_R32F)) {
    why = "the segmentation output could not be made";
    ok = false;
  }
  if (!ok) {
    Release();
    failed_ = true;
    failReason_ = why;
    *error = why;
    return false;
  }
  ready_ = true;
  return true;
}

bool GpuNetwork::MakeTensors(GLenum tensorFormat, std::string* error) {
  std::vector<TextureSize> sizes;
  for (const GpuTensor& t : tensors_) {
    sizes.push_back(TextureSize{static_cast<int>(t.TexelWidth()), static_cast<int>(t.TexelHeight())});
  }
  std::vector<int> kept = outputTensors_;
  kept.push_back(inputTensor_);
  kept.push_back(outputTensor_);
  const std::vector<int> texture = ShareTextures(steps_, sizes, kept);
  std::vector<bool> own(tensors_.size(), false), written(tensors_.size(), false);
  for (int t : kept) {
    if (t >= 0) own[static_cast<size_t>(t)] = true;
  }
  for (const PlanStep& s : steps_) written[static_cast<size_t>(s.out)] = true;
  // Each shared target as large as the largest tensor it holds.
  std::vector<TextureSize> largest(tensors_.size());
  for (size_t i = 0; i < tensors_.size(); ++i) {
    if (own[i] || texture[i] < 0) continue;
    TextureSize& l = largest[static_cast<size_t>(texture[i])];
    l.w = std::max(l.w, sizes[i].w);
    l.h = std::max(l.h, sizes[i].h);
  }
  // Made in full before any tensor points at one: the vector does not move them after.
  turns_.clear();
  turns_.resize(tensors_.size());
  for (size_t k = 0; k < turns_.size(); ++k) {
    if (largest[k].w > 0 &&
        EnsureTarget(turns_[k], static_cast<unsigned>(largest[k].w), static_cast<unsigned>(largest[k].h),
                     tensorFormat) == Ensured::Failed) {
      *error = "a segmentation tensor could not be made";
      return false;
    }
  }
  for (size_t i = 0; i < tensors_.size(); ++i) {
    // Output() holds the frame-fed network's output; an output no pass writes needs none.
    if (!own[i] || static_cast<int>(i) == outputTensor_ || !written[i]) continue;
    GpuTensor& t = tensors_[i];
    if (!EnsureTensor(t, t.h, t.w, t.c, tensorFormat, t.n)) {
      *error = "a segmentation tensor could not be made";
      return false;
    }
  }
  for (size_t i = 0; i < tensors_.size(); ++i) {
    if (!own[i] && texture[i] >= 0) tensors_[i].turns = &turns_[static_cast<size_t>(texture[i])];
  }
  return true;
}

void GpuNetwork::Release() {
  passes_.Release();
  for (GpuTensor& t : tensors_) t.target.Release();
  tensors_.clear();
  turns_.clear();
  steps_.clear();
  weightRows_.clear();
  firstRows_.clear();
  outputTensor_ = -1;
  inputTensor_ = -1;
  outputTensors_.clear();
  planned_ = false;
  feed_ = Feed::Frame;
  ops_.clear();
  output_.Release();
  ready_ = failed_ = false;
  failReason_.clear();
  passesPerRun_ = 0;
  warmNext_ = 0;
}

size_t GpuNetwork::GpuBytes() const {
  size_t bytes = passes_.WeightBytes() + TargetBytes(output_);
  for (const GpuTensor& t : tensors_) bytes += TargetBytes(t.target);
  for (const RenderTarget& t : turns_) bytes += TargetBytes(t);
  return bytes;
}

int GpuNetwork::TensorTextureCount() const {
  int count = 0;
  for (const GpuTensor& t : tensors_) count += t.target.Exists() ? 1 : 0;
  for (const RenderTarget& t : turns_) count += t.Exists() ? 1 : 0;
  return count;
}

void GpuNetwork::RunStep(size_t i, GLuint input, float maxU, float maxV) {
  const PlanStep& s = steps_[i];
  auto t = [&](int k) -> GpuTensor* { return k < 0 ? nullptr : &tensors_[k]; };
  const Padded pad = FoldedPad(s);
  switch (s.pass) {
    case Pass::Input:
      if (feed_ == Feed::Tensor) return;  // the caller's pass filled the input
      passes_.Input(input, maxU, maxV, tensors_[s.out]);
      break;
    case Pass::Conv:
      passes_.Conv(ops_[s.op], weightRows_[i], tensors_[s.src], t(s.scale), t(s.add), t(s.residual), s.act,
                   tensors_[s.out], s.post, pad);
      break;
    case Pass::Depthwise:
      passes_.Depthwise(ops_[s.op], weightRows_[i], tensors_[s.src], s.act, s.addSource, tensors_[s.out], s.post,
                        pad);
      break;
    case Pass::Mean: passes_.Mean(tensors_[s.src], t(s.add), tensors_[s.out]); break;
    case Pass::Resize: passes_.Resize(tensors_[s.src], tensors_[s.out], t(s.add)); break;
    case Pass::TransposeSigmoid: passes_.TransposeSigmoid(weightRows_[i], tensors_[s.src], output_); break;
    case Pass::MaxPool: passes_.MaxPool(ops_[s.op], tensors_[s.src], tensors_[s.out]); break;
    case Pass::DepthToSpace: passes_.DepthToSpace(ops_[s.op].blockSize, tensors_[s.src], tensors_[s.out]); break;
    case Pass::Gather: {
      std::vector<const GpuTensor*> parts{&tensors_[s.src]};
      for (int k : s.more) parts.push_back(&tensors_[k]);
      passes_.Gather(parts, s.axis, s.lengths, tensors_[s.out]);
      break;
    }
    case Pass::VectorConvs:
      passes_.VectorConvs(ops_[s.first], firstRows_[i], s.firstAct, weightRows_[i], s.act,
                          tensors_[s.src], tensors_[s.out]);
      break;
    case Pass::None: return;  // the plan has none
  }
}

bool GpuNetwork::Run() {
  if (!ready_ || feed_ != Feed::Tensor) return false;
  return Run(0, 1.0f, 1.0f);
}

bool GpuNetwork::WarmStep(double budgetMs) {
  if (!ready_ || feed_ != Feed::Tensor) return false;
  return WarmSteps(0, 1.0f, 1.0f, budgetMs);
}

bool GpuNetwork::Run(GLuint input, float maxU, float maxV) {
  if (!ready_) return false;
  passes_.ResetPassCount();
  for (size_t i = 0; i < steps_.size(); ++i) RunStep(i, input, maxU, maxV);
  passesPerRun_ = passes_.PassCount();
  warmNext_ = static_cast<int>(steps_.size());
  return true;
}

bool GpuNetwork::WarmStep(GLuint input, float maxU, float maxV, double budgetMs) {
  if (!ready_) return false;
  return WarmSteps(input, maxU, maxV, budgetMs);
}

bool GpuNetwork::WarmSteps(GLuint input, float maxU, float maxV, double budgetMs) {
  const int count = static_cast<int>(steps_.size());
  const auto start = std::chrono::steady_clock::now();
  while (warmNext_ < count) {
    const size_t i = static_cast<size_t>(warmNext_++);
    const int drawnBefore = passes_.FirstDraws();
    RunStep(i, input, maxU, maxV);
    const bool first = passes_.FirstDraws() != drawnBefore;
    if (first || std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() > budgetMs) {
      break;
    }
  }
  return warmNext_ >= count;
}

}  // namespace qelfx::segment

#pragma once

// A network run on the GPU as fragment passes: the person segmentation network fed by the frame,
// the whole-body networks fed by a tensor their caller fills.
//
// Tensors are RGBA float textures with the channels packed four to a texel: a tensor of h rows,
// w columns and c channels is a texture (ceil(c / 4) * w) x h, slice s (channels 4s..4s+3) in
// columns s * w .. s * w + w - 1, tensor row y in texture row y (the network's top row first). A
// 1 x 1 x c vector (a mean, a squeeze-excite scale) is one row of ceil(c / 4) texels. Channels
// past c are zero. A batch of n such tensors stacks them: batch b in texture rows b * h .. b * h +
// h - 1, the same columns (a texture (ceil(c / 4) * w) x (n * h); n vectors are n rows). Every pass
// draws all the batches of its output at once, each from the same batch of its inputs, with the
// same weights: n crops cost the draws of one.
//
// Ten generic programs (input, convolution, depthwise convolution, mean, bilinear resize,
// transposed convolution with sigmoid, max pool, depth to space, gather, and two 1 x 1
// convolutions of vectors in one), those a network's plan
// uses compiled once and driven by uniforms, the two convolutions in the variants its steps take,
// all but the input's in a batched variant for a network of several batches (GpuPasses); every
// convolution's weights live in one RGBA32F buffer texture, uploaded once, in
// the order the programs read them. The passes are the plan
// derived from the network's graph (segment/net/NetworkPlan.h): activations, squeeze-excite
// multiplies, residual adds and paddings folded into the convolutions around them, reshapes into
// the gathers that join them, a squeeze-excite's two small layers run as one pass. Tensors whose lives in a run do not overlap take turns with one
// texture, as large as the largest of them (segment/net/NetworkPlan.h, ShareTextures); the input and
// the outputs keep their own.

#include <string>
#include <utility>
#include <vector>

#include "engine/gpu/GlObjects.h"
#include "engine/gpu/RenderTarget.h"
#include "engine/gpu/ScreenQuad.h"
#include "engine/gpu/ShaderProgram.h"
#include "segment/net/NetworkPlan.h"
#include "segment/model/TfliteModel.h"

namespace qelfx::segment {

// A tensor in the packed layout above: in a target of its own, or in one it takes turns with
// (`turns`, owned by its network) when it is set, which may be larger: the tensor covers
// TexelWidth() x TexelHeight() texels from its corner, and passes draw and read only those.
// h, w and c are one batch's; n the batches stacked.
struct GpuTensor {
  RenderTarget target;
  const RenderTarget* turns = nullptr;
  int h = 0, w = 0, c = 0;
  int n = 1;
  int Slices() const { return (c + 3) / 4; }
  unsigned TexelWidth() const { return static_cast<unsigned>(Slices() * w); }
  unsigned TexelHeight() const { return static_cast<unsigned>(h * n); }
  // The first texture row of batch b.
  int FirstRow(int b) const { return b * h; }
  const RenderTarget& Target() const { return turns != nullptr ? *turns : target; }
  GLuint Texture() const { return Target().Texture(); }
};

// The bytes of a target's texture (0 when it does not exist).
size_t TargetBytes(const RenderTarget& t);

// Makes (or keeps) `t` for n batches of an h x w x c tensor in `format`.
bool EnsureTensor(GpuTensor& t, int h, int w, int c, GLenum format, int n = 1);

// Explicit zeros before a convolution's input (a folded PAD), or (-1) the operator's own padding.
struct Padded {
  int top = -1, left = -1;
};

// The generic passes and the weight texture they read. Each pass draws into all of its output
// (every batch, in one draw) and gives back the framebuffer, program and texture bindings; the
// viewport is the caller's. A pass's tensors have the same batch count.
class GpuPasses {
 public:
  GpuPasses();
  // The convolution's and the depthwise convolution's programs come in variants
  // (segment/net/GpuShaders.h): the convolution's by whether its kernel is 1 x 1 of stride 1 without
  // padding and whether its input is scaled and has a tensor added, the depthwise one's by its
  // kernel's size (3, 5, or any other read from a uniform).
  static constexpr int kConvVariants = 8;
  static constexpr int kDepthwiseVariants = 3;
  // The variant that runs `op` from an inH x inW input to an outH x outW output: 4 when
  // pointwise, plus 2 when the input is scaled, plus 1 when a tensor is added to it.
  static int ConvVariant(const Op& op, int inH, int inW, int outH, int outW, bool scale, bool add, Padded pad);
  // 1 for a 3 x 3 kernel, 2 for 5 x 5, 0 for any other.
  static int DepthwiseVariant(const Op& op);
  // A pass's program in one of its variants (0 for the passes with a single program), for a batch
  // of one or (batched) for batches of several: a batch of one draws the program that has its
  // batch built in as 0, so that it pays nothing for finding it.
  struct Program {
    Pass pass;
    int variant;
    bool batched = false;
  };
  // How many variants a pass's program has, and the fragment text of each (empty for None).
  static int Variants(Pass pass);
  static std::string ProgramText(Pass pass, int variant, bool batched = false);
  // The programs to compile (all of them unless told); before the first BuildNext.
  void Need(const std::vector<Program>& programs);
  // Compiles the next needed program that is not compiled yet; true when none is left (and the
  // quad is made). False with the reason in *error when one does not build.
  bool BuildNext(bool* done, std::string* error);
  bool Build(std::string* error);
  void Release();

  // Weights are staged on the CPU, then uploaded once. Each returns the first weight row of the
  // operator, for the pass that runs it.
  int StageConv(const Op& op);
  int StageDepthwise(const Op& op);
  int StageTransposeConv(const Op& op);
  bool UploadWeights(std::string* error);
  // The buffer texture of the weights (a samplerBuffer), and its bytes.
  GLuint WeightTexture() const { return weights_.Texture(); }
  size_t WeightBytes() const { return weightTexels_ * 16; }

  // The frame, uv scaled by maxUV, stretched to out's size at texel centres; RGB of each texel
  // (the frame is bottom row first, as GL stores it).
  void Input(GLuint frame, float maxU, float maxV, GpuTensor& out);
  // post(act(conv(src * scale + add) + bias) + residual); scale is a 1 x 1 vector of src's
  // channels (a row per batch), add a tensor of src's shape, residual one of out's shape; each may
  // be null.
  void Conv(const Op& op, int weightRow, const GpuTensor& src, const GpuTensor* scale, const GpuTensor* add,
            const GpuTensor* residual, Activation act, GpuTensor& out, Activation post = Activation::None,
            Padded pad = Padded());
  // post(act(depthwise(src) + bias), plus src itself when addSource (stride 1 only)).
  void Depthwise(const Op& op, int weightRow, const GpuTensor& src, Activation act, bool addSource, GpuTensor& out,
                 Activation post = Activation::None, Padded pad = Padded());
  // The mean over height and width of src (+ add), as a 1 x 1 vector.
  void Mean(const GpuTensor& src, const GpuTensor* add, GpuTensor& out);
  // Bilinear resize to out's size, half-pixel centres, clamped at the edges; plus add (of out's
  // shape) when given.
  void Resize(const GpuTensor& src, GpuTensor& out, const GpuTensor* add = nullptr);
  // The largest value of each of the operator's windows (its kernel, stride and padding).
  void MaxPool(const Op& op, const GpuTensor& src, GpuTensor& out);
  // Each texel of src spread over a block x block square of out.
  void DepthToSpace(int block, const GpuTensor& src, GpuTensor& out);
  // The parts joined along axis 2 (the width) or 3 (the channels) of out, part k extents[k] long
  // along it, each read in its values' order (a reshape); at most kMaxGatherParts.
  void Gather(const std::vector<const GpuTensor*>& parts, int axis, const std::vector<int>& extents, GpuTensor& out);
  // act(second(firstAct(first(src)))): two 1 x 1 convolutions of 1 x 1 vectors in one draw, each
  // staged by StageConv (firstRow, secondRow; the second's output channels are out's); in
  // RGBA32F tensors what two Conv passes give, bit for bit (in RGBA16F the vector between them
  // is no longer rounded to half floats).
  void VectorConvs(const Op& first, int firstRow, Activation firstAct, int secondRow,
                   Activation act, const GpuTensor& src, GpuTensor& out);
  // The 2 x 2 stride 2 transposed convolution to one channel and its sigmoid, into a target of
  // twice src's size, bottom row first (GL's order) within each batch's rows.
  void TransposeSigmoid(int weightRow, const GpuTensor& src, const RenderTarget& out);

  // The programs needed.
  int ProgramCount() const;
  int PassCount() const { return passes_; }
  void ResetPassCount() { passes_ = 0; }
  // The programs drawn for the first time since they were built (a driver may finish a program
  // for the state of its first draw, at that draw).
  int FirstDraws() const { return firstDraws_; }

 private:
  // A program slot per pass and variant, in Pass order, those for a batch of one, then the
  // batched ones.
  static constexpr int kBatchSlots = kPassCount - 2 + kConvVariants + kDepthwiseVariants;
  static constexpr int kProgramCount = 2 * kBatchSlots;
  static int Slot(Pass pass, int variant, bool batched);
  static Program ProgramIn(int slot);
  // The program in `slot`, counted as drawn.
  ShaderProgram& Draws(int slot);
  // The program of a pass's variant for an output of that many batches, counted as drawn.
  ShaderProgram& Draws(Pass pass, int variant, int batches);
  int StageRows(int rows, int columns);
  float* WeightTexel(int row, int column);

  ShaderProgram programs_[kProgramCount];
  bool needed_[kProgramCount];
  bool drawn_[kProgramCount] = {};
  int firstDraws_ = 0;
  int compiled_ = 0;  // the programs considered so far, in slot order
  ScreenQuad quad_;
  FloatBufferTexture weights_;
  size_t weightTexels_ = 0;
  std::vector<std::vector<float>> stagedRows_;  // RGBA texels per row
  std::vector<int> rowOffsets_;                 // the first texel of each row in weights_
  int passes_ = 0;
};

// Where a network's input comes from. Frame: the plan's Input pass reads the frame (the person
// segmentation network). Tensor: the caller's own pass fills InputTensor() (the whole-body
// networks), and the outputs are the plan's output tensors.
enum class Feed { Frame, Tensor };

// The whole network. Build() compiles the programs and uploads the weights once; when it fails
// it says why and is not tried again until Release().
class GpuNetwork {
 public:
  GpuNetwork() = default;
  ~GpuNetwork() { Release(); }
  GpuNetwork(const GpuNetwork&) = delete;
  GpuNetwork& operator=(const GpuNetwork&) = delete;

  // `tensorFormat` GL_RGBA16F or GL_RGBA32F. A frame-fed network must map the frame's 256 x 144
  // picture to a mask of that size made by a transposed convolution and its sigmoid; a tensor-fed
  // one may have any shapes and several outputs, but no such mask pass.
  bool Build(const Network& net, GLenum tensorFormat, std::string* error, Feed feed = Feed::Frame);
  // The same a piece at a time, so that no frame takes the whole cost: the first call plans the
  // passes, each call compiles one program the plan needs, and the last stages and uploads the
  // weights and makes the tensors (Ready() then).
  bool BuildStep(const Network& net, GLenum tensorFormat, std::string* error, Feed feed = Feed::Frame);
  // Runs the passes from where the last call stopped until one draws a program for the first
  // time or `budgetMs` of calls have passed (a driver may finish a program for the state of a
  // draw, at that draw). True once every pass has run since Build: later runs then cost no
  // compile.
  bool WarmStep(GLuint input, float maxU, float maxV, double budgetMs);
  // Tensor-fed networks: the same, reading InputTensor().
  bool WarmStep(double budgetMs);
  void Release();
  bool Ready() const { return ready_; }
  bool Failed() const { return failed_; }
  const std::string& FailReason() const { return failReason_; }

  // Runs the network on the frame in `input` (uv scaled by maxUV is the picture); the result is
  // Output(): 256 x 144, P(person) in red, bottom row first. False when not built.
  bool Run(GLuint input, float maxU, float maxV);
  const RenderTarget& Output() const { return output_; }

  // Tensor-fed networks. The input tensor, made by Build of the network's input shape, for the
  // caller's pass to draw into; Run() runs every pass on what it holds (false when not built).
  // The outputs in Network::outputs order, in the packed layout above, h, w and c as the
  // model's tensor (a 1 x 2254 x 12 tensor is h 1, w 2254, c 12; a 1 x 195 one h 1, w 1, c 195).
  GpuTensor& InputTensor() { return tensors_[static_cast<size_t>(inputTensor_)]; }
  // The batches a tensor-fed network runs at once (1 unless told), before the first BuildStep;
  // kept through Release(). Its input and every tensor after it have that many: the caller fills
  // each batch's rows of InputTensor() (GpuTensor::FirstRow) and reads each batch's outputs from
  // theirs. A run draws as many passes as at batch 1. A frame-fed network runs at batch 1. The
  // caller's pass keeps the input's batch (EnsureTensor with its n).
  void SetBatch(int n) { batch_ = n; }
  int Batch() const { return batch_; }
  // The outputs the caller reads (by Network::outputs index), before the first BuildStep: the
  // passes that reach none of them are left out, and the outputs not named are never written
  // (no texture). All of them unless told; kept through Release().
  void UseOutputs(std::vector<int> outputs) { usedOutputs_ = std::move(outputs); }
  bool Run();
  int OutputCount() const { return static_cast<int>(outputTensors_.size()); }
  const GpuTensor& OutputTensor(int i) const { return tensors_[static_cast<size_t>(outputTensors_[static_cast<size_t>(i)])]; }

  int ProgramCount() const { return passes_.ProgramCount(); }
  int PassesPerRun() const { return passesPerRun_; }
  // The bytes of its textures: weights, tensors and output.
  size_t GpuBytes() const;
  // The textures its tensors are held in (the input's and outputs' included).
  int TensorTextureCount() const;

 private:
  // The plan, and for a frame-fed network the mask's promises on top of it.
  bool Plan(const Network& net, std::string* error);
  // The weights staged in the order the steps use them; the tensors' shapes.
  void Stage();
  // The tensors' targets: the input's and outputs' own, the rest taking turns.
  bool MakeTensors(GLenum tensorFormat, std::string* error);
  // Runs steps_[i].
  void RunStep(size_t i, GLuint input, float maxU, float maxV);
  bool WarmSteps(GLuint input, float maxU, float maxV, double budgetMs);

  GpuPasses passes_;
  Feed feed_ = Feed::Frame;
  bool planned_ = false;
  int warmNext_ = 0;
  std::vector<Op> ops_;
  std::vector<PlanStep> steps_;
  std::vector<int> weightRows_;     // by step: its first weight row
  std::vector<int> firstRows_;      // by step: a VectorConvs step's first convolution's
  std::vector<GpuTensor> tensors_;  // by tensor of the plan
  // The targets the tensors between the input and the outputs take turns with: a tensor's values
  // are needed only from the pass that writes them to the last that reads them, within a run.
  std::vector<RenderTarget> turns_;
  int outputTensor_ = -1;           // frame-fed: the plan's output, drawn into output_ instead
  int inputTensor_ = -1;            // the plan's input
  std::vector<int> outputTensors_;  // tensor-fed: the plan's outputs
  std::vector<int> usedOutputs_;    // tensor-fed: those the caller reads (empty: all)
  int batch_ = 1;
  RenderTarget output_;
  bool ready_ = false, failed_ = false;
  std::string failReason_;
  int passesPerRun_ = 0;
};

}  // namespace qelfx::segment

#pragma once

// The passes a network runs as, derived from the model's own graph (segment/model/TfliteModel.h).
// Every operator starts as a node of its own; compute operators are passes from the start, the
// elementwise ones (activations, products, sums) are not. Named rules fold each elementwise node
// into a pass beside it until every node is a pass of one of GpuPasses' generic programs; an
// operator no rule covers refuses the network, naming its index and kind. A new model is data:
// nothing here knows one network's layout.
//
// The rules, each a function below, tried in this order over all nodes until none applies:
// - FuseActivation: RELU, HARD_SWISH or LOGISTIC into the convolution or depthwise convolution
//   that makes its input (LOGISTIC also into the transposed convolution, whose program ends in
//   the sigmoid).
// - FuseResidualAdd: an ADD into the convolution that makes one of its operands; the other one
//   is added after the activation (the pass's residual).
// - FuseSourceAdd: an ADD of a depthwise convolution's output and that convolution's own input
//   (stride 1), added after the activation.
// - MoveConvolutionBeforeResize: a 1x1 stride 1 convolution that reads a bilinear resize runs
//   before it, at the smaller size (the bilinear weights sum to one: the two commute).
// - FuseInputAdd: an ADD read by a convolution or a mean: the pass reads its two operands and adds
//   them (src + add).
// - FuseInputScale: a MUL by a 1 x 1 x C vector read by a convolution: the vector scales the
//   convolution's input (src * scale + add).
// - FusePadIntoConvolution: a PAD (zeros around height and width) read only by VALID convolutions
//   or depthwise convolutions, as their input: each reads the unpadded tensor with the PAD's rows
//   and columns before as its own explicit padding (what lies past the tensor reads as zero).
// - FoldSameShapeReshape: a RESHAPE to its input's own shape (1 x 1 x 195 to [1, 195]) into the
//   pass that writes its input.
// - FuseReshapeIntoGather: a RESHAPE read only by a CONCATENATION: the concatenation's gather
//   reads the reshape's input in its order directly.
// - FuseResizeAdd: an ADD of a bilinear resize and another tensor, without an activation, into
//   the resize (added after it).
// - FuseVectorConvolutions: a 1 x 1 convolution of a 1 x 1 x C vector read only by another such
//   convolution (a squeeze-excite's two small layers): both run in one pass, whose fragments each
//   compute the whole vector between them (a few hundred multiply-adds) rather than wait for a
//   pass of their own.
// Operators' own fused activations (RELU, RELU6 of a convolution or an ADD) are the node's from
// the start: a convolution's activates its output, an ADD's is taken by the pass the sum is
// folded into as the activation after that sum (`post`); a sum read as a convolution's input or
// added to a resize takes none. RESHAPE and CONCATENATION are gather passes from the start,
// MAX_POOL_2D and DEPTH_TO_SPACE passes of their own.
// A rule folds a tensor away only when no other node reads it and it is not one of the network's
// outputs.

#include <cstddef>
#include <string>
#include <vector>

#include "segment/model/TfliteModel.h"

namespace qelfx::segment {

// The values are the programs' `act` uniform.
enum class Activation { None = 0, Relu = 1, HardSwish = 2, Sigmoid = 3, Relu6 = 4 };

// The generic programs a step runs; None for a node no rule has made a pass yet.
enum class Pass {
  Input,
  Conv,
  Depthwise,
  Mean,
  Resize,
  TransposeSigmoid,
  MaxPool,
  DepthToSpace,
  Gather,
  VectorConvs,
  None
};
constexpr int kPassCount = 10;  // the programs, None left out
// The most tensors a gather pass reads (its program has a sampler for each).
constexpr int kMaxGatherParts = 4;
const char* PassName(Pass pass);

struct PlanTensor {
  int h = 0, w = 0, c = 0;
};

// A node of the graph while the rules run, a pass of the plan once they are done.
//   Conv: post(act(conv(src * scale + add) + bias) + residual)
//   Depthwise: post(act(depthwise(src) + bias) (+ src when addSource))
//     (both read src with padTop rows and padLeft columns of zeros before it when those are set,
//     else with their operator's own padding)
//   Mean: the mean over height and width of src + add
//   Resize: src resized bilinearly to out's size, + add
//   TransposeSigmoid: the sigmoid of the transposed convolution of src
//   MaxPool: the largest value of each of the operator's windows of src
//   DepthToSpace: each texel of src spread over a block of out
//   Gather: the parts src, more... joined along `axis` (2 the width, 3 the channels; `lengths`
//     their extents along it), each part read in its values' order as that part of out (a
//     RESHAPE is one part)
//   VectorConvs: act(conv(firstAct(conv(src) + first's bias)) + bias), both 1 x 1 convolutions of
//     1 x 1 vectors: `first` the operator of the one that reads src, op the one that writes out
// A node that is no pass yet keeps its operator's operands: src (and add for ADD, scale for MUL)
// and its fused activation in act.
struct PlanStep {
  Pass pass = Pass::None;
  OpKind kind = OpKind::Relu;  // of the operator it was made from
  int op = -1;                 // that operator, in Network::ops (its weights and options); -1: the input
  std::vector<int> fused;      // the operators folded into it, in the order they were folded
  int src = -1, scale = -1, add = -1, residual = -1, out = -1;  // tensors (-1: none)
  std::vector<int> more;  // a gather's parts after the first
  Activation act = Activation::None;
  Activation post = Activation::None;  // after the residual or the source is added
  bool addSource = false;
  int first = -1;                            // VectorConvs: the first convolution's operator
  Activation firstAct = Activation::None;    // VectorConvs: its activation
  int padTop = -1, padLeft = -1;       // a folded PAD's zeros before (-1: the operator's padding)
  int axis = 3;                        // Gather
  std::vector<int> lengths;            // Gather: each part's extent along axis
  bool live = true;  // false once folded into another node
};

// The graph the rules rewrite: the network's tensors (same indices) followed by those the rules
// add, the input's node, then a node per operator in the model's order.
struct PlanGraph {
  const Network* net = nullptr;
  std::vector<PlanTensor> tensors;
  std::vector<PlanStep> nodes;
  int output = -1;           // the network's first output tensor
  std::vector<int> outputs;  // all of them, in Network::outputs order

  // The live node that writes `tensor`, or -1.
  int Writer(int tensor) const;
  // The live node that reads `tensor` when it is its only read and the tensor is not one of the
  // network's outputs; -1 otherwise. A node that reads it twice counts twice.
  int SoleReader(int tensor) const;
  // The live nodes that read `tensor`, once each.
  std::vector<int> Readers(int tensor) const;
  bool IsOutput(int tensor) const;
};

PlanGraph GraphOf(const Network& net);

// Each rule looks at node `n` and folds it, or a neighbour into it, when it applies; true when
// the graph changed.
bool FuseActivation(PlanGraph& g, int n);
bool FuseResidualAdd(PlanGraph& g, int n);
bool FuseSourceAdd(PlanGraph& g, int n);
bool MoveConvolutionBeforeResize(PlanGraph& g, int n);
bool FuseInputAdd(PlanGraph& g, int n);
bool FuseInputScale(PlanGraph& g, int n);
bool FusePadIntoConvolution(PlanGraph& g, int n);
bool FoldSameShapeReshape(PlanGraph& g, int n);
bool FuseReshapeIntoGather(PlanGraph& g, int n);
bool FuseResizeAdd(PlanGraph& g, int n);
bool FuseVectorConvolutions(PlanGraph& g, int n);
// All of them, in the order above, until none applies.
void ApplyRules(PlanGraph& g);

struct NetworkPlan {
  std::vector<PlanTensor> tensors;  // those the steps write, numbered in the order they are written
  std::vector<PlanStep> steps;      // each reads only tensors earlier steps wrote
  int input = -1, output = -1;      // tensors: the network's input (the Input step's) and first output
  std::vector<int> outputs;         // tensors: all the network's outputs, in Network::outputs order
};

// The plan of `net`. False with the reason in *error when a node is left that no pass runs or a
// pass is given a shape its program does not run ("operator 12 (MUL): ..."), when the network
// has more than one input, or when it has more than kMaxPlannedOperators operators (the networks
// run here have a few hundred).
constexpr std::size_t kMaxPlannedOperators = 4096;
bool PlanNetwork(const Network& net, NetworkPlan* plan, std::string* error);

// Which texture holds each tensor of a plan (its steps, `sizes` by tensor: the texels it covers
// in the caller's layout) when tensors take turns with textures. A tensor lives from the step
// that writes it to the last step that reads it (only its own step when none does); tensors
// whose lives share no step may hold the same texture, each in the texels it covers from the
// texture's corner, which is as large as the largest of them. Every tensor a step reads is alive
// at that step, as is the one it writes: no pass reads the texture it draws into. A tensor takes
// the free texture that grows least for it (the lowest numbered of those that need not grow),
// or a new one when growing would cost as much; each tensor in `kept` has one of its own for
// good (the input a caller writes before a run, the outputs it reads after). Textures are
// numbered from 0 in the order the steps first write them; a tensor no step writes has none (-1).
struct TextureSize {
  int w = 0, h = 0;
};
std::vector<int> ShareTextures(const std::vector<PlanStep>& steps, const std::vector<TextureSize>& sizes,
                               const std::vector<int>& kept);

// The steps some tensor of `needed` depends on, by step: those that write one of them or a tensor
// such a step reads.
std::vector<bool> StepsNeeded(const std::vector<PlanStep>& steps, const std::vector<int>& needed);

// What keeps `net` from a plan, all of it rather than the first: several inputs, then each node
// that no rule made a pass or that its program does not run, in the model's order, with what it
// would need. Empty for a network PlanNetwork plans.
std::vector<std::string> PlanGaps(const Network& net);

}  // namespace qelfx::segment

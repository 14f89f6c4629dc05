#pragma once

// A network read from a TFLite model file: the compute operators in order with their tensors,
// options and float weights. The weights are stored as 16-bit floats, each expanded by a
// DEQUANTIZE operator of the file; here every convolution holds its float weights directly and
// the DEQUANTIZE operators are gone.
//
// The loader guards the reading: every offset and size is checked, every operator's tensors must
// fit its options (an output of the size its inputs give), and only the operator kinds below are
// read. What passes run a network is decided from its graph afterwards (segment/net/NetworkPlan.h),
// so that a model they cannot run fails there, once, with a message.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qelfx::segment {

enum class OpKind {
  Conv2D,             // weights OHWI [out][kh][kw][in], one bias per output channel
  DepthwiseConv2D,    // weights 1HWC [1][kh][kw][c], one bias per channel, multiplier 1
  TransposeConvBias,  // MediaPipe's Convolution2DTransposeBias: weights OHWI, bias per output
  Relu,
  HardSwish,  // x * relu6(x + 3) / 6
  Logistic,
  Mean,  // the average over height and width, kept as a 1 x 1 map
  Mul,   // elementwise; a 1 x 1 x C operand is broadcast over height and width
  Add,   // elementwise, operands of the same shape
  ResizeBilinear,  // half-pixel centres, no corner alignment, clamped at the edges
  // Read, but no pass runs them yet: the planner refuses them by name.
  Pad,            // zeros around height and width
  MaxPool2D,      // the largest value of each kernel window
  Concatenation,  // along the channels, or along the n of 3-D [1, n, c] tensors
  Reshape,        // the same values in another shape
  DepthToSpace,   // each pixel's channels spread over a block x block square of pixels
};
constexpr int kOpKindCount = 15;
const char* OpKindName(OpKind kind);

// An activation applied by an operator to its own output (Conv2D, DepthwiseConv2D, Add).
enum class FusedActivation { None, Relu, Relu6 };
const char* FusedActivationName(FusedActivation activation);

// TF's padding rules: SAME pads so that the output is ceil(in / stride), VALID does not pad.
enum class Padding { Same, Valid };

// A tensor of the file. Activation tensors have batch 1 and are held as NHWC pictures: `h`, `w`,
// `c` hold their size, a 3-D [1, n, c] being 1 x n x c and a 2-D [1, n] being 1 x 1 x n (the
// same values in the same order); for other tensors they are 0.
struct TensorInfo {
  std::string name;
  std::vector<int> shape;
  int h = 0, w = 0, c = 0;
};

struct Op {
  OpKind kind = OpKind::Relu;
  int index = -1;           // its place in the file's list of operators, DEQUANTIZE included
  std::vector<int> inputs;  // activation tensors: one, two for Mul and Add, two or more for Concatenation
  int output = -1;

  // Conv2D, DepthwiseConv2D, TransposeConvBias; MaxPool2D (its window, without weights).
  std::vector<float> weights;
  std::vector<float> bias;
  std::vector<int> weightShape;          // as stored, 4-D
  int weightTensor = -1, biasTensor = -1;  // the float tensors they were read from
  int kernelH = 0, kernelW = 0;
  int strideH = 1, strideW = 1;
  Padding padding = Padding::Valid;
  FusedActivation activation = FusedActivation::None;  // Conv2D, DepthwiseConv2D, Add
  std::vector<uint8_t> customOptions;  // TransposeConvBias: the raw 12-byte options

  // Mean: the axes reduced (from an int32 constant).
  std::vector<int> axes;
  // ResizeBilinear: the output size (from an int32 constant) and the sampling rule.
  int resizeH = 0, resizeW = 0;
  bool alignCorners = false;
  bool halfPixelCenters = false;
  // Pad: rows before and after, columns before and after.
  std::vector<int> pads;
  // Concatenation: the axis of the held picture joined along, 2 (width) or 3 (channels).
  int axis = 3;
  // DepthToSpace: the side of the square each pixel becomes.
  int blockSize = 0;
};

struct Network {
  std::vector<TensorInfo> tensors;
  std::vector<Op> ops;  // the compute operators in the order they run
  std::vector<int> inputs;   // the network's inputs and outputs in the file's order
  std::vector<int> outputs;
  int input = -1;   // the first of each (the person segmentation network has one of each)
  int output = -1;

  // Weights and biases of all operators.
  std::size_t ParameterCount() const;
  int CountOf(OpKind kind) const;
};

// The person segmentation network's picture size: 1 x 144 x 256 x 3 in (RGB in [0, 1]),
// 1 x 144 x 256 x 1 out (the probability of a person).
constexpr int kInputWidth = 256, kInputHeight = 144;

// Reads the model in `data` and checks it. False with a message in `error` when the buffer is
// not a readable TFLite model of the operators above (what is wrong with it: the caller says
// which model it is); `out` is left empty then. Networks of
// several inputs and outputs load; that the person segmentation's passes take one of each is
// for its planner to check.
bool LoadNetwork(const uint8_t* data, std::size_t size, Network* out, std::string* error);

// The IEEE half-precision number `bits` as a float (subnormals, infinities and NaN included).
float HalfToFloat(uint16_t bits);

}  // namespace qelfx::segment

#include "segment/model/TfliteModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "segment/model/FlatBufferReader.h"
#include "segment/model/Sparsity.h"

namespace qelfx::segment {

namespace {

// Field ids of the tables of the TFLite schema that the loader reads: the order in which each
// table declares its fields, a union taking two (its type, then its value).
namespace model_field {
constexpr int kVersion = 0, kOperatorCodes = 1, kSubgraphs = 2, kBuffers = 4;
}
namespace subgraph_field {
constexpr int kTensors = 0, kInputs = 1, kOutputs = 2, kOperators = 3;
}
namespace tensor_field {
constexpr int kShape = 0, kType = 1, kBuffer = 2, kName = 3, kSparsity = 6;
}
namespace buffer_field {
constexpr int kData = 0, kOffset = 1;
}
namespace opcode_field {
constexpr int kDeprecatedBuiltinCode = 0, kCustomCode = 1, kBuiltinCode = 3;
}
namespace operator_field {
constexpr int kOpcodeIndex = 0, kInputs = 1, kOutputs = 2, kOptionsType = 3, kOptions = 4, kCustomOptions = 5,
              kLargeCustomOptionsOffset = 9;
}
namespace conv_field {  // Conv2DOptions
constexpr int kPadding = 0, kStrideW = 1, kStrideH = 2, kActivation = 3, kDilationW = 4, kDilationH = 5;
}
namespace depthwise_field {  // DepthwiseConv2DOptions
constexpr int kPadding = 0, kStrideW = 1, kStrideH = 2, kMultiplier = 3, kActivation = 4, kDilationW = 5,
              kDilationH = 6;
}
namespace activation_field {  // AddOptions, MulOptions
constexpr int kActivation = 0;
}
namespace reducer_field {  // ReducerOptions
constexpr int kKeepDims = 0;
}
namespace pool_field {  // Pool2DOptions
constexpr int kPadding = 0, kStrideW = 1, kStrideH = 2, kFilterW = 3, kFilterH = 4, kActivation = 5;
}
namespace concat_field {  // ConcatenationOptions
constexpr int kAxis = 0, kActivation = 1;
}
namespace depth_to_space_field {  // DepthToSpaceOptions
constexpr int kBlockSize = 0;
}
namespace resize_field {  // ResizeBilinearOptions (ids 0 and 1 are retired fields)
constexpr int kAlignCorners = 2, kHalfPixelCenters = 3;
}

// Values of the schema's enums.
constexpr int kFloat32 = 0, kFloat16 = 1, kInt32 = 2;  // TensorType
enum Builtin {
  kAdd = 0,
  kConcatenation = 2,
  kConv2D = 3,
  kDepthwiseConv2D = 4,
  kDepthToSpace = 5,
  kDequantize = 6,
  kLogistic = 14,
  kMaxPool2D = 17,
  kMul = 18,
  kRelu = 19,
  kReshape = 22,
  kResizeBilinear = 23,
  kCustom = 32,
  kPad = 34,
  kMean = 40,
  kHardSwish = 117,
  kDensify = 124,
};
constexpr int kConv2DOptions = 1, kDepthwiseConv2DOptions = 2, kPool2DOptions = 5, kConcatenationOptions = 10,
              kAddOptions = 11, kResizeBilinearOptions = 15, kMulOptions = 21,
              kReducerOptions = 27, kDepthToSpaceOptions = 94;  // BuiltinOptions
constexpr int kPaddingSame = 0, kPaddingValid = 1;             // Padding
constexpr int kActivationNone = 0, kActivationRelu = 1, kActivationRelu6 = 3;  // ActivationFunctionType
const char* const kTransposeConvBias = "Convolution2DTransposeBias";
// The custom operator's options: TfLiteTransposeConvParams {int32 padding, stride_w, stride_h},
// with TfLitePadding's values (1 same, 2 valid).
constexpr std::size_t kTransposeOptionsBytes = 12;
constexpr int kTfLitePaddingSame = 1, kTfLitePaddingValid = 2;

// The file identifier of TFLite models and the schema version the loader reads.
const char* const kIdentifier = "TFL3";
constexpr uint32_t kSchemaVersion = 3;

// No tensor of a network the passes can run comes near these sizes.
constexpr int kMaxDimension = 1 << 16;
constexpr int kMaxPictureSide = 4096;
constexpr std::size_t kMaxEnds = 16;  // inputs or outputs of a network

struct RawTensor {
  std::vector<int> shape;
  int type = -1;
  std::string name;
  const uint8_t* data = nullptr;  // constant contents, null for activations
  std::size_t bytes = 0;
  bool sparse = false;         // `data` is `dense`, expanded from the file's sparse storage
  std::vector<uint8_t> dense;  // its float16 values little-endian (the heap block survives moves)
};

struct RawOperator {
  int builtin = -1;
  std::string custom;
  std::vector<int> inputs, outputs;
  int optionsType = 0;
  FlatBufferReader::Table options;
  std::vector<uint8_t> customOptions;
};

const char* BuiltinName(int code) {
  switch (code) {
    case kAdd: return "ADD";
    case kConv2D: return "CONV_2D";
    case kDepthwiseConv2D: return "DEPTHWISE_CONV_2D";
    case kDequantize: return "DEQUANTIZE";
    case kDensify: return "DENSIFY";
    case kDepthToSpace: return "DEPTH_TO_SPACE";
    case kLogistic: return "LOGISTIC";
    case kMul: return "MUL";
    case kRelu: return "RELU";
    case kResizeBilinear: return "RESIZE_BILINEAR";
    case kConcatenation: return "CONCATENATION";
    case kMaxPool2D: return "MAX_POOL_2D";
    case kReshape: return "RESHAPE";
    case kPad: return "PAD";
    case kCustom: return "CUSTOM";
    case kMean: return "MEAN";
    case kHardSwish: return "HARD_SWISH";
    default: return "an unsupported operator";
  }
}

std::string ShapeText(const std::vector<int>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? "," : "") + std::to_string(shape[i]);
  return s + "]";
}

int TypeBytes(int type) {
  switch (type) {
    case kFloat32: return 4;
    case kFloat16: return 2;
    case kInt32: return 4;
    default: return 0;
  }
}

// Elements of a shape whose every dimension is in [1, kMaxDimension]; 0 otherwise.
uint64_t Elements(const std::vector<int>& shape) {
  uint64_t n = 1;
  for (int d : shape) {
    if (d < 1 || d > kMaxDimension) return 0;
    n *= static_cast<uint64_t>(d);
    if (n > (uint64_t{1} << 32)) return 0;
  }
  return n;
}

uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The picture an activation tensor of batch 1 is held as (TensorInfo): false for other tensors.
bool PictureOf(const RawTensor& t, int* h, int* w, int* c) {
  if (t.type != kFloat32 || t.data != nullptr || t.shape.size() < 2 || t.shape.size() > 4 || t.shape[0] != 1 ||
      Elements(t.shape) == 0) {
    return false;
  }
  const std::size_t rank = t.shape.size();
  *h = rank == 4 ? t.shape[1] : 1;
  *w = rank == 4 ? t.shape[2] : rank == 3 ? t.shape[1] : 1;
  *c = t.shape[rank - 1];
  return *h <= kMaxPictureSide && *w <= kMaxPictureSide;
}

// SAME: ceil(in / stride); VALID: ceil((in - kernel + 1) / stride), nothing when the kernel is larger.
int ConvOutputSize(int in, int kernel, int stride, Padding padding) {
  if (padding == Padding::Same) return (in + stride - 1) / stride;
  return in >= kernel ? (in - kernel) / stride + 1 : 0;
}

// The kind of a compute operator, or -1 for one the passes do not run.
int KindOf(const RawOperator& op) {
  switch (op.builtin) {
    case kConv2D: return static_cast<int>(OpKind::Conv2D);
    case kDepthwiseConv2D: return static_cast<int>(OpKind::DepthwiseConv2D);
    case kRelu: return static_cast<int>(OpKind::Relu);
    case kHardSwish: return static_cast<int>(OpKind::HardSwish);
    case kLogistic: return static_cast<int>(OpKind::Logistic);
    case kMean: return static_cast<int>(OpKind::Mean);
    case kMul: return static_cast<int>(OpKind::Mul);
    case kAdd: return static_cast<int>(OpKind::Add);
    case kResizeBilinear: return static_cast<int>(OpKind::ResizeBilinear);
    case kPad: return static_cast<int>(OpKind::Pad);
    case kMaxPool2D: return static_cast<int>(OpKind::MaxPool2D);
    case kConcatenation: return static_cast<int>(OpKind::Concatenation);
    case kReshape: return static_cast<int>(OpKind::Reshape);
    case kDepthToSpace: return static_cast<int>(OpKind::DepthToSpace);
    case kCustom: return op.custom == kTransposeConvBias ? static_cast<int>(OpKind::TransposeConvBias) : -1;
    default: return -1;
  }
}

// Builds the Network from the file's tables, checking each operator; the first fault ends it.
class Builder {
 public:
  Builder(FlatBufferReader& optionReader, std::vector<RawTensor> rawTensors, Network* network)
      : reader(&optionReader), raw(std::move(rawTensors)), net(network) {}

  bool Fail(const std::string& message) {
    if (error.empty()) error = message;
    return false;
  }
  const std::string& Error() const { return error; }

  bool Run(const std::vector<RawOperator>& operators, const std::vector<int>& inputs, const std::vector<int>& outputs);

 private:
  bool TensorIndex(int index) const { return index >= 0 && static_cast<std::size_t>(index) < raw.size(); }
  bool Densify(const RawOperator& op);
  bool Dequantize(const RawOperator& op);
  bool Compute(const RawOperator& op);
  // The activation tensor `index` (2-D to 4-D, batch 1, float, not a constant) with its size;
  // false (and a fault) otherwise.
  bool Activation(int index, const char* role);
  // A float constant: a FLOAT32 tensor with data, or the output of a DEQUANTIZE operator.
  const std::vector<float>* FloatConstant(int index);
  bool IntConstant(int index, std::vector<int>* values);
  bool Weights(int weightIndex, int biasIndex, Op& op);
  bool ActivationNone(const FlatBufferReader::Table& options, int field);
  bool Fused(const FlatBufferReader::Table& options, int field, Op& op);
  bool ExpectShape(int tensor, int h, int w, int c);

  void Enter(std::size_t k, const RawOperator& op) {
    current = static_cast<int>(k);
    currentName = op.builtin == kCustom ? "CUSTOM " + op.custom : BuiltinName(op.builtin);
  }
  std::string Where() const {
    return current < 0 ? currentName : "operator " + std::to_string(current) + " (" + currentName + ")";
  }

  FlatBufferReader* reader;  // reads the operators' option tables
  std::vector<RawTensor> raw;
  Network* net;
  std::map<int, std::vector<float>> floatConstants;
  std::vector<bool> expanded;  // the float16 tensors a DEQUANTIZE has expanded
  std::vector<bool> produced;
  std::string error;
  int current = 0;
  std::string currentName;
};

bool Builder::Activation(int index, const char* role) {
  if (!TensorIndex(index)) return Fail(Where() + ": its " + role + " is not a tensor of the model");
  const RawTensor& t = raw[index];
  int h, w, c;
  if (!PictureOf(t, &h, &w, &c)) {
    return Fail(Where() + ": its " + role + " \"" + t.name + "\" " + ShapeText(t.shape) +
                " is not a float picture of batch 1");
  }
  return true;
}

const std::vector<float>* Builder::FloatConstant(int index) {
  if (!TensorIndex(index)) return nullptr;
  auto found = floatConstants.find(index);
  if (found != floatConstants.end()) return &found->second;
  const RawTensor& t = raw[index];
  if (t.type != kFloat32 || t.data == nullptr) return nullptr;
  std::vector<float> values(t.bytes / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const uint32_t bits = LoadU32(t.data + 4 * i);
    std::memcpy(&values[i], &bits, 4);
  }
  return &floatConstants.emplace(index, std::move(values)).first->second;
}

bool Builder::IntConstant(int index, std::vector<int>* values) {
  if (!TensorIndex(index) || raw[index].type != kInt32 || raw[index].data == nullptr) {
    return Fail(Where() + ": its second input is not an int32 constant");
  }
  const RawTensor& t = raw[index];
  values->resize(t.bytes / 4);
  for (std::size_t i = 0; i < values->size(); ++i) (*values)[i] = static_cast<int32_t>(LoadU32(t.data + 4 * i));
  return true;
}

bool Builder::Weights(int weightIndex, int biasIndex, Op& op) {
  const std::vector<float>* w = FloatConstant(weightIndex);
  const std::vector<float>* b = FloatConstant(biasIndex);
  if (w == nullptr || b == nullptr) return Fail(Where() + ": its weights or bias are not float constants");
  if (raw[weightIndex].shape.size() != 4 || raw[biasIndex].shape.size() != 1) {
    return Fail(Where() + ": weights " + ShapeText(raw[weightIndex].shape) + " and bias " +
                ShapeText(raw[biasIndex].shape) + " are not 4-D and 1-D");
  }
  for (const std::vector<float>* values : {w, b}) {
    for (float v : *values) {
      if (!std::isfinite(v)) return Fail(Where() + ": its weights are not all finite");
    }
  }
  op.weights = *w;
  op.bias = *b;
  op.weightShape = raw[weightIndex].shape;
  op.weightTensor = weightIndex;
  op.biasTensor = biasIndex;
  op.kernelH = op.weightShape[1];
  op.kernelW = op.weightShape[2];
  return true;
}

bool Builder::ActivationNone(const FlatBufferReader::Table& options, int field) {
  if (reader->U8(options, field, kActivationNone) != kActivationNone) {
    return Fail(Where() + ": a fused activation, which the passes do not run");
  }
  return true;
}

bool Builder::Fused(const FlatBufferReader::Table& options, int field, Op& op) {
  const int code = static_cast<int8_t>(reader->U8(options, field, kActivationNone));
  switch (code) {
    case kActivationNone: op.activation = FusedActivation::None; return true;
    case kActivationRelu: op.activation = FusedActivation::Relu; return true;
    case kActivationRelu6: op.activation = FusedActivation::Relu6; return true;
    default: return Fail(Where() + ": the fused activation " + std::to_string(code) + ", which the loader does not read");
  }
}

bool Builder::ExpectShape(int tensor, int h, int w, int c) {
  const TensorInfo& t = net->tensors[tensor];
  if (t.h != h || t.w != w || t.c != c) {
    return Fail(Where() + ": output \"" + t.name + "\" is " + std::to_string(t.h) + "x" + std::to_string(t.w) + "x" +
                std::to_string(t.c) + ", not the " + std::to_string(h) + "x" + std::to_string(w) + "x" +
                std::to_string(c) + " its inputs give");
  }
  return true;
}

// The sparse constant was expanded when the file was read: its output is that dense tensor.
bool Builder::Densify(const RawOperator& op) {
  if (op.inputs.size() != 1 || op.outputs.size() != 1 || !TensorIndex(op.inputs[0]) || !TensorIndex(op.outputs[0])) {
    return Fail(Where() + ": not one input and one output");
  }
  const RawTensor& in = raw[op.inputs[0]];
  RawTensor& out = raw[op.outputs[0]];
  if (!in.sparse || out.data != nullptr || out.type != in.type || out.shape != in.shape) {
    return Fail(Where() + ": not a sparse constant made dense in its own type and shape");
  }
  out.data = in.data;
  out.bytes = in.bytes;
  return true;
}

bool Builder::Dequantize(const RawOperator& op) {
  if (op.inputs.size() != 1 || op.outputs.size() != 1 || !TensorIndex(op.inputs[0]) || !TensorIndex(op.outputs[0])) {
    return Fail(Where() + ": not one input and one output");
  }
  const RawTensor& in = raw[op.inputs[0]];
  const RawTensor& out = raw[op.outputs[0]];
  if (in.type != kFloat16 || in.data == nullptr || out.type != kFloat32 || in.shape != out.shape) {
    return Fail(Where() + ": not a float16 constant expanded to float");
  }
  // Once each: the floats made stay within twice the file's size.
  if (expanded[op.inputs[0]]) return Fail(Where() + ": expands a constant a second time");
  expanded[op.inputs[0]] = true;
  std::vector<float> values(in.bytes / 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = HalfToFloat(static_cast<uint16_t>(in.data[2 * i] | (in.data[2 * i + 1] << 8)));
  }
  if (!floatConstants.emplace(op.outputs[0], std::move(values)).second) {
    return Fail(Where() + ": its output is written twice");
  }
  return true;
}

bool Builder::Compute(const RawOperator& rawOp) {
  Op op;
  op.index = current;
  const std::vector<int>& in = rawOp.inputs;
  if (rawOp.outputs.size() != 1) return Fail(Where() + ": not one output");
  op.output = rawOp.outputs[0];
  if (!Activation(op.output, "output")) return false;
  if (produced[op.output]) return Fail(Where() + ": its output is written twice");

  auto expectInputs = [&](std::size_t n, int optionsType) {
    if (in.size() != n) return Fail(Where() + ": " + std::to_string(in.size()) + " inputs, not " + std::to_string(n));
    if (optionsType >= 0 && (rawOp.optionsType != optionsType || !rawOp.options.present)) {
      return Fail(Where() + ": its options are missing");
    }
    return true;
  };

  switch (rawOp.builtin) {
    case kConv2D:
    case kDepthwiseConv2D: {
      const bool depthwise = rawOp.builtin == kDepthwiseConv2D;
      op.kind = depthwise ? OpKind::DepthwiseConv2D : OpKind::Conv2D;
      if (!expectInputs(3, depthwise ? kDepthwiseConv2DOptions : kConv2DOptions) || !Weights(in[1], in[2], op)) {
        return false;
      }
      const FlatBufferReader::Table& o = rawOp.options;
      const int padding = reader->U8(o, depthwise ? depthwise_field::kPadding : conv_field::kPadding);
      op.strideW = reader->I32(o, depthwise ? depthwise_field::kStrideW : conv_field::kStrideW);
      op.strideH = reader->I32(o, depthwise ? depthwise_field::kStrideH : conv_field::kStrideH);
      const int dilationW = reader->I32(o, depthwise ? depthwise_field::kDilationW : conv_field::kDilationW, 1);
      const int dilationH = reader->I32(o, depthwise ? depthwise_field::kDilationH : conv_field::kDilationH, 1);
      if (padding != kPaddingSame && padding != kPaddingValid) return Fail(Where() + ": an unknown padding");
      op.padding = padding == kPaddingSame ? Padding::Same : Padding::Valid;
      if (op.strideW < 1 || op.strideH < 1 || op.strideW > 8 || op.strideH > 8 || dilationW != 1 || dilationH != 1) {
        return Fail(Where() + ": strides or dilations the passes do not run");
      }
      if (!Fused(o, depthwise ? depthwise_field::kActivation : conv_field::kActivation, op)) return false;
      op.inputs = {in[0]};
      break;
    }
    case kCustom: {
      if (rawOp.custom != kTransposeConvBias) return Fail(Where() + ": the custom operator \"" + rawOp.custom + "\"");
      op.kind = OpKind::TransposeConvBias;
      if (!expectInputs(3, -1) || !Weights(in[1], in[2], op)) return false;
      if (rawOp.customOptions.size() != kTransposeOptionsBytes) {
        return Fail(Where() + ": its options are " + std::to_string(rawOp.customOptions.size()) + " bytes, not 12");
      }
      op.customOptions = rawOp.customOptions;
      const int padding = static_cast<int32_t>(LoadU32(op.customOptions.data()));
      op.strideW = static_cast<int32_t>(LoadU32(op.customOptions.data() + 4));
      op.strideH = static_cast<int32_t>(LoadU32(op.customOptions.data() + 8));
      if (padding != kTfLitePaddingSame && padding != kTfLitePaddingValid) return Fail(Where() + ": an unknown padding");
      op.padding = padding == kTfLitePaddingSame ? Padding::Same : Padding::Valid;
      if (op.strideW < 1 || op.strideH < 1 || op.strideW > 8 || op.strideH > 8) {
        return Fail(Where() + ": strides the passes do not run");
      }
      op.inputs = {in[0]};
      break;
    }
    case kRelu:
    case kHardSwish:
    case kLogistic:
      op.kind = rawOp.builtin == kRelu ? OpKind::Relu : rawOp.builtin == kHardSwish ? OpKind::HardSwish : OpKind::Logistic;
      if (!expectInputs(1, -1)) return false;
      op.inputs = {in[0]};
      break;
    case kMean:
      op.kind = OpKind::Mean;
      if (!expectInputs(2, kReducerOptions) || !IntConstant(in[1], &op.axes)) return false;
      if (reader->U8(rawOp.options, reducer_field::kKeepDims) == 0) return Fail(Where() + ": does not keep dimensions");
      op.inputs = {in[0]};
      break;
    case kMul:
    case kAdd:
      op.kind = rawOp.builtin == kMul ? OpKind::Mul : OpKind::Add;
      if (!expectInputs(2, rawOp.builtin == kMul ? kMulOptions : kAddOptions)) return false;
      if (rawOp.builtin == kMul ? !ActivationNone(rawOp.options, activation_field::kActivation)
                                : !Fused(rawOp.options, activation_field::kActivation, op)) {
        return false;
      }
      op.inputs = {in[0], in[1]};
      break;
    case kResizeBilinear: {
      op.kind = OpKind::ResizeBilinear;
      std::vector<int> size;
      if (!expectInputs(2, kResizeBilinearOptions) || !IntConstant(in[1], &size)) return false;
      if (size.size() != 2) return Fail(Where() + ": its size is not two numbers");
      op.resizeH = size[0];
      op.resizeW = size[1];
      op.alignCorners = reader->U8(rawOp.options, resize_field::kAlignCorners) != 0;
      op.halfPixelCenters = reader->U8(rawOp.options, resize_field::kHalfPixelCenters) != 0;
      if (op.alignCorners || !op.halfPixelCenters) return Fail(Where() + ": a sampling rule other than half-pixel centres");
      op.inputs = {in[0]};
      break;
    }
    case kPad: {
      op.kind = OpKind::Pad;
      std::vector<int> pads;  // [before, after] of each NHWC dimension
      if (!expectInputs(2, -1) || !IntConstant(in[1], &pads)) return false;
      if (pads.size() != 8 || pads[0] != 0 || pads[1] != 0 || pads[6] != 0 || pads[7] != 0) {
        return Fail(Where() + ": pads other than height and width");
      }
      for (int p : pads) {
        if (p < 0 || p > kMaxPictureSide) return Fail(Where() + ": a pad of " + std::to_string(p));
      }
      op.pads = {pads[2], pads[3], pads[4], pads[5]};
      op.inputs = {in[0]};
      break;
    }
    case kMaxPool2D: {
      op.kind = OpKind::MaxPool2D;
      if (!expectInputs(1, kPool2DOptions)) return false;
      const FlatBufferReader::Table& o = rawOp.options;
      const int padding = reader->U8(o, pool_field::kPadding);
      if (padding != kPaddingSame && padding != kPaddingValid) return Fail(Where() + ": an unknown padding");
      op.padding = padding == kPaddingSame ? Padding::Same : Padding::Valid;
      op.strideW = reader->I32(o, pool_field::kStrideW);
      op.strideH = reader->I32(o, pool_field::kStrideH);
      op.kernelW = reader->I32(o, pool_field::kFilterW);
      op.kernelH = reader->I32(o, pool_field::kFilterH);
      if (op.strideW < 1 || op.strideH < 1 || op.strideW > 8 || op.strideH > 8 || op.kernelW < 1 || op.kernelH < 1 ||
          op.kernelW > 8 || op.kernelH > 8) {
        return Fail(Where() + ": a window or strides outside 1 to 8");
      }
      if (!ActivationNone(o, pool_field::kActivation)) return false;
      op.inputs = {in[0]};
      break;
    }
    case kConcatenation: {
      op.kind = OpKind::Concatenation;
      if (in.size() < 2 || in.size() > 16) {
        return Fail(Where() + ": " + std::to_string(in.size()) + " inputs, not 2 to 16");
      }
      if (!expectInputs(in.size(), kConcatenationOptions)) return false;
      // Along the last axis, the channels of the held picture, or along the n of a 3-D [1, n, c].
      const int axis = reader->I32(rawOp.options, concat_field::kAxis);
      const int rank = TensorIndex(op.output) ? static_cast<int>(raw[op.output].shape.size()) : 0;
      if (axis == -1 || axis == rank - 1) {
        op.axis = 3;
      } else if (rank == 3 && axis == 1) {
        op.axis = 2;
      } else {
        return Fail(Where() + ": along axis " + std::to_string(axis) + " of " + std::to_string(rank) +
                    ", neither the last nor the n of [1, n, c]");
      }
      if (!ActivationNone(rawOp.options, concat_field::kActivation)) return false;
      op.inputs = in;
      break;
    }
    case kReshape:
      op.kind = OpKind::Reshape;
      // The new shape is the output's; a second input or the options only repeat it.
      if (in.empty() || in.size() > 2) return Fail(Where() + ": " + std::to_string(in.size()) + " inputs, not 1 or 2");
      op.inputs = {in[0]};
      break;
    case kDepthToSpace:
      op.kind = OpKind::DepthToSpace;
      if (!expectInputs(1, kDepthToSpaceOptions)) return false;
      op.blockSize = reader->I32(rawOp.options, depth_to_space_field::kBlockSize);
      if (op.blockSize < 2 || op.blockSize > 8) return Fail(Where() + ": a block size outside 2 to 8");
      op.inputs = {in[0]};
      break;
    default:
      return Fail(Where() + ": the passes do not run it");
  }

  for (int input : op.inputs) {
    if (!Activation(input, "input")) return false;
    if (!produced[input]) return Fail(Where() + ": reads a tensor no earlier operator writes");
  }

  // The output's size follows from the inputs and options.
  const TensorInfo& x = net->tensors[op.inputs[0]];
  switch (op.kind) {
    case OpKind::Conv2D:
    case OpKind::DepthwiseConv2D: {
      const std::vector<int>& ws = op.weightShape;
      const bool depthwise = op.kind == OpKind::DepthwiseConv2D;
      const int outC = depthwise ? ws[3] : ws[0];
      if ((depthwise ? ws[0] != 1 || ws[3] != x.c : ws[3] != x.c) || static_cast<int>(op.bias.size()) != outC) {
        return Fail(Where() + ": weights " + ShapeText(ws) + " do not fit its input's " + std::to_string(x.c) +
                    " channels");
      }
      if (depthwise && reader->I32(rawOp.options, depthwise_field::kMultiplier, 1) != 1) {
        return Fail(Where() + ": a depth multiplier other than 1");
      }
      if (!ExpectShape(op.output, ConvOutputSize(x.h, op.kernelH, op.strideH, op.padding),
                       ConvOutputSize(x.w, op.kernelW, op.strideW, op.padding), outC)) {
        return false;
      }
      break;
    }
    case OpKind::TransposeConvBias: {
      const std::vector<int>& ws = op.weightShape;
      if (ws[3] != x.c || static_cast<int>(op.bias.size()) != ws[0]) {
        return Fail(Where() + ": weights " + ShapeText(ws) + " do not fit its input's " + std::to_string(x.c) +
                    " channels");
      }
      // SAME would pad by max(0, k - (in - 1) % s - 1) in all; the passes run only the form
      // without padding, where every input pixel covers its own k x k block of the output.
      if (op.padding == Padding::Same &&
          (op.kernelH - (x.h - 1) % op.strideH - 1 > 0 || op.kernelW - (x.w - 1) % op.strideW - 1 > 0)) {
        return Fail(Where() + ": a padded transposed convolution, which the passes do not run");
      }
      if (!ExpectShape(op.output, op.strideH * (x.h - 1) + op.kernelH, op.strideW * (x.w - 1) + op.kernelW, ws[0])) {
        return false;
      }
      break;
    }
    case OpKind::Relu:
    case OpKind::HardSwish:
    case OpKind::Logistic:
      if (!ExpectShape(op.output, x.h, x.w, x.c)) return false;
      break;
    case OpKind::Mean:
      if (op.axes.size() != 2 || !((op.axes[0] == 1 && op.axes[1] == 2) || (op.axes[0] == 2 && op.axes[1] == 1))) {
        return Fail(Where() + ": averages over other axes than height and width");
      }
      if (!ExpectShape(op.output, 1, 1, x.c)) return false;
      break;
    case OpKind::Mul:
    case OpKind::Add: {
      const TensorInfo& y = net->tensors[op.inputs[1]];
      const bool same = x.h == y.h && x.w == y.w && x.c == y.c;
      const bool broadcast = x.c == y.c && ((y.h == 1 && y.w == 1) || (x.h == 1 && x.w == 1));
      if (!same && !(op.kind == OpKind::Mul && broadcast)) {
        return Fail(Where() + ": operands of sizes the passes do not combine");
      }
      if (!ExpectShape(op.output, std::max(x.h, y.h), std::max(x.w, y.w), x.c)) return false;
      break;
    }
    case OpKind::Pad:
      if (!ExpectShape(op.output, x.h + op.pads[0] + op.pads[1], x.w + op.pads[2] + op.pads[3], x.c)) return false;
      break;
    case OpKind::MaxPool2D:
      if (!ExpectShape(op.output, ConvOutputSize(x.h, op.kernelH, op.strideH, op.padding),
                       ConvOutputSize(x.w, op.kernelW, op.strideW, op.padding), x.c)) {
        return false;
      }
      break;
    case OpKind::Concatenation: {
      int along = 0;
      for (int input : op.inputs) {
        const TensorInfo& t = net->tensors[input];
        if (raw[input].shape.size() != raw[op.output].shape.size()) return Fail(Where() + ": inputs of another rank");
        if (op.axis == 3 ? t.h != x.h || t.w != x.w : t.h != x.h || t.c != x.c) {
          return Fail(Where() + ": inputs that differ off the axis joined");
        }
        along += op.axis == 3 ? t.c : t.w;
      }
      if (!ExpectShape(op.output, x.h, op.axis == 3 ? x.w : along, op.axis == 3 ? along : x.c)) return false;
      break;
    }
    case OpKind::DepthToSpace: {
      const int b = op.blockSize;
      if (x.c % (b * b) != 0) {
        return Fail(Where() + ": " + std::to_string(x.c) + " channels are no multiple of " + std::to_string(b * b));
      }
      if (!ExpectShape(op.output, x.h * b, x.w * b, x.c / (b * b))) return false;
      break;
    }
    case OpKind::Reshape: {
      const TensorInfo& y = net->tensors[op.output];
      if (static_cast<int64_t>(x.h) * x.w * x.c != static_cast<int64_t>(y.h) * y.w * y.c) {
        return Fail(Where() + ": " + ShapeText(raw[op.inputs[0]].shape) + " does not hold as many values as " +
                    ShapeText(raw[op.output].shape));
      }
      break;
    }
    case OpKind::ResizeBilinear:
      // The passes double the size; the sampling rule below is the general one.
      if (op.resizeH != 2 * x.h || op.resizeW != 2 * x.w) return Fail(Where() + ": not an exact doubling");
      if (!ExpectShape(op.output, op.resizeH, op.resizeW, x.c)) return false;
      break;
  }

  produced[op.output] = true;
  net->ops.push_back(std::move(op));
  return true;
}

bool Builder::Run(const std::vector<RawOperator>& operators, const std::vector<int>& inputs,
                  const std::vector<int>& outputs) {
  net->tensors.clear();
  for (const RawTensor& t : raw) {
    TensorInfo info;
    info.name = t.name;
    info.shape = t.shape;
    int h, w, c;
    if (PictureOf(t, &h, &w, &c)) {
      info.h = h;
      info.w = w;
      info.c = c;
    }
    net->tensors.push_back(std::move(info));
  }
  produced.assign(raw.size(), false);
  expanded.assign(raw.size(), false);

  if (inputs.empty() || outputs.empty() || inputs.size() > kMaxEnds || outputs.size() > kMaxEnds) {
    return Fail("the network has " + std::to_string(inputs.size()) + " inputs and " + std::to_string(outputs.size()) +
                " outputs, not 1 to " + std::to_string(kMaxEnds) + " of each");
  }
  current = -1;
  currentName = "the network";
  for (int index : inputs) {
    if (!Activation(index, "input")) return false;
    if (produced[index]) return Fail(Where() + ": an input named twice");
    produced[index] = true;
  }
  for (int index : outputs) {
    if (!Activation(index, "output")) return false;
  }
  net->inputs = inputs;
  net->outputs = outputs;
  net->input = inputs[0];
  net->output = outputs[0];

  // Every operator of a kind the loader reads before anything is expanded: a file of other
  // operators stops here.
  for (std::size_t k = 0; k < operators.size(); ++k) {
    Enter(k, operators[k]);
    if (operators[k].builtin != kDequantize && operators[k].builtin != kDensify && KindOf(operators[k]) < 0) {
      return Fail(Where() + (operators[k].builtin == kCustom ? ": a custom operator the loader does not read"
                                                             : ": an operator the loader does not read"));
    }
  }

  // The weights first: each DENSIFY hands on a constant expanded when the file was read, then
  // each DEQUANTIZE expands a constant, whatever their place in the order.
  for (std::size_t k = 0; k < operators.size(); ++k) {
    Enter(k, operators[k]);
    if (operators[k].builtin == kDensify && !Densify(operators[k])) return false;
  }
  for (std::size_t k = 0; k < operators.size(); ++k) {
    Enter(k, operators[k]);
    if (operators[k].builtin == kDequantize && !Dequantize(operators[k])) return false;
  }
  for (std::size_t k = 0; k < operators.size(); ++k) {
    Enter(k, operators[k]);
    if (operators[k].builtin != kDequantize && operators[k].builtin != kDensify && !Compute(operators[k])) return false;
  }
  for (int index : net->outputs) {
    if (!produced[index]) return Fail("no operator writes the network's output \"" + raw[index].name + "\"");
  }
  return true;
}

// Reads the file's tables into raw tensors and operators; the reader keeps the first fault.
bool ReadModel(FlatBufferReader& r, std::vector<RawTensor>* tensors, std::vector<RawOperator>* operators,
               std::vector<int>* inputs, std::vector<int>* outputs) {
  using Table = FlatBufferReader::Table;
  using Vector = FlatBufferReader::Vector;
  const Table model = r.Root(kIdentifier);
  if (!r.Ok()) return false;
  const uint32_t version = r.U32(model, model_field::kVersion);
  if (r.Ok() && version != kSchemaVersion) {
    r.Fail("the model's schema version is " + std::to_string(version) + ", not 3");
  }

  const Vector buffers = r.VectorField(model, model_field::kBuffers, 4, "Model.buffers");
  const Vector codes = r.VectorField(model, model_field::kOperatorCodes, 4, "Model.operator_codes");
  const Vector subgraphs = r.VectorField(model, model_field::kSubgraphs, 4, "Model.subgraphs");
  if (r.Ok() && subgraphs.count != 1) r.Fail("the model has " + std::to_string(subgraphs.count) + " subgraphs, not 1");
  const Table graph = r.TableAt(subgraphs, 0, "SubGraph");
  if (!r.Ok()) return false;

  auto intVector = [&](const Table& t, int id, const char* what) {
    const Vector v = r.VectorField(t, id, 4, what);
    std::vector<int> values;
    for (uint32_t i = 0; i < v.count && r.Ok(); ++i) values.push_back(r.I32At(v, i));
    return values;
  };
  *inputs = intVector(graph, subgraph_field::kInputs, "SubGraph.inputs");
  *outputs = intVector(graph, subgraph_field::kOutputs, "SubGraph.outputs");

  // Tensors with their constant contents.
  const Vector tensorVector = r.VectorField(graph, subgraph_field::kTensors, 4, "SubGraph.tensors");
  for (uint32_t i = 0; i < tensorVector.count && r.Ok(); ++i) {
    const Table t = r.TableAt(tensorVector, i, "Tensor");
    RawTensor tensor;
    tensor.shape = intVector(t, tensor_field::kShape, "Tensor.shape");
    tensor.type = static_cast<int8_t>(r.U8(t, tensor_field::kType));
    tensor.name = r.StringField(t, tensor_field::kName, "Tensor.name");
    const uint32_t bufferIndex = r.U32(t, tensor_field::kBuffer);
    if (!r.Ok()) break;
    const std::string label = "tensor " + std::to_string(i) + " \"" + tensor.name + "\"";
    SparseLayout layout;
    tensor.sparse = ReadSparseLayout(r, t, &layout);
    if (!r.Ok()) break;
    if (bufferIndex >= buffers.count) {
      r.Fail(label + " names buffer " + std::to_string(bufferIndex) + " of " + std::to_string(buffers.count));
      break;
    }
    const Table buffer = r.TableAt(buffers, bufferIndex, "Buffer");
    const Vector data = r.VectorField(buffer, buffer_field::kData, 1, "Buffer.data");
    if (!r.Ok()) break;
    if (data.count == 0 && r.U64(buffer, buffer_field::kOffset) > 1) {
      r.Fail(label + " keeps its data outside the FlatBuffer, which the loader does not read");
      break;
    }
    if (tensor.sparse) {
      // Its stored float16 values expanded once, here, to the dense tensor of its shape.
      if (tensor.type != kFloat16 || data.count == 0 || data.count % 2 != 0 || Elements(tensor.shape) == 0) {
        r.Fail(label + " " + ShapeText(tensor.shape) + " is sparse but not a float16 constant");
        break;
      }
      const uint8_t* bytes = r.Bytes(data);
      std::vector<uint16_t> stored(data.count / 2), dense;
      for (std::size_t k = 0; k < stored.size(); ++k) {
        stored[k] = static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
      }
      std::string why;
      if (!segment::Densify(layout, tensor.shape, stored.data(), stored.size(), &dense, &why)) {
        r.Fail(label + " " + ShapeText(tensor.shape) + ": " + why);
        break;
      }
      tensor.dense.resize(2 * dense.size());
      for (std::size_t k = 0; k < dense.size(); ++k) {
        tensor.dense[2 * k] = static_cast<uint8_t>(dense[k] & 0xff);
        tensor.dense[2 * k + 1] = static_cast<uint8_t>(dense[k] >> 8);
      }
      tensor.data = tensor.dense.data();
      tensor.bytes = tensor.dense.size();
    } else if (data.count != 0) {
      const uint64_t elements = Elements(tensor.shape);
      const int bytes = TypeBytes(tensor.type);
      if (elements == 0 || bytes == 0 || elements * bytes != data.count) {
        r.Fail(label + " " + ShapeText(tensor.shape) + " holds " + std::to_string(data.count) +
               " bytes, not its size in a supported type");
        break;
      }
      tensor.data = r.Bytes(data);
      tensor.bytes = data.count;
    }
    tensors->push_back(std::move(tensor));
  }

  // Operator codes: the builtin code is the larger of the old byte field and the newer int.
  std::vector<std::pair<int, std::string>> opcodes;
  for (uint32_t i = 0; i < codes.count && r.Ok(); ++i) {
    const Table c = r.TableAt(codes, i, "OperatorCode");
    const int deprecated = static_cast<int8_t>(r.U8(c, opcode_field::kDeprecatedBuiltinCode));
    const int builtin = r.I32(c, opcode_field::kBuiltinCode);
    opcodes.emplace_back(std::max(deprecated, builtin), r.StringField(c, opcode_field::kCustomCode, "OperatorCode.custom_code"));
  }

  const Vector ops = r.VectorField(graph, subgraph_field::kOperators, 4, "SubGraph.operators");
  for (uint32_t i = 0; i < ops.count && r.Ok(); ++i) {
    const Table o = r.TableAt(ops, i, "Operator");
    RawOperator op;
    const uint32_t opcode = r.U32(o, operator_field::kOpcodeIndex);
    if (r.Ok() && opcode >= opcodes.size()) {
      r.Fail("operator " + std::to_string(i) + " names operator code " + std::to_string(opcode) + " of " +
             std::to_string(opcodes.size()));
      break;
    }
    if (!r.Ok()) break;
    op.builtin = opcodes[opcode].first;
    op.custom = opcodes[opcode].second;
    op.inputs = intVector(o, operator_field::kInputs, "Operator.inputs");
    op.outputs = intVector(o, operator_field::kOutputs, "Operator.outputs");
    op.optionsType = r.U8(o, operator_field::kOptionsType);
    op.options = r.TableField(o, operator_field::kOptions, "Operator.builtin_options");
    const Vector custom = r.VectorField(o, operator_field::kCustomOptions, 1, "Operator.custom_options");
    if (custom.count != 0) op.customOptions.assign(r.Bytes(custom), r.Bytes(custom) + custom.count);
    if (r.Ok() && r.U64(o, operator_field::kLargeCustomOptionsOffset) != 0) {
      r.Fail("operator " + std::to_string(i) + " keeps its options outside the FlatBuffer");
    }
    operators->push_back(std::move(op));
  }
  return r.Ok();
}

}  // namespace

const char* OpKindName(OpKind kind) {
  switch (kind) {
    case OpKind::Conv2D: return "CONV_2D";
    case OpKind::DepthwiseConv2D: return "DEPTHWISE_CONV_2D";
    case OpKind::TransposeConvBias: return "Convolution2DTransposeBias";
    case OpKind::Relu: return "RELU";
    case OpKind::HardSwish: return "HARD_SWISH";
    case OpKind::Logistic: return "LOGISTIC";
    case OpKind::Mean: return "MEAN";
    case OpKind::Mul: return "MUL";
    case OpKind::Add: return "ADD";
    case OpKind::ResizeBilinear: return "RESIZE_BILINEAR";
    case OpKind::Pad: return "PAD";
    case OpKind::MaxPool2D: return "MAX_POOL_2D";
    case OpKind::Concatenation: return "CONCATENATION";
    case OpKind::Reshape: return "RESHAPE";
    case OpKind::DepthToSpace: return "DEPTH_TO_SPACE";
  }
  return "?";
}

const char* FusedActivationName(FusedActivation activation) {
  switch (activation) {
    case FusedActivation::None: return "no activation";
    case FusedActivation::Relu: return "RELU";
    case FusedActivation::Relu6: return "RELU6";
  }
  return "?";
}

std::size_t Network::ParameterCount() const {
  std::size_t n = 0;
  for (const Op& op : ops) n += op.weights.size() + op.bias.size();
  return n;
}

int Network::CountOf(OpKind kind) const {
  int n = 0;
  for (const Op& op : ops) n += op.kind == kind ? 1 : 0;
  return n;
}

float HalfToFloat(uint16_t bits) {
  const uint32_t sign = static_cast<uint32_t>(bits & 0x8000) << 16;
  const uint32_t exponent = (bits >> 10) & 0x1f;
  const uint32_t mantissa = bits & 0x3ff;
  uint32_t single;
  if (exponent == 0) {
    // Zero and subnormals: mantissa * 2^-24, exact in a float.
    const float magnitude = static_cast<float>(mantissa) * (1.0f / 16777216.0f);
    std::memcpy(&single, &magnitude, 4);
    single |= sign;
  } else if (exponent == 31) {
    single = sign | 0x7f800000u | (mantissa << 13);  // infinities and NaN
  } else {
    single = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
  }
  float value;
  std::memcpy(&value, &single, 4);
  return value;
}

bool LoadNetwork(const uint8_t* data, std::size_t size, Network* out, std::string* error) {
  *out = Network{};
  FlatBufferReader reader(data, size);
  std::vector<RawTensor> tensors;
  std::vector<RawOperator> operators;
  std::vector<int> inputs, outputs;
  if (!ReadModel(reader, &tensors, &operators, &inputs, &outputs)) {
    if (error) *error = reader.Error();
    return false;
  }
  Builder builder(reader, std::move(tensors), out);
  const bool built = builder.Run(operators, inputs, outputs);
  // Options are read while building: a fault there is the reader's.
  if (!built || !reader.Ok()) {
    if (error) *error = reader.Ok() ? builder.Error() : reader.Error();
    *out = Network{};
    return false;
  }
  return true;
}

}  // namespace qelfx::segment

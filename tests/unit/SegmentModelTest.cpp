// Our reader of the segmentation model: the compiled-in model against facts from outside our
// code (the model's notes and an independent dump of the file, tests/data/segment/), and
// damaged copies of it, which must fail with a message and never read out of bounds.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "segment/model/EmbeddedModel.h"
#include "support/SegmentReference.h"
#include "segment/model/TfliteModel.h"

namespace qelfx::segment {
namespace {

using qeltest::EmbeddedSelfieNetwork;

std::string DataDirectory() {
  // This file is tests/unit/SegmentModelTest.cpp; the data lives in tests/data/segment/.
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "segment").string();
}

std::vector<uint8_t> EmbeddedBytes() { return {kLandscapeModelData, kLandscapeModelData + kLandscapeModelSize}; }

std::string Shape(const TensorInfo& t) {
  return std::to_string(t.h) + "x" + std::to_string(t.w) + "x" + std::to_string(t.c);
}

// The bytes of little-endian int32 values.
std::vector<uint8_t> Ints(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> bytes;
  for (int32_t v : values) {
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
  }
  return bytes;
}
std::vector<uint8_t> Text(const char* s) { return {s, s + std::strlen(s)}; }

// The positions where `pattern` occurs in `bytes`.
std::vector<size_t> Find(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& pattern) {
  std::vector<size_t> at;
  for (size_t i = 0; i + pattern.size() <= bytes.size(); ++i) {
    if (std::memcmp(&bytes[i], pattern.data(), pattern.size()) == 0) at.push_back(i);
  }
  return at;
}

TEST(SegmentModel, TheCompiledInModelIsTheNetworkOfTheNotes) {
  const Network& net = EmbeddedSelfieNetwork();
  EXPECT_EQ(kLandscapeModelSize, 249792u);
  EXPECT_EQ(net.ops.size(), 136u);
  const std::pair<OpKind, int> counts[] = {
      {OpKind::Conv2D, 43}, {OpKind::DepthwiseConv2D, 11}, {OpKind::Relu, 22},
      {OpKind::HardSwish, 11}, {OpKind::Logistic, 11}, {OpKind::Mean, 10},
      {OpKind::Mul, 10}, {OpKind::Add, 14}, {OpKind::ResizeBilinear, 3},
      {OpKind::TransposeConvBias, 1},
  };
  for (const auto& [kind, count] : counts) EXPECT_EQ(net.CountOf(kind), count) << OpKindName(kind);
  EXPECT_EQ(net.ParameterCount(), 106401u);
  EXPECT_EQ(net.tensors.size(), 370u);
  ASSERT_EQ(net.input, 0);
  ASSERT_EQ(net.output, 259);
  EXPECT_EQ(net.tensors[net.input].name, "input_1");
  EXPECT_EQ(net.tensors[net.output].name, "segment_back");
  EXPECT_EQ(net.tensors[net.input].shape, (std::vector<int>{1, 144, 256, 3}));
  EXPECT_EQ(net.tensors[net.output].shape, (std::vector<int>{1, 144, 256, 1}));
  // Each operator keeps its place among the file's 246 (the 110 DEQUANTIZE included).
  int before = -1;
  for (const Op& op : net.ops) {
    EXPECT_GT(op.index, before);
    before = op.index;
  }
  EXPECT_LT(before, 246);
}

// Rows of the notes' operator table (numbered from 1, DEQUANTIZE left out).
TEST(SegmentModel, OperatorsMatchTheNotesTable) {
  struct Row {
    int n;
    OpKind kind;
    std::vector<int> inputs;
    std::vector<std::string> inputShapes;
    int output;
    std::string outputShape;
    std::vector<int> weightShape;
    int stride;
    Padding padding;
    size_t params;
  };
  const Row rows[] = {
      {1, OpKind::Conv2D, {0}, {"144x256x3"}, 3, "72x128x16", {16, 3, 3, 3}, 2, Padding::Same, 448},
      {2, OpKind::HardSwish, {3}, {"72x128x16"}, 4, "72x128x16", {}, 1, Padding::Valid, 0},
      {5, OpKind::DepthwiseConv2D, {8}, {"72x128x16"}, 11, "36x64x16", {1, 3, 3, 16}, 2, Padding::Same, 160},
      {7, OpKind::Mean, {12}, {"36x64x16"}, 14, "1x1x16", {}, 1, Padding::Valid, 0},
      {8, OpKind::Conv2D, {14}, {"1x1x16"}, 17, "1x1x8", {8, 1, 1, 16}, 1, Padding::Valid, 136},
      {12, OpKind::Mul, {12, 22}, {"36x64x16", "1x1x16"}, 23, "36x64x16", {}, 1, Padding::Valid, 0},
      {14, OpKind::Conv2D, {26}, {"36x64x16"}, 29, "36x64x72", {72, 1, 1, 16}, 1, Padding::Same, 1224},
      {24, OpKind::Add, {48, 37}, {"18x32x24", "18x32x24"}, 49, "18x32x24", {}, 1, Padding::Valid, 0},
      {27, OpKind::DepthwiseConv2D, {53}, {"18x32x96"}, 56, "9x16x96", {1, 5, 5, 96}, 2, Padding::Same, 2496},
      {38, OpKind::DepthwiseConv2D, {75}, {"9x16x128"}, 78, "9x16x128", {1, 5, 5, 128}, 1, Padding::Same, 3328},
      {90, OpKind::ResizeBilinear, {174}, {"9x16x128"}, 176, "18x32x128", {}, 1, Padding::Valid, 0},
      {91, OpKind::Conv2D, {176}, {"18x32x128"}, 179, "18x32x24", {24, 1, 1, 128}, 1, Padding::Valid, 3096},
      {120, OpKind::ResizeBilinear, {228}, {"36x64x16"}, 230, "72x128x16", {}, 1, Padding::Valid, 0},
      {132, OpKind::DepthwiseConv2D, {250}, {"72x128x16"}, 253, "72x128x16", {1, 3, 3, 16}, 1, Padding::Same, 160},
      {135, OpKind::TransposeConvBias, {255}, {"72x128x16"}, 258, "144x256x1", {1, 2, 2, 16}, 2, Padding::Same, 65},
      {136, OpKind::Logistic, {258}, {"144x256x1"}, 259, "144x256x1", {}, 1, Padding::Valid, 0},
  };
  const Network& net = EmbeddedSelfieNetwork();
  ASSERT_EQ(net.ops.size(), 136u);
  for (const Row& row : rows) {
    const Op& op = net.ops[row.n - 1];
    SCOPED_TRACE("operator " + std::to_string(row.n));
    EXPECT_EQ(op.kind, row.kind) << OpKindName(op.kind);
    ASSERT_EQ(op.inputs, row.inputs);
    for (size_t i = 0; i < row.inputs.size(); ++i) EXPECT_EQ(Shape(net.tensors[op.inputs[i]]), row.inputShapes[i]);
    EXPECT_EQ(op.output, row.output);
    EXPECT_EQ(Shape(net.tensors[op.output]), row.outputShape);
    EXPECT_EQ(op.weightShape, row.weightShape);
    EXPECT_EQ(op.weights.size() + op.bias.size(), row.params);
    if (!row.weightShape.empty()) {
      EXPECT_EQ(op.strideH, row.stride);
      EXPECT_EQ(op.strideW, row.stride);
      EXPECT_EQ(op.padding, row.padding);
      EXPECT_EQ(op.kernelH, row.weightShape[1]);
      EXPECT_EQ(op.kernelW, row.weightShape[2]);
    }
  }
  EXPECT_EQ(net.ops[6].axes, (std::vector<int>{1, 2}));
  EXPECT_EQ(net.ops[89].resizeH, 18);
  EXPECT_EQ(net.ops[89].resizeW, 32);
  EXPECT_TRUE(net.ops[89].halfPixelCenters);
  EXPECT_FALSE(net.ops[89].alignCorners);
  EXPECT_EQ(net.ops[134].customOptions, Ints({1, 2, 2}));
}

// Every float weight and bias tensor against the digest an independent reader made of the
// file (tests/data/segment/make-weights-digest.py): shape, sums, first and last element.
TEST(SegmentModel, WeightsMatchAnIndependentReadersDigest) {
  std::ifstream file(DataDirectory() + "/weights_digest.txt");
  ASSERT_TRUE(file) << "no weights_digest.txt in " << DataDirectory();
  const Network& net = EmbeddedSelfieNetwork();
  std::map<std::string, std::pair<const std::vector<float>*, const std::vector<int>*>> byName;
  std::vector<std::vector<int>> biasShapes(net.ops.size());
  for (size_t k = 0; k < net.ops.size(); ++k) {
    const Op& op = net.ops[k];
    if (op.weightTensor < 0) continue;
    biasShapes[k] = {static_cast<int>(op.bias.size())};
    byName[net.tensors[op.weightTensor].name] = {&op.weights, &op.weightShape};
    byName[net.tensors[op.biasTensor].name] = {&op.bias, &biasShapes[k]};
  }
  EXPECT_EQ(byName.size(), 110u);  // one tensor per DEQUANTIZE operator

  std::string line;
  size_t lines = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string name, shape;
    double sum = 0, sumAbs = 0, first = 0, last = 0;
    ASSERT_TRUE(in >> name >> shape >> sum >> sumAbs >> first >> last) << line;
    ++lines;
    SCOPED_TRACE(name);
    const auto found = byName.find(name);
    ASSERT_NE(found, byName.end());
    const std::vector<float>& values = *found->second.first;
    std::string ours;
    for (int d : *found->second.second) ours += (ours.empty() ? "" : "x") + std::to_string(d);
    EXPECT_EQ(ours, shape);
    ASSERT_FALSE(values.empty());
    double s = 0, a = 0;
    for (float v : values) {
      s += v;
      a += std::fabs(v);
    }
    // The digest prints nine significant digits.
    EXPECT_NEAR(s, sum, 1e-8 * a + 1e-8);
    EXPECT_NEAR(a, sumAbs, 1e-8 * a);
    EXPECT_NEAR(values.front(), first, 1e-8 * std::fabs(first));
    EXPECT_NEAR(values.back(), last, 1e-8 * std::fabs(last));
  }
  EXPECT_EQ(lines, byName.size());
}

TEST(SegmentModel, HalfFloatsDecodeToTheirValues) {
  const std::pair<uint16_t, float> cases[] = {
      {0x0000, 0.0f},          {0x3c00, 1.0f},         {0xc000, -2.0f},
      {0x3555, 0.33325195f},   {0x7bff, 65504.0f},     {0x0400, 6.1035156e-05f},  // least normal
      {0x0001, 5.9604645e-08f}, {0x03ff, 6.0975552e-05f},                         // subnormals
      {0x7c00, INFINITY},      {0xfc00, -INFINITY},
  };
  for (const auto& [bits, value] : cases) EXPECT_EQ(HalfToFloat(bits), value) << std::hex << bits;
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7e00)));
  EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
}

// A damaged buffer: the loader answers false with a message and leaves the network empty.
void ExpectRefused(const std::vector<uint8_t>& bytes, const std::string& part, const std::string& label) {
  Network net;
  net.ops.resize(3);  // whatever was there before is dropped
  std::string error;
  EXPECT_FALSE(LoadNetwork(bytes.data(), bytes.size(), &net, &error)) << label;
  EXPECT_NE(error.find(part), std::string::npos) << label << ": \"" << error << "\" does not say \"" << part << "\"";
  EXPECT_TRUE(net.ops.empty() && net.tensors.empty()) << label;
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<uint8_t>(value >> (8 * b));
}

TEST(SegmentModel, TruncatedOrCorruptBuffersAreRefusedWithAMessage) {
  const std::vector<uint8_t> model = EmbeddedBytes();
  const size_t n = model.size();
  for (size_t length : {size_t{0}, size_t{3}, size_t{7}, size_t{8}, size_t{64}, size_t{4096}, n / 2, n - 4096, n - 1}) {
    const std::vector<uint8_t> cut(model.begin(), model.begin() + static_cast<long>(length));
    ExpectRefused(cut, length == 0 ? "no model data" : "truncated", "truncated to " + std::to_string(length));
  }
  Network net;
  std::string error;
  EXPECT_FALSE(LoadNetwork(nullptr, 0, &net, &error));
  EXPECT_FALSE(error.empty());

  struct Damage {
    size_t at;
    uint32_t value;
    const char* part;
    const char* label;
  };
  const Damage damages[] = {
      {0, 0xffffffffu, "past the end", "root offset past the end"},
      {0, static_cast<uint32_t>(n), "past the end", "root offset just past the end"},
      {0, static_cast<uint32_t>(n - 2), "needs", "root table across the end"},
      {0, 4, "vtable", "root offset into the identifier"},
      {4, 0x4c465458u, "not a TFLite model", "another file identifier"},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> bytes = model;
    Put32(bytes, d.at, d.value);
    ExpectRefused(bytes, d.part, d.label);
  }
  // The root table's own offset to its vtable, then each offset field of its vtable, pointed past
  // the end. The root offset and the vtable layout are the FlatBuffer format's, read by hand here.
  const uint32_t root = model[0] | model[1] << 8 | model[2] << 16 | static_cast<uint32_t>(model[3]) << 24;
  {
    std::vector<uint8_t> bytes = model;
    Put32(bytes, root, 0x80000000u);
    ExpectRefused(bytes, "vtable", "vtable before the buffer");
    Put32(bytes, root, static_cast<uint32_t>(-static_cast<int32_t>(n)));
    ExpectRefused(bytes, "vtable", "vtable after the buffer");
  }
  const int32_t soffset = static_cast<int32_t>(model[root] | model[root + 1] << 8 | model[root + 2] << 16 |
                                               static_cast<uint32_t>(model[root + 3]) << 24);
  const size_t vtable = root - soffset;
  // Model: operator_codes (1), subgraphs (2), buffers (4) are offsets.
  for (int field : {1, 2, 4}) {
    const size_t slot = vtable + 4 + 2 * field;
    const size_t at = root + (model[slot] | model[slot + 1] << 8);
    std::vector<uint8_t> bytes = model;
    Put32(bytes, at, static_cast<uint32_t>(n - at));
    ExpectRefused(bytes, "past the end", "Model field " + std::to_string(field) + " points past the end");
    Put32(bytes, at, static_cast<uint32_t>(n - at - 4));  // a vector whose length runs past the end
    Put32(bytes, n - 4, 0x00ffffffu);
    ExpectRefused(bytes, "past the end", "Model field " + std::to_string(field) + " with a long vector");
  }
}

// Models whose operators do not fit their tensors or options, or are of a kind the loader does
// not read: found by the notes' values in the file's bytes.
TEST(SegmentModel, OperatorsThatDoNotFitAreRefusedWithAMessage) {
  const std::vector<uint8_t> model = EmbeddedBytes();
  struct Edit {
    std::vector<uint8_t> from, to;
    const char* part;
  };
  const Edit edits[] = {
      // The transposed convolution's options, a 12-byte vector: SAME, stride 2 x 2.
      {Ints({12, 1, 2, 2}), Ints({12, 1, 3, 3}), "Convolution2DTransposeBias"},
      {Ints({12, 1, 2, 2}), Ints({12, 7, 2, 2}), "an unknown padding"},
      {Text("Convolution2DTransposeBias"), Text("Convolution2DTransposeBiaz"), "custom operator"},
      // The input's channels: the first convolution's weights no longer fit.
      {Ints({1, 144, 256, 3}), Ints({1, 144, 256, 4}), "do not fit its input's 4 channels"},
      // The first resize's size, an 8-byte vector.
      {Ints({8, 18, 32}), Ints({8, 18, 33}), "RESIZE_BILINEAR"},
      // HARD_SWISH's operator code (117 as the old byte field, then as the int) made TANH's (28),
      // then PAD's (34), which is read and needs its pads, and MAX_POOL_2D's (17), its window.
      {{0x75, 0x75, 0, 0, 0}, {0x1c, 0x1c, 0, 0, 0}, "an operator the loader does not read"},
      {{0x75, 0x75, 0, 0, 0}, {0x22, 0x22, 0, 0, 0}, "(PAD): 1 inputs, not 2"},
      {{0x75, 0x75, 0, 0, 0}, {0x11, 0x11, 0, 0, 0}, "(MAX_POOL_2D): its options are missing"},
  };
  for (const Edit& e : edits) {
    const std::vector<size_t> at = Find(model, e.from);
    ASSERT_EQ(at.size(), 1u) << e.part;
    std::vector<uint8_t> bytes = model;
    std::copy(e.to.begin(), e.to.end(), bytes.begin() + static_cast<long>(at[0]));
    ExpectRefused(bytes, e.part, e.part);
  }
  // A weight of NaN in the first convolution (its first value, 0.61376953 = 0x38e9 in fp16).
  {
    const std::vector<size_t> at = Find(model, {0xe9, 0x38});
    ASSERT_FALSE(at.empty());
    bool refused = false;
    for (size_t pos : at) {
      std::vector<uint8_t> bytes = model;
      bytes[pos] = 0x00;
      bytes[pos + 1] = 0x7e;
      Network net;
      std::string error;
      if (!LoadNetwork(bytes.data(), bytes.size(), &net, &error) && error.find("finite") != std::string::npos) {
        refused = true;
      }
    }
    EXPECT_TRUE(refused);
  }
}

// The loader holds no network's layout: the same file with every HARD_SWISH made a RELU (117 as
// the old byte field, then as the int, made 19) reads as a network of 33 RELU operators.
TEST(SegmentModel, ANetworkOfAnotherLayoutLoads) {
  std::vector<uint8_t> bytes = EmbeddedBytes();
  const std::vector<size_t> at = Find(bytes, {0x75, 0x75, 0, 0, 0});
  ASSERT_EQ(at.size(), 1u);
  bytes[at[0]] = bytes[at[0] + 1] = 0x13;
  Network net;
  std::string error;
  ASSERT_TRUE(LoadNetwork(bytes.data(), bytes.size(), &net, &error)) << error;
  EXPECT_EQ(net.CountOf(OpKind::Relu), 33);
  EXPECT_EQ(net.CountOf(OpKind::HardSwish), 0);
  EXPECT_EQ(net.ops.size(), 136u);
}

// Words of the file damaged one at a time: set to a large value, or nudged. Each load must end
// in an answer (the sanitizer build checks that no read leaves the buffer); a refused one must
// say why. Most words are picked among the file's first kilobyte and its last 40 KB, where its
// tables lie (the weights' bytes fill the middle).
TEST(SegmentModel, NoDamagedWordMakesTheReaderReadOutOfBounds) {
  std::vector<uint8_t> bytes = EmbeddedBytes();  // each damage is undone before the next
  const size_t words = bytes.size() / 4, head = 1024 / 4, tail = 40960 / 4;
  std::mt19937 random(7);
  int refused = 0, loaded = 0;
  for (int k = 0; k < 1500; ++k) {
    size_t word = random() % words;
    if (k % 4 != 0) {
      const size_t pick = random() % (head + tail);
      word = pick < head ? pick : words - tail + (pick - head);
    }
    const size_t at = 4 * word;
    const uint32_t was = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
    const uint32_t values[] = {0xfffffff0u, 0x7fffffffu, static_cast<uint32_t>(bytes.size()), was + 0x100u, was + 4u};
    Put32(bytes, at, values[k % 5]);
    Network net;
    std::string error;
    const bool ok = LoadNetwork(bytes.data(), bytes.size(), &net, &error);
    Put32(bytes, at, was);
    if (ok) {
      ++loaded;
      EXPECT_EQ(net.ops.size(), 136u);
    } else {
      ++refused;
      EXPECT_FALSE(error.empty());
      EXPECT_TRUE(net.ops.empty());
    }
  }
  std::printf("damaged words: %d loads refused, %d loaded (a weight or an unread byte changed)\n", refused, loaded);
  EXPECT_GT(refused, 750);
}

}  // namespace
}  // namespace qelfx::segment

// The whole-body networks read by our model loader: the detector (sparse weights made dense by
// DENSIFY, 3-D outputs joined by CONCATENATION) and the landmark network (five outputs, 2-D
// among them), against facts from outside our code (the models' notes and a dump of each file).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "segment/model/EmbeddedModel.h"
#include "segment/net/NetworkPlan.h"
#include "segment/model/TfliteModel.h"

namespace qelfx::segment {
namespace {

struct End {
  const char* name;
  std::vector<int> shape;
  const char* held;  // the picture it is held as
};

struct ModelFacts {
  const char* name;
  EmbeddedFile (*file)();
  std::size_t ops;
  std::vector<std::pair<OpKind, int>> counts;
  int relu6;  // operators with a fused RELU6, ADD included
  int relu6Adds;
  std::size_t parameters;
  std::vector<End> inputs, outputs;
};

std::string Held(const TensorInfo& t) {
  return std::to_string(t.h) + "x" + std::to_string(t.w) + "x" + std::to_string(t.c);
}

const std::vector<ModelFacts>& Models() {
  static const std::vector<ModelFacts> models = {
      {"pose_detection.tflite",
       PoseDetectorModel,
       109,
       {{OpKind::Conv2D, 45}, {OpKind::DepthwiseConv2D, 28}, {OpKind::Add, 15}, {OpKind::Pad, 8},
        {OpKind::Reshape, 6}, {OpKind::DepthToSpace, 3}, {OpKind::ResizeBilinear, 2}, {OpKind::Concatenation, 2},
        {OpKind::MaxPool2D, 0}, {OpKind::Logistic, 0}},
       40,
       4,
       2965314,
       {{"input_1", {1, 224, 224, 3}, "224x224x3"}},
       {{"Identity", {1, 2254, 12}, "1x2254x12"}, {"Identity_1", {1, 2254, 1}, "1x2254x1"}}},
      {"pose_landmark_lite.tflite",
       PoseLandmarkModel,
       129,
       {{OpKind::Conv2D, 54}, {OpKind::DepthwiseConv2D, 34}, {OpKind::Add, 25}, {OpKind::ResizeBilinear, 5},
        {OpKind::Pad, 5}, {OpKind::Reshape, 3}, {OpKind::MaxPool2D, 2}, {OpKind::Logistic, 1},
        {OpKind::Concatenation, 0}, {OpKind::DepthToSpace, 0}},
       68,
       12,
       1363089,
       {{"input_1", {1, 256, 256, 3}, "256x256x3"}},
       {{"Identity", {1, 195}, "1x1x195"},
        {"Identity_1", {1, 1}, "1x1x1"},
        {"Identity_2", {1, 256, 256, 1}, "256x256x1"},
        {"Identity_3", {1, 64, 64, 39}, "64x64x39"},
        {"Identity_4", {1, 117}, "1x1x117"}}},
  };
  return models;
}

TEST(PoseModel, BothNetworksLoadAsTheirDumpsDescribeThem) {
  for (const ModelFacts& m : Models()) {
    SCOPED_TRACE(m.name);
    const EmbeddedFile file = m.file();
    Network net;
    std::string error;
    ASSERT_TRUE(LoadNetwork(file.data, file.size, &net, &error)) << error;
    EXPECT_EQ(net.ops.size(), m.ops);
    for (const auto& [kind, count] : m.counts) EXPECT_EQ(net.CountOf(kind), count) << OpKindName(kind);
    int relu6 = 0, relu6Adds = 0, otherActivations = 0;
    for (const Op& op : net.ops) {
      relu6 += op.activation == FusedActivation::Relu6 ? 1 : 0;
      relu6Adds += op.activation == FusedActivation::Relu6 && op.kind == OpKind::Add ? 1 : 0;
      otherActivations += op.activation == FusedActivation::Relu ? 1 : 0;
    }
    EXPECT_EQ(relu6, m.relu6);
    EXPECT_EQ(relu6Adds, m.relu6Adds);
    EXPECT_EQ(otherActivations, 0);
    EXPECT_EQ(net.ParameterCount(), m.parameters);

    for (auto [ends, want] : {std::pair{&net.inputs, &m.inputs}, std::pair{&net.outputs, &m.outputs}}) {
      ASSERT_EQ(ends->size(), want->size());
      for (std::size_t i = 0; i < want->size(); ++i) {
        const TensorInfo& t = net.tensors[(*ends)[i]];
        EXPECT_EQ(t.name, (*want)[i].name);
        EXPECT_EQ(t.shape, (*want)[i].shape) << t.name;
        EXPECT_EQ(Held(t), (*want)[i].held) << t.name;
      }
    }
    EXPECT_EQ(net.input, net.inputs.front());
    EXPECT_EQ(net.output, net.outputs.front());
  }
}

// The detector's sparse weights reach the convolutions dense: each of the 38 sparse tensors of
// an independent reader's digest of the file (tests/data/pose/) is the weights of one
// convolution of its shape, with its sampled values at their dense offsets and no more values
// other than zero than the file stores.
TEST(PoseModel, TheDetectorsSparseWeightsReachTheirConvolutionsDense) {
  const std::string path = (std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "pose" /
                            "detector_sparse_digest.txt")
                               .string();
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  const EmbeddedFile file = PoseDetectorModel();
  Network net;
  std::string error;
  ASSERT_TRUE(LoadNetwork(file.data, file.size, &net, &error)) << error;

  std::vector<bool> matched(net.ops.size(), false);
  int entries = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string index, name, shape, sumBits, weightedBits, sample;
    std::size_t stored = 0;
    fields >> index >> name >> shape >> stored >> sumBits >> weightedBits;
    std::vector<std::pair<std::size_t, uint16_t>> samples;
    while (fields >> sample) {
      const std::size_t colon = sample.find(':');
      samples.emplace_back(std::stoul(sample.substr(0, colon)),
                           static_cast<uint16_t>(std::stoul(sample.substr(colon + 1), nullptr, 16)));
    }
    ++entries;
    SCOPED_TRACE(name);
    ASSERT_EQ(samples.size(), 3u);
    int found = 0;
    for (std::size_t k = 0; k < net.ops.size(); ++k) {
      const Op& op = net.ops[k];
      std::string opShape;
      for (int d : op.weightShape) opShape += (opShape.empty() ? "" : "x") + std::to_string(d);
      if (matched[k] || op.weightTensor < 0 || opShape != shape) continue;
      bool same = true;
      for (const auto& [offset, bits] : samples) {
        same = same && offset < op.weights.size() && op.weights[offset] == HalfToFloat(bits);
      }
      std::size_t nonzero = 0;
      for (float w : op.weights) nonzero += w != 0.0f ? 1 : 0;
      if (!same || nonzero > stored) continue;
      matched[k] = true;
      ++found;
      break;
    }
    EXPECT_EQ(found, 1);
  }
  EXPECT_EQ(entries, 38);
}

// Each network plans from its graph, as the planner lists nothing it lacks: every operator run
// by exactly one pass, the PADs folded into the convolutions that read them, the outputs in the
// model's order at the shapes they are held as.
TEST(PoseModel, BothNetworksArePlannedFromTheirGraphs) {
  Network selfie;
  std::string error;
  ASSERT_TRUE(LoadEmbeddedNetwork(&selfie, &error)) << error;
  EXPECT_TRUE(PlanGaps(selfie).empty());

  for (const ModelFacts& m : Models()) {
    SCOPED_TRACE(m.name);
    const EmbeddedFile file = m.file();
    Network net;
    ASSERT_TRUE(LoadNetwork(file.data, file.size, &net, &error)) << error;
    const std::vector<std::string> gaps = PlanGaps(net);
    for (const std::string& gap : gaps) ADD_FAILURE() << gap;
    NetworkPlan plan;
    ASSERT_TRUE(PlanNetwork(net, &plan, &error)) << error;
    std::vector<int> runs(net.ops.size(), 0);
    int passes[kPassCount + 1] = {};
    for (const PlanStep& s : plan.steps) {
      ++passes[static_cast<int>(s.pass)];
      if (s.op >= 0) ++runs[static_cast<std::size_t>(s.op)];
      for (int op : s.fused) ++runs[static_cast<std::size_t>(op)];
      if (s.op >= 0) {
        EXPECT_NE(net.ops[static_cast<std::size_t>(s.op)].kind, OpKind::Pad) << "a PAD left as a pass";
      }
    }
    for (std::size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k], 1) << "operator " << net.ops[k].index;
    std::printf("%s: %zu steps:", m.name, plan.steps.size());
    for (int p = 0; p < kPassCount; ++p) std::printf(" %d %s", passes[p], PassName(static_cast<Pass>(p)));
    std::printf("\n");
    EXPECT_EQ(passes[static_cast<int>(Pass::MaxPool)], net.CountOf(OpKind::MaxPool2D));
    EXPECT_EQ(passes[static_cast<int>(Pass::DepthToSpace)], net.CountOf(OpKind::DepthToSpace));
    ASSERT_EQ(plan.outputs.size(), m.outputs.size());
    for (std::size_t i = 0; i < m.outputs.size(); ++i) {
      const PlanTensor& t = plan.tensors[static_cast<std::size_t>(plan.outputs[i])];
      EXPECT_EQ(std::to_string(t.h) + "x" + std::to_string(t.w) + "x" + std::to_string(t.c), m.outputs[i].held)
          << m.outputs[i].name;
    }
  }
}

}  // namespace
}  // namespace qelfx::segment

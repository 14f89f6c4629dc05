// The plan of passes derived from a network's graph (segment/net/NetworkPlan.h): each rule on small
// graphs made by hand, one it folds and ones it must leave alone, the refusal of what no rule
// covers, and the compiled-in model's plan against the model's own facts. Then the textures the
// plan's tensors take turns with, and the steps the outputs a caller reads need.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "segment/model/EmbeddedModel.h"
#include "support/SegmentReference.h"
#include "segment/net/NetworkPlan.h"

namespace qelfx::segment {
namespace {

using qeltest::EmbeddedSelfieNetwork;

// The planner reads only the graph, the shapes and the kernels' options: a network made by hand
// needs no weights. Operators are numbered as in a file whose first ten operators expand
// constants (DEQUANTIZE), so that a message naming the file's index is told from one counting
// the compute operators.
constexpr int kFirstIndex = 10;

class Graph {
 public:
  int Input(int h, int w, int c) { return net_.input = Tensor(h, w, c); }
  int Conv(int x, int outC, int kernel = 1, int stride = 1) {
    const TensorInfo t = net_.tensors[x];  // a copy: adding the output may move the tensors
    Op& op = Add(OpKind::Conv2D, {x}, Tensor((t.h + stride - 1) / stride, (t.w + stride - 1) / stride, outC));
    Kernel(op, kernel, kernel, stride);
    op.weightShape = {outC, kernel, kernel, t.c};
    return op.output;
  }
  int Depthwise(int x, int kernel = 3, int stride = 1) {
    const TensorInfo t = net_.tensors[x];
    Op& op = Add(OpKind::DepthwiseConv2D, {x}, Tensor((t.h + stride - 1) / stride, (t.w + stride - 1) / stride, t.c));
    Kernel(op, kernel, kernel, stride);
    op.weightShape = {1, kernel, kernel, t.c};
    return op.output;
  }
  int Transpose(int x) {
    const TensorInfo t = net_.tensors[x];
    Op& op = Add(OpKind::TransposeConvBias, {x}, Tensor(2 * t.h, 2 * t.w, 1));
    Kernel(op, 2, 2, 2);
    op.weightShape = {1, 2, 2, t.c};
    return op.output;
  }
  int Act(OpKind kind, int x) { return Add(kind, {x}, Like(x)).output; }
  int Mean(int x) { return Add(OpKind::Mean, {x}, Tensor(1, 1, net_.tensors[x].c)).output; }
  int Resize(int x) {
    const TensorInfo t = net_.tensors[x];
    return Add(OpKind::ResizeBilinear, {x}, Tensor(2 * t.h, 2 * t.w, t.c)).output;
  }
  int Sum(int a, int b) { return Add(OpKind::Add, {a, b}, Like(a)).output; }
  int Product(int a, int b) {
    return Add(OpKind::Mul, {a, b}, net_.tensors[a].h == 1 && net_.tensors[a].w == 1 ? Like(b) : Like(a)).output;
  }

  // Zeros around height and width: top, bottom, left, right.
  int Pad(int x, int top, int bottom, int left, int right) {
    const TensorInfo t = net_.tensors[x];
    Op& op = Add(OpKind::Pad, {x}, Tensor(t.h + top + bottom, t.w + left + right, t.c));
    op.pads = {top, bottom, left, right};
    return op.output;
  }
  // A VALID convolution or depthwise convolution (what reads a PAD).
  int Valid(OpKind kind, int x, int outC, int kernel, int stride) {
    const int out = kind == OpKind::Conv2D ? Conv(x, outC, kernel, stride) : Depthwise(x, kernel, stride);
    const TensorInfo t = net_.tensors[x];
    net_.tensors[out].h = (t.h - kernel) / stride + 1;
    net_.tensors[out].w = (t.w - kernel) / stride + 1;
    Last().padding = Padding::Valid;
    return out;
  }
  int Pool(int x) {
    const TensorInfo t = net_.tensors[x];
    Op& op = Add(OpKind::MaxPool2D, {x}, Tensor(t.h / 2, t.w / 2, t.c));
    Kernel(op, 2, 2, 2);
    op.padding = Padding::Valid;
    return op.output;
  }
  int Spread(int x, int block) {
    const TensorInfo t = net_.tensors[x];
    Op& op = Add(OpKind::DepthToSpace, {x}, Tensor(t.h * block, t.w * block, t.c / (block * block)));
    op.blockSize = block;
    return op.output;
  }
  // [1, n, c] held as 1 x n x c.
  int Reshape(int x, int n, int c) { return Add(OpKind::Reshape, {x}, Tensor(1, n, c)).output; }
  int Join(std::vector<int> parts, int axis) {
    int w = 0, c = 0;
    for (int p : parts) {
      w += net_.tensors[p].w;
      c += net_.tensors[p].c;
    }
    const TensorInfo t = net_.tensors[parts[0]];
    Op& op = Add(OpKind::Concatenation, std::move(parts), axis == 2 ? Tensor(t.h, w, t.c) : Tensor(t.h, t.w, c));
    op.axis = axis;
    return op.output;
  }

  // An operator of any kind and output size, without options.
  int Other(OpKind kind, std::vector<int> inputs, int h, int w, int c) {
    return Add(kind, std::move(inputs), Tensor(h, w, c)).output;
  }

  Op& Last() { return net_.ops.back(); }
  const Network& Out(int t) {
    net_.output = t;
    return net_;
  }
  // Several outputs, in this order.
  const Network& Outs(std::vector<int> ts) {
    net_.output = ts[0];
    net_.outputs = std::move(ts);
    return net_;
  }

 private:
  int Tensor(int h, int w, int c) {
    TensorInfo t;
    t.name = "t" + std::to_string(net_.tensors.size());
    t.shape = {1, h, w, c};
    t.h = h;
    t.w = w;
    t.c = c;
    net_.tensors.push_back(t);
    return static_cast<int>(net_.tensors.size()) - 1;
  }
  int Like(int x) { return Tensor(net_.tensors[x].h, net_.tensors[x].w, net_.tensors[x].c); }
  Op& Add(OpKind kind, std::vector<int> inputs, int output) {
    Op op;
    op.kind = kind;
    op.index = kFirstIndex + static_cast<int>(net_.ops.size());
    op.inputs = std::move(inputs);
    op.output = output;
    net_.ops.push_back(op);
    return net_.ops.back();
  }
  static void Kernel(Op& op, int kh, int kw, int stride) {
    op.kernelH = kh;
    op.kernelW = kw;
    op.strideH = op.strideW = stride;
    op.padding = Padding::Same;
  }
  Network net_;
};

NetworkPlan Plan(const Network& net) {
  NetworkPlan plan;
  std::string error;
  EXPECT_TRUE(PlanNetwork(net, &plan, &error)) << error;
  return plan;
}

std::string Refusal(const Network& net) {
  NetworkPlan plan;
  std::string error;
  EXPECT_FALSE(PlanNetwork(net, &plan, &error));
  EXPECT_TRUE(plan.steps.empty());
  return error;
}

// The operators a step runs: its own and those folded into it, sorted.
std::vector<int> OpsOf(const PlanStep& s) {
  std::vector<int> ops = s.fused;
  if (s.op >= 0) ops.push_back(s.op);
  std::sort(ops.begin(), ops.end());
  return ops;
}

// The step that runs operator `op`.
const PlanStep& StepOf(const NetworkPlan& plan, int op) {
  for (const PlanStep& s : plan.steps) {
    const std::vector<int> ops = OpsOf(s);
    if (std::find(ops.begin(), ops.end(), op) != ops.end()) return s;
  }
  ADD_FAILURE() << "no step runs operator " << op;
  static const PlanStep none;
  return none;
}

std::string Shape(const NetworkPlan& plan, int t) {
  if (t < 0) return "-";
  const PlanTensor& s = plan.tensors[t];
  return std::to_string(s.h) + "x" + std::to_string(s.w) + "x" + std::to_string(s.c);
}

// ---------------------------------------------------------------------------------------------
// FuseActivation

TEST(NetworkPlan, ActivationsFuseIntoTheOperationBefore) {
  enum Before { kConv, kDepthwise, kTranspose };
  struct Case {
    Before before;
    OpKind kind;
    Pass pass;
    Activation act;
  };
  const Case cases[] = {
      {kConv, OpKind::Relu, Pass::Conv, Activation::Relu},
      {kConv, OpKind::HardSwish, Pass::Conv, Activation::HardSwish},
      {kConv, OpKind::Logistic, Pass::Conv, Activation::Sigmoid},
      {kDepthwise, OpKind::Relu, Pass::Depthwise, Activation::Relu},
      {kDepthwise, OpKind::HardSwish, Pass::Depthwise, Activation::HardSwish},
      {kTranspose, OpKind::Logistic, Pass::TransposeSigmoid, Activation::Sigmoid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(OpKindName(c.kind)) + " after " + PassName(c.pass));
    Graph g;
    const int x = g.Input(6, 8, 4);
    const int y = c.before == kConv ? g.Conv(x, 8, 3, 2) : c.before == kDepthwise ? g.Depthwise(x) : g.Transpose(x);
    const NetworkPlan plan = Plan(g.Out(g.Act(c.kind, y)));
    ASSERT_EQ(plan.steps.size(), 2u);
    EXPECT_EQ(plan.steps[0].pass, Pass::Input);
    const PlanStep& s = plan.steps[1];
    EXPECT_EQ(s.pass, c.pass);
    EXPECT_EQ(s.act, c.act);
    EXPECT_EQ(OpsOf(s), (std::vector<int>{0, 1}));
    EXPECT_EQ(s.src, plan.input);
    EXPECT_EQ(s.out, plan.output);
  }
}

TEST(NetworkPlan, ActivationsAreNotFusedWhereTheyWouldChangeTheResult) {
  struct Case {
    const char* label;
    Network net;
    int activation;      // the activation's node in the graph (its operator's place + 1)
    std::string reason;  // what the refusal says
  };
  std::vector<Case> cases;
  {  // The convolution's output is also read by the sum: it must be kept as it is.
    Graph g;
    const int x = g.Input(4, 4, 8);
    const int c = g.Conv(x, 8);
    cases.push_back({"an output read twice", g.Out(g.Sum(g.Act(OpKind::Relu, c), c)), 2,
                     "operator 11 (RELU): its input is also read elsewhere"});
  }
  {
    Graph g;
    const int x = g.Input(4, 4, 8);
    cases.push_back({"after a mean", g.Out(g.Act(OpKind::Relu, g.Mean(x))), 2,
                     "operator 11 (RELU): operator 10 (MEAN) before it cannot take an activation"});
  }
  {
    Graph g;
    const int x = g.Input(4, 4, 8);
    cases.push_back({"after a resize", g.Out(g.Act(OpKind::HardSwish, g.Resize(x))), 2,
                     "operator 11 (HARD_SWISH): operator 10 (RESIZE_BILINEAR) before it cannot take"});
  }
  {  // A convolution adds its residual after its activation: relu(conv + r) is not its form.
    Graph g;
    const int x = g.Input(4, 4, 8);
    const int r = g.Conv(x, 8);
    cases.push_back({"after a residual sum", g.Out(g.Act(OpKind::Relu, g.Sum(g.Conv(r, 8), r))), 4,
                     "operator 13 (RELU): operator 11 (CONV_2D) adds a tensor after its activation"});
  }
  {
    Graph g;
    const int x = g.Input(4, 4, 8);
    cases.push_back({"a second activation", g.Out(g.Act(OpKind::HardSwish, g.Act(OpKind::Relu, g.Conv(x, 8)))), 3,
                     "operator 12 (HARD_SWISH): a second activation after operator 10 (CONV_2D)"});
  }
  {  // The transposed convolution's program ends in a sigmoid, nothing else.
    Graph g;
    const int x = g.Input(4, 4, 8);
    cases.push_back({"RELU after the transposed convolution", g.Out(g.Act(OpKind::Relu, g.Transpose(x))), 2,
                     "operator 10 (Convolution2DTransposeBias): not followed by the LOGISTIC"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PlanGraph graph = GraphOf(c.net);
    ApplyRules(graph);
    EXPECT_TRUE(graph.nodes[c.activation].live);
    EXPECT_EQ(graph.nodes[c.activation].pass, Pass::None);
    EXPECT_FALSE(FuseActivation(graph, c.activation));
    const std::string error = Refusal(c.net);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// ---------------------------------------------------------------------------------------------
// FuseResidualAdd, FuseSourceAdd

TEST(NetworkPlan, ASumFusesIntoTheConvolutionThatMakesAnOperand) {
  for (const bool convolutionFirst : {true, false}) {
    SCOPED_TRACE(convolutionFirst ? "ADD(conv, r)" : "ADD(r, conv)");
    Graph g;
    const int x = g.Input(5, 7, 6);
    const int r = g.Conv(x, 8, 3, 1);  // read by the next convolution and the sum
    const int y = g.Act(OpKind::Relu, g.Conv(r, 8));
    const NetworkPlan plan = Plan(g.Out(convolutionFirst ? g.Sum(y, r) : g.Sum(r, y)));
    ASSERT_EQ(plan.steps.size(), 3u);
    const PlanStep& s = plan.steps[2];
    EXPECT_EQ(s.pass, Pass::Conv);
    EXPECT_EQ(s.act, Activation::Relu);
    EXPECT_EQ(s.residual, plan.steps[1].out);
    EXPECT_EQ(s.out, plan.output);
    EXPECT_EQ(OpsOf(s), (std::vector<int>{1, 2, 3}));
  }
  {  // Both operands made by convolutions that nothing else reads: the later one takes the sum.
    Graph g;
    const int x = g.Input(5, 7, 6);
    const int a = g.Conv(x, 8);
    const int b = g.Conv(x, 8);
    const NetworkPlan plan = Plan(g.Out(g.Sum(a, b)));
    ASSERT_EQ(plan.steps.size(), 3u);
    EXPECT_EQ(OpsOf(plan.steps[2]), (std::vector<int>{1, 2}));
    EXPECT_EQ(plan.steps[2].residual, plan.steps[1].out);
  }
}

TEST(NetworkPlan, ADepthwiseConvolutionAddsItsOwnSource) {
  Graph g;
  const int x = g.Input(6, 6, 8);
  const int t = g.Conv(x, 8);
  const int d = g.Act(OpKind::Relu, g.Depthwise(t, 3, 1));
  const NetworkPlan plan = Plan(g.Out(g.Sum(t, d)));
  ASSERT_EQ(plan.steps.size(), 3u);
  const PlanStep& s = plan.steps[2];
  EXPECT_EQ(s.pass, Pass::Depthwise);
  EXPECT_TRUE(s.addSource);
  EXPECT_EQ(s.act, Activation::Relu);
  EXPECT_EQ(s.src, plan.steps[1].out);
  EXPECT_EQ(OpsOf(s), (std::vector<int>{1, 2, 3}));
}

TEST(NetworkPlan, SumsNoRuleCoversAreRefused) {
  struct Case {
    const char* label;
    Network net;
    std::string reason;
  };
  std::vector<Case> cases;
  {  // Each operand is read elsewhere too, and the sum is the network's output.
    Graph g;
    const int x = g.Input(4, 4, 8);
    const int a = g.Conv(x, 8);
    const int b = g.Conv(x, 8);
    g.Sum(a, b);
    const int s = g.Last().output;
    g.Conv(a, 8);
    g.Conv(b, 8);
    cases.push_back({"operands read twice", g.Out(s), "operator 12 (ADD): no convolution makes an operand"});
  }
  {  // A depthwise convolution plus a tensor other than its own input.
    Graph g;
    const int x = g.Input(4, 4, 8);
    const int t = g.Conv(x, 8);
    const int u = g.Conv(x, 8);
    g.Conv(t, 8);  // t is read elsewhere, so no residual either
    const int s = g.Sum(g.Depthwise(u), t);
    cases.push_back({"not its source", g.Out(s), "operator 14 (ADD)"});
  }
  {  // The input added to itself: no pass makes either operand.
    Graph g;
    const int x = g.Input(4, 4, 8);
    cases.push_back({"the input's own sum", g.Out(g.Sum(x, x)), "operator 10 (ADD)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string error = Refusal(c.net);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// ---------------------------------------------------------------------------------------------
// FuseInputScale, FuseInputAdd

// A squeeze-excite block: the mean of t through two 1x1 convolutions to a 1 x 1 x C vector of
// weights in (0, 1) that multiplies t.
int SqueezeExcite(Graph& g, int t) {
  const int m = g.Mean(t);
  const int hidden = g.Act(OpKind::Relu, g.Conv(m, 4));
  return g.Act(OpKind::Logistic, g.Conv(hidden, 8));
}

TEST(NetworkPlan, AProductByAVectorScalesTheNextConvolutionsInput) {
  for (const bool vectorFirst : {false, true}) {
    SCOPED_TRACE(vectorFirst ? "MUL(s, t)" : "MUL(t, s)");
    Graph g;
    const int x = g.Input(6, 6, 8);
    const int t = g.Act(OpKind::HardSwish, g.Depthwise(x));
    const int s = SqueezeExcite(g, t);
    const int product = vectorFirst ? g.Product(s, t) : g.Product(t, s);
    const int mul = g.Last().index - kFirstIndex;
    const NetworkPlan plan = Plan(g.Out(g.Conv(product, 8)));
    // Input, depthwise, mean, the two 1x1 convolutions in one, the scaled convolution.
    ASSERT_EQ(plan.steps.size(), 5u);
    const PlanStep& c = plan.steps.back();
    EXPECT_EQ(c.pass, Pass::Conv);
    EXPECT_EQ(c.src, plan.steps[1].out);
    EXPECT_EQ(c.scale, plan.steps[3].out);
    EXPECT_EQ(Shape(plan, c.scale), "1x1x8");
    EXPECT_EQ(c.add, -1);
    EXPECT_EQ(OpsOf(c), (std::vector<int>{mul, mul + 1}));
  }
}

TEST(NetworkPlan, ASumReadByAConvolutionOrAMeanIsAddedToItsInput) {
  {  // (t * s + r) into a convolution: the sum's operand the product makes is the scaled one.
    Graph g;
    const int x = g.Input(6, 6, 8);
    const int t = g.Conv(x, 8);
    const int r = g.Conv(x, 8);
    g.Conv(r, 8);  // r is read elsewhere: not a residual
    const int r2 = g.Last().output;
    const int s = SqueezeExcite(g, t);
    const int sum = g.Sum(r, g.Product(t, s));
    const NetworkPlan plan = Plan(g.Out(g.Sum(g.Conv(sum, 8), r2)));
    ASSERT_FALSE(plan.steps.empty());
    const PlanStep& c = plan.steps.back();
    EXPECT_EQ(c.pass, Pass::Conv);
    EXPECT_EQ(Shape(plan, c.src), "6x6x8");
    EXPECT_EQ(c.src, StepOf(plan, 0).out);
    EXPECT_EQ(c.add, StepOf(plan, 1).out);
    EXPECT_EQ(c.residual, StepOf(plan, 2).out);
    EXPECT_EQ(Shape(plan, c.scale), "1x1x8");
  }
  {  // mean(a + b) of a sum nothing else reads.
    Graph g;
    const int x = g.Input(6, 6, 8);
    const int a = g.Conv(x, 8);
    const int b = g.Conv(x, 8);
    g.Conv(a, 8);
    g.Conv(b, 8);
    const NetworkPlan plan = Plan(g.Out(g.Conv(g.Mean(g.Sum(a, b)), 8)));
    const PlanStep& m = StepOf(plan, 5);
    EXPECT_EQ(m.pass, Pass::Mean);
    EXPECT_EQ(m.src, StepOf(plan, 0).out);
    EXPECT_EQ(m.add, StepOf(plan, 1).out);
    EXPECT_EQ(OpsOf(m), (std::vector<int>{4, 5}));
  }
}

TEST(NetworkPlan, ProductsNoRuleCoversAreRefused) {
  struct Case {
    const char* label;
    Network net;
    std::string reason;
  };
  std::vector<Case> cases;
  {  // The product is read by the convolution and by the network's second branch.
    Graph g;
    const int x = g.Input(4, 4, 8);
    const int t = g.Conv(x, 8);
    const int p = g.Product(t, SqueezeExcite(g, t));
    cases.push_back({"read twice", g.Out(g.Sum(g.Conv(p, 8), p)), "operator 16 (MUL): only a product by a 1 x 1 x C"});
  }
  {
    Graph g;
    const int x = g.Input(4, 4, 8);
    const int a = g.Conv(x, 8);
    cases.push_back({"two maps", g.Out(g.Conv(g.Product(a, x), 8)), "operator 11 (MUL)"});
  }
  {  // A product read by a mean: the mean program has no scale.
    Graph g;
    const int x = g.Input(4, 4, 8);
    const int t = g.Conv(x, 8);
    cases.push_back({"read by a mean", g.Out(g.Mean(g.Product(t, SqueezeExcite(g, t)))), "operator 16 (MUL)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string error = Refusal(c.net);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// ---------------------------------------------------------------------------------------------
// MoveConvolutionBeforeResize

TEST(NetworkPlan, AOneByOneConvolutionRunsBeforeTheResize) {
  // The decoder's form: a product by a vector, doubled, then a 1x1 convolution to fewer channels.
  Graph g;
  const int x = g.Input(4, 6, 8);
  const int t = g.Conv(x, 8);
  const int p = g.Product(t, SqueezeExcite(g, t));
  const int up = g.Conv(g.Resize(p), 3);
  const NetworkPlan plan = Plan(g.Out(up));
  ASSERT_FALSE(plan.steps.empty());
  const PlanStep& c = StepOf(plan, 8);
  const PlanStep& r = StepOf(plan, 7);
  EXPECT_EQ(c.pass, Pass::Conv);
  EXPECT_EQ(r.pass, Pass::Resize);
  EXPECT_EQ(Shape(plan, c.src), "4x6x8");
  EXPECT_EQ(c.src, StepOf(plan, 0).out);
  EXPECT_EQ(Shape(plan, c.scale), "1x1x8");
  EXPECT_EQ(Shape(plan, c.out), "4x6x3");
  EXPECT_EQ(r.src, c.out);
  EXPECT_EQ(r.out, plan.output);
  EXPECT_EQ(Shape(plan, r.out), "8x12x3");
  EXPECT_EQ(&plan.steps.back(), &r) << "the resize runs after the convolution it now reads";
}

TEST(NetworkPlan, ConvolutionsThatDoNotCommuteWithTheResizeStayAfterIt) {
  struct Case {
    const char* label;
    Network net;
  };
  std::vector<Case> cases;
  {
    Graph g;
    cases.push_back({"a 3x3 kernel", g.Out(g.Conv(g.Resize(g.Input(4, 6, 8)), 3, 3))});
  }
  {
    Graph g;
    cases.push_back({"a stride of 2", g.Out(g.Conv(g.Resize(g.Input(4, 6, 8)), 3, 1, 2))});
  }
  {  // relu(conv(resize)) is not resize(relu(conv)).
    Graph g;
    cases.push_back({"an activation after it", g.Out(g.Act(OpKind::Relu, g.Conv(g.Resize(g.Input(4, 6, 8)), 3)))});
  }
  {
    Graph g;
    const int r = g.Resize(g.Input(4, 6, 8));
    cases.push_back({"a resize read twice", g.Out(g.Sum(g.Conv(r, 8), r))});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PlanGraph graph = GraphOf(c.net);
    EXPECT_FALSE(MoveConvolutionBeforeResize(graph, 2)) << "the convolution is node 2";
    const NetworkPlan plan = Plan(c.net);
    const PlanStep& r = StepOf(plan, 0);
    const PlanStep& conv = StepOf(plan, 1);
    EXPECT_EQ(r.pass, Pass::Resize);
    EXPECT_EQ(r.src, plan.input);
    EXPECT_EQ(conv.src, r.out);
  }
}

// ---------------------------------------------------------------------------------------------
// FuseVectorConvolutions

int CountOf(const NetworkPlan& plan, Pass pass) {
  return static_cast<int>(
      std::count_if(plan.steps.begin(), plan.steps.end(), [&](const PlanStep& s) { return s.pass == pass; }));
}

TEST(NetworkPlan, ASqueezeExcitesTwoSmallLayersRunAsOnePass) {
  Graph g;
  const int x = g.Input(6, 6, 8);
  const int m = g.Mean(x);
  const int hidden = g.Act(OpKind::HardSwish, g.Conv(m, 4));  // operators 1, 2
  const int s = g.Act(OpKind::Logistic, g.Conv(hidden, 8));    // operators 3, 4
  const NetworkPlan plan = Plan(g.Out(g.Conv(g.Product(x, s), 5)));
  // Input, mean, the two layers, the scaled convolution.
  ASSERT_EQ(plan.steps.size(), 4u);
  const PlanStep& v = plan.steps[2];
  EXPECT_EQ(v.pass, Pass::VectorConvs);
  EXPECT_EQ(v.first, 1);
  EXPECT_EQ(v.op, 3);
  EXPECT_EQ(v.firstAct, Activation::HardSwish);
  EXPECT_EQ(v.act, Activation::Sigmoid);
  EXPECT_EQ(OpsOf(v), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(v.src, plan.steps[1].out);
  EXPECT_EQ(Shape(plan, v.out), "1x1x8");
  EXPECT_EQ(plan.steps[3].scale, v.out);

  // Folded before the activation after it, the pair takes that activation as its own.
  Graph h;
  const int first = h.Conv(h.Mean(h.Input(6, 6, 8)), 4);
  const Network& net = h.Out(h.Act(OpKind::Relu, h.Conv(first, 8)));
  PlanGraph graph = GraphOf(net);
  ASSERT_TRUE(FuseVectorConvolutions(graph, 3)) << "the second convolution is node 3";
  ASSERT_TRUE(FuseActivation(graph, 4));
  EXPECT_EQ(graph.nodes[3].pass, Pass::VectorConvs);
  EXPECT_EQ(graph.nodes[3].act, Activation::Relu);
  EXPECT_EQ(graph.nodes[3].firstAct, Activation::None);
  EXPECT_EQ(graph.nodes[3].out, net.output);
}

TEST(NetworkPlan, VectorConvolutionsStaySeparateWhereOnePassCannotRunBoth) {
  struct Case {
    const char* label;
    Network net;
  };
  std::vector<Case> cases;
  {  // The vector between them is read twice.
    Graph g;
    const int h = g.Conv(g.Mean(g.Input(6, 6, 8)), 4);
    cases.push_back({"a vector read twice", g.Out(g.Sum(g.Conv(h, 4), h))});
  }
  {
    Graph g;
    const int h = g.Conv(g.Mean(g.Input(6, 6, 8)), 4);
    cases.push_back({"a vector the network gives out", g.Outs({g.Conv(h, 8), h})});
  }
  {  // The first convolution reads a tensor of 2 x 2, the second a tensor of 2 x 2 too.
    Graph g;
    cases.push_back({"not vectors", g.Out(g.Conv(g.Conv(g.Input(2, 2, 8), 4), 8))});
  }
  {  // The second one adds a residual (its sum with another vector).
    Graph g;
    const int m = g.Mean(g.Input(6, 6, 8));
    cases.push_back({"a residual", g.Out(g.Sum(g.Conv(g.Conv(m, 4), 8), m))});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const NetworkPlan plan = Plan(c.net);
    EXPECT_EQ(CountOf(plan, Pass::VectorConvs), 0);
    EXPECT_GE(CountOf(plan, Pass::Conv), 2);
  }
}

// ---------------------------------------------------------------------------------------------
// What no program runs

TEST(NetworkPlan, ShapesTheProgramsDoNotRunAreRefusedByOperator) {
  struct Case {
    const char* label;
    Network net;
    std::string reason;
  };
  std::vector<Case> cases;
  {
    Graph g;
    g.Conv(g.Input(6, 6, 4), 8, 3);
    g.Last().kernelW = 1;
    cases.push_back({"a 3x1 kernel", g.Out(g.Last().output), "operator 10 (CONV_2D): a 3x1 kernel of stride 1x1"});
  }
  {
    Graph g;
    g.Depthwise(g.Input(6, 6, 4), 3, 2);
    g.Last().strideW = 1;
    cases.push_back({"unequal strides", g.Out(g.Last().output), "operator 10 (DEPTHWISE_CONV_2D): a 3x3 kernel of stride 2x1"});
  }
  {  // The transposed convolution's program writes the mask, one channel, bottom row first.
    Graph g;
    const int t = g.Act(OpKind::Logistic, g.Transpose(g.Input(4, 4, 8)));
    cases.push_back({"a mask read on", g.Out(g.Conv(t, 4)), "operator 10 (Convolution2DTransposeBias): its program writes the network's output"});
  }
  {
    Graph g;
    g.Transpose(g.Input(4, 4, 8));
    g.Last().weightShape[0] = 2;
    const int t = g.Act(OpKind::Logistic, g.Last().output);
    cases.push_back({"two channels", g.Out(t), "operator 10 (Convolution2DTransposeBias): its program runs a 2x2 kernel"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string error = Refusal(c.net);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// ---------------------------------------------------------------------------------------------
// The whole-body networks' operators: fused activations, FusePadIntoConvolution,
// FoldSameShapeReshape, FuseReshapeIntoGather, FuseResizeAdd, and the passes of their own

TEST(NetworkPlan, AFusedActivationOfASumIsTakenAfterTheResidual) {
  Graph g;
  const int x = g.Input(4, 4, 8);
  const int a = g.Conv(x, 8);
  g.Last().activation = FusedActivation::Relu6;
  const int b = g.Conv(a, 8);
  const int sum = g.Sum(x, b);
  g.Last().activation = FusedActivation::Relu6;
  const NetworkPlan plan = Plan(g.Out(sum));
  ASSERT_EQ(plan.steps.size(), 3u);
  EXPECT_EQ(plan.steps[1].act, Activation::Relu6);  // the convolution's own
  const PlanStep& s = StepOf(plan, 2);
  EXPECT_EQ(OpsOf(s), (std::vector<int>{1, 2}));
  EXPECT_EQ(s.act, Activation::None);
  EXPECT_EQ(s.residual, plan.input);
  EXPECT_EQ(s.post, Activation::Relu6);
  EXPECT_EQ(s.out, plan.output);
}

TEST(NetworkPlan, APadIsFoldedIntoEveryValidConvolutionThatReadsIt) {
  Graph g;
  const int x = g.Conv(g.Input(8, 8, 8), 8);
  const int padded = g.Pad(x, 1, 1, 2, 2);
  const int a = g.Valid(OpKind::DepthwiseConv2D, padded, 8, 3, 2);
  const int b = g.Valid(OpKind::Conv2D, padded, 4, 3, 2);
  const NetworkPlan plan = Plan(g.Outs({a, b}));
  ASSERT_EQ(plan.steps.size(), 4u);
  for (int op : {2, 3}) {
    const PlanStep& s = StepOf(plan, op);
    EXPECT_EQ(Shape(plan, s.src), "8x8x8");
    EXPECT_EQ(s.padTop, 1);
    EXPECT_EQ(s.padLeft, 2);
  }
  EXPECT_EQ(Shape(plan, plan.outputs[0]), "4x5x8");
  EXPECT_EQ(Shape(plan, plan.outputs[1]), "4x5x4");
  EXPECT_EQ(StepOf(plan, 0).padTop, -1) << "the convolution before keeps its own padding";
}

// The detector's heads: a reshape of each convolution's output into [1, n, c], joined along n;
// the landmark network's: a 2x2 VALID convolution to 1 x 1 x c reshaped to [1, c].
TEST(NetworkPlan, ReshapesAreGatheredIntoTheConcatenationOrFoldedAway) {
  Graph g;
  const int x = g.Input(4, 4, 8);
  const int a = g.Conv(x, 2);                       // 4 x 4 x 2: 16 anchors of 2 values... as 32 of 1
  const int b = g.Conv(g.Pool(x), 2);               // 2 x 2 x 2: 8 of 1
  const int joined = g.Join({g.Reshape(a, 32, 1), g.Reshape(b, 8, 1)}, 2);
  const int head = g.Valid(OpKind::Conv2D, g.Pool(g.Pool(x)), 6, 1, 1);
  const int flat = g.Other(OpKind::Reshape, {head}, 1, 1, 6);
  const int spread = g.Spread(g.Conv(x, 8), 2);
  const NetworkPlan plan = Plan(g.Outs({joined, flat, spread}));
  const PlanStep& gather = StepOf(plan, 5);
  EXPECT_EQ(gather.pass, Pass::Gather);
  EXPECT_EQ(OpsOf(gather), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(gather.axis, 2);
  EXPECT_EQ(gather.src, StepOf(plan, 0).out);
  EXPECT_EQ(gather.more, (std::vector<int>{StepOf(plan, 2).out}));
  EXPECT_EQ(gather.lengths, (std::vector<int>{32, 8}));
  EXPECT_EQ(OpsOf(StepOf(plan, 8)), (std::vector<int>{8, 9})) << "the reshape to the same shape is the convolution's";
  EXPECT_EQ(StepOf(plan, 11).pass, Pass::DepthToSpace);
  EXPECT_EQ(StepOf(plan, 1).pass, Pass::MaxPool);
  ASSERT_EQ(plan.outputs.size(), 3u);
  EXPECT_EQ(Shape(plan, plan.outputs[0]), "1x40x1");
  EXPECT_EQ(Shape(plan, plan.outputs[1]), "1x1x6");
  EXPECT_EQ(Shape(plan, plan.outputs[2]), "8x8x2");
}

TEST(NetworkPlan, ASumOfAResizeAndASkipIsAddedByTheResize) {
  Graph g;
  const int x = g.Input(4, 4, 8);
  const int skip = g.Conv(x, 8, 3);
  const int big = g.Conv(skip, 8);
  g.Last().activation = FusedActivation::Relu6;
  const int small = g.Conv(g.Pool(x), 8);
  g.Last().activation = FusedActivation::Relu6;
  const int sum = g.Sum(g.Resize(small), skip);  // skip is read twice: no convolution takes it
  const NetworkPlan plan = Plan(g.Outs({sum, big}));
  const PlanStep& r = StepOf(plan, 5);
  EXPECT_EQ(r.pass, Pass::Resize);
  EXPECT_EQ(OpsOf(r), (std::vector<int>{4, 5}));
  EXPECT_EQ(r.add, StepOf(plan, 0).out);
  EXPECT_EQ(r.out, plan.output);
}

TEST(NetworkPlan, WholeBodyOperatorsNoRuleCoversAreRefused) {
  struct Case {
    const char* label;
    Network net;
    std::string reason;
  };
  std::vector<Case> cases;
  {
    Graph g;
    const int p = g.Pad(g.Input(6, 6, 4), 1, 1, 1, 1);
    cases.push_back({"a PAD read by a SAME convolution", g.Out(g.Conv(p, 4, 3)),
                     "operator 10 (PAD): only a PAD read by VALID convolutions alone"});
  }
  {
    Graph g;
    const int p = g.Pad(g.Input(6, 6, 4), 1, 1, 1, 1);
    g.Valid(OpKind::Conv2D, p, 4, 3, 1);
    cases.push_back({"a PAD also read by a mean", g.Outs({g.Last().output, g.Mean(p)}),
                     "operator 10 (PAD): only a PAD read by VALID convolutions alone"});
  }
  {  // The convolution reads pad(x) + r: r is of the padded shape, x is not.
    Graph g;
    const int x = g.Input(4, 4, 4);
    const int p = g.Pad(x, 2, 2, 2, 2);
    const int sum = g.Sum(p, g.Resize(x));
    cases.push_back({"a padded sum", g.Out(g.Valid(OpKind::Conv2D, sum, 4, 3, 1)),
                     "operator 10 (PAD): only a PAD read by VALID convolutions alone"});
  }
  {
    Graph g;
    const int p = g.Pad(g.Input(6, 6, 4), 1, 1, 1, 1);
    cases.push_back({"a padded output", g.Outs({p, g.Valid(OpKind::Conv2D, p, 4, 3, 1)}), "operator 10 (PAD)"});
  }
  {
    Graph g;
    const int x = g.Input(2, 2, 4);
    std::vector<int> parts;
    for (int k = 0; k < 5; ++k) parts.push_back(g.Conv(x, 4));
    cases.push_back({"five parts", g.Out(g.Join(parts, 3)),
                     "operator 15 (CONCATENATION): 5 parts; the gather program reads at most 4"});
  }
  {  // The resize would add the skip, but not activate the sum.
    Graph g;
    const int x = g.Input(2, 2, 4);
    g.Sum(g.Resize(x), g.Resize(x));
    g.Last().activation = FusedActivation::Relu6;
    cases.push_back({"an activated sum of two resizes", g.Out(g.Last().output),
                     "operator 12 (ADD): its activation follows the sum"});
  }
  {
    Graph g;
    g.Spread(g.Input(2, 2, 8), 2);
    g.Last().blockSize = 3;
    cases.push_back({"a block that does not fit", g.Out(g.Last().output),
                     "operator 10 (DEPTH_TO_SPACE): block 3 does not spread"});
  }
  {
    Graph g;
    g.Pool(g.Input(4, 4, 8));
    g.Last().kernelW = 3;
    cases.push_back({"a 2x3 window", g.Out(g.Last().output), "operator 10 (MAX_POOL_2D): a 2x3 window"});
  }
  {
    Graph g;
    const int x = g.Input(4, 4, 8);
    Network net = g.Out(g.Conv(x, 8));
    net.inputs = {x, x};
    cases.push_back({"two inputs", net, "the network has 2 inputs; the passes read one"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string error = Refusal(c.net);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    bool listed = false;
    for (const std::string& gap : PlanGaps(c.net)) listed = listed || gap.find(c.reason) != std::string::npos;
    EXPECT_TRUE(listed) << "PlanGaps leaves out: " << c.reason;
  }
}

TEST(NetworkPlan, ANetworkOfTooManyOperatorsIsRefusedBeforeAnyRuleRuns) {
  Graph g;
  int t = g.Input(1, 1, 4);
  for (size_t k = 0; k <= kMaxPlannedOperators; ++k) t = g.Conv(t, 4);
  const std::string error = Refusal(g.Out(t));
  EXPECT_EQ(error, "the network has 4097 operators, more than the 4096 the planner takes");
}

// ---------------------------------------------------------------------------------------------
// The compiled-in model

// The model's notes count 136 operators: 43 convolutions, 11 depthwise, 10 means, 3 resizes and
// the transposed convolution are passes; its 22 + 11 + 11 activations, 10 squeeze-excite products
// and 14 sums fold into them. Three 1x1 convolutions read a doubling. Nine of the squeeze-excite
// blocks' pairs of small layers run as one pass each (the tenth's first layer reads the block's
// input, not a vector).
TEST(NetworkPlan, TheSelfieModelIsPlannedFromItsGraph) {
  const Network& net = EmbeddedSelfieNetwork();
  const NetworkPlan plan = Plan(net);
  std::map<Pass, int> passes;
  std::vector<int> runs(net.ops.size(), 0);
  for (const PlanStep& s : plan.steps) {
    ++passes[s.pass];
    for (int op : OpsOf(s)) ++runs[static_cast<size_t>(op)];
  }
  ASSERT_EQ(plan.steps.size(), 60u);
  EXPECT_EQ(passes[Pass::Input], 1);
  EXPECT_EQ(passes[Pass::Conv], 25);
  EXPECT_EQ(passes[Pass::VectorConvs], 9);
  EXPECT_EQ(passes[Pass::Depthwise], 11);
  EXPECT_EQ(passes[Pass::Mean], 10);
  EXPECT_EQ(passes[Pass::Resize], 3);
  EXPECT_EQ(passes[Pass::TransposeSigmoid], 1);
  EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), static_cast<long>(net.ops.size())) << "each operator runs once";
  EXPECT_EQ(plan.steps.back().pass, Pass::TransposeSigmoid);
  EXPECT_EQ(plan.steps.back().out, plan.output);
  EXPECT_EQ(Shape(plan, plan.input), "144x256x3");
  EXPECT_EQ(Shape(plan, plan.output), "144x256x1");

  // The doublings: 9x16 to 18x32, 18x32 to 36x64, 36x64 to 72x128, each of what a 1x1
  // convolution made at the smaller size.
  std::vector<std::string> resizes;
  for (size_t i = 0; i < plan.steps.size(); ++i) {
    const PlanStep& s = plan.steps[i];
    if (s.pass != Pass::Resize) continue;
    resizes.push_back(Shape(plan, s.src) + " to " + Shape(plan, s.out));
    ASSERT_GT(i, 0u);
    EXPECT_EQ(plan.steps[i - 1].pass, Pass::Conv);
    EXPECT_EQ(plan.steps[i - 1].out, s.src);
  }
  EXPECT_EQ(resizes, (std::vector<std::string>{"9x16x24 to 18x32x24", "18x32x16 to 36x64x16", "36x64x16 to 72x128x16"}));

  // Every step reads only what an earlier one wrote.
  std::vector<bool> written(plan.tensors.size(), false);
  for (const PlanStep& s : plan.steps) {
    for (int t : {s.src, s.scale, s.add, s.residual}) {
      if (t >= 0) {
        EXPECT_TRUE(written[static_cast<size_t>(t)]) << "tensor " << t;
      }
    }
    written[static_cast<size_t>(s.out)] = true;
  }
}


// ---------------------------------------------------------------------------------------------
// ShareTextures

// A step that reads `reads` (its source first, then a gather's further parts) and writes `out`.
PlanStep Step(int out, std::vector<int> reads, int residual = -1) {
  PlanStep s;
  s.pass = reads.size() > 1 ? Pass::Gather : Pass::Conv;
  s.out = out;
  if (!reads.empty()) s.src = reads[0];
  s.more.assign(reads.begin() + (reads.empty() ? 0 : 1), reads.end());
  s.residual = residual;
  return s;
}

// Every rule of the sharing checked from the steps alone: tensors in one texture have lives
// (write to last read) that share no step, and a kept tensor has its texture alone.
void ExpectSharedSafely(const std::vector<PlanStep>& steps, const std::vector<TextureSize>& sizes,
                        const std::vector<int>& kept, const std::vector<int>& texture) {
  ASSERT_EQ(texture.size(), sizes.size());
  std::vector<int> first(sizes.size(), -1), last(sizes.size(), -1);
  for (size_t i = 0; i < steps.size(); ++i) {
    first[static_cast<size_t>(steps[i].out)] = last[static_cast<size_t>(steps[i].out)] = static_cast<int>(i);
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    const PlanStep& s = steps[i];
    std::vector<int> reads = s.more;
    for (int t : {s.src, s.scale, s.add, s.residual}) {
      if (t >= 0) reads.push_back(t);
    }
    for (int t : reads) {
      last[static_cast<size_t>(t)] = std::max(last[static_cast<size_t>(t)], static_cast<int>(i));
      EXPECT_NE(texture[static_cast<size_t>(t)], texture[static_cast<size_t>(s.out)])
          << "step " << i << " reads tensor " << t << " from the texture it writes tensor " << s.out << " into";
    }
  }
  for (size_t a = 0; a < sizes.size(); ++a) {
    ASSERT_GE(texture[a], 0) << "tensor " << a;
    for (size_t b = a + 1; b < sizes.size(); ++b) {
      if (texture[a] != texture[b]) continue;
      EXPECT_TRUE(last[a] < first[b] || last[b] < first[a])
          << "tensors " << a << " (steps " << first[a] << "-" << last[a] << ") and " << b << " (steps " << first[b]
          << "-" << last[b] << ") share texture " << texture[a];
      const bool keptA = std::find(kept.begin(), kept.end(), static_cast<int>(a)) != kept.end();
      const bool keptB = std::find(kept.begin(), kept.end(), static_cast<int>(b)) != kept.end();
      EXPECT_FALSE(keptA || keptB) << "tensors " << a << " and " << b << " share texture " << texture[a];
    }
  }
}

int TextureCount(const std::vector<int>& texture) {
  return texture.empty() ? 0 : *std::max_element(texture.begin(), texture.end()) + 1;
}

TEST(ShareTextures, TensorsTakeTurnsOnlyBetweenTheirLives) {
  const TextureSize a{64, 32}, b{16, 8};
  struct Case {
    const char* name;
    std::vector<PlanStep> steps;
    std::vector<TextureSize> sizes;
    std::vector<int> kept;
    std::vector<int> want;
  };
  const Case cases[] = {
      // A chain: two textures take turns between the input and the output.
      {"chain",
       {Step(0, {}), Step(1, {0}), Step(2, {1}), Step(3, {2}), Step(4, {3}), Step(5, {4})},
       {a, a, a, a, a, a},
       {0, 5},
       {0, 1, 2, 1, 2, 3}},
      // Tensor 1 is added back four steps after it is written: 3 may not take its texture,
      // 4 takes 2's (read for the last time by the step before).
      {"residual read long after its write",
       {Step(0, {}), Step(1, {0}), Step(2, {1}), Step(3, {2}), Step(4, {3}, 1), Step(5, {4})},
       {a, a, a, a, a, a},
       {0, 5},
       {0, 1, 2, 3, 2, 4}},
      // A gather reads its parts for the last time as it writes: none of theirs is free yet.
      {"gather of several parts",
       {Step(0, {}), Step(1, {0}), Step(2, {0}), Step(3, {1, 2, 1}), Step(4, {3})},
       {a, a, a, a, a},
       {0, 4},
       {0, 1, 2, 3, 4}},
      // A smaller tensor takes a free larger texture as it is: 3 finds 1's free, 4 finds 2's.
      {"smaller",
       {Step(0, {}), Step(1, {0}), Step(2, {1}), Step(3, {2}), Step(4, {3})},
       {a, a, a, b, b},
       {0},
       {0, 1, 2, 1, 2}},
      // 4 (64 x 16) finds 1's texture (16 x 8) and 2's (64 x 32) free and takes 2's, which need
      // not grow; 5 (8 x 64) would grow 1's by more than its own texels and takes a new one.
      {"growth",
       {Step(0, {}), Step(1, {0}), Step(2, {0}), Step(3, {1, 2}), Step(4, {3}), Step(5, {3}), Step(6, {4, 5})},
       {b, b, a, a, TextureSize{64, 16}, TextureSize{8, 64}, b},
       {0, 6},
       {0, 1, 2, 3, 2, 4, 5}},
      // An output read by later steps still keeps its texture after them; a tensor no step
      // reads gives its texture back at once.
      {"kept and unread",
       {Step(0, {}), Step(1, {0}), Step(2, {1}), Step(3, {2}), Step(4, {0}), Step(5, {4})},
       {a, a, a, a, a, a},
       {0, 1, 5},
       {0, 1, 2, 3, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int> texture = ShareTextures(c.steps, c.sizes, c.kept);
    EXPECT_EQ(texture, c.want);
    ExpectSharedSafely(c.steps, c.sizes, c.kept, texture);
  }
}

// The compiled-in networks' plans, shared as GpuNetwork shares them: packed textures
// (ceil(c / 4) * w by h), the input and the outputs kept.
TEST(ShareTextures, TheNetworksPlansShareSafely) {
  Network detector, landmark;
  std::string error;
  for (auto [net, file] : {std::pair{&detector, PoseDetectorModel()}, std::pair{&landmark, PoseLandmarkModel()}}) {
    ASSERT_TRUE(LoadNetwork(file.data, file.size, net, &error)) << error;
  }
  const std::pair<const char*, const Network*> nets[] = {
      {"selfie", &EmbeddedSelfieNetwork()}, {"detector", &detector}, {"landmark", &landmark}};
  for (const auto& [name, net] : nets) {
    SCOPED_TRACE(name);
    const NetworkPlan plan = Plan(*net);
    std::vector<TextureSize> sizes;
    for (const PlanTensor& t : plan.tensors) sizes.push_back(TextureSize{(t.c + 3) / 4 * t.w, t.h});
    std::vector<int> kept = plan.outputs;
    kept.push_back(plan.input);
    const std::vector<int> texture = ShareTextures(plan.steps, sizes, kept);
    ExpectSharedSafely(plan.steps, sizes, kept, texture);
    // Texels: one texture per tensor, against the shared textures.
    std::vector<TextureSize> held(static_cast<size_t>(TextureCount(texture)));
    long each = 0;
    for (size_t t = 0; t < sizes.size(); ++t) {
      each += static_cast<long>(sizes[t].w) * sizes[t].h;
      TextureSize& h = held[static_cast<size_t>(texture[t])];
      h.w = std::max(h.w, sizes[t].w);
      h.h = std::max(h.h, sizes[t].h);
    }
    long shared = 0;
    for (const TextureSize& h : held) shared += static_cast<long>(h.w) * h.h;
    std::printf("%s: %zu tensors in %d textures, %.2f M texels instead of %.2f M\n", name, plan.tensors.size(),
                TextureCount(texture), static_cast<double>(shared) / 1e6, static_cast<double>(each) / 1e6);
    EXPECT_LT(shared * 3, each * 2);
  }
}

// ---------------------------------------------------------------------------------------------
// StepsNeeded

TEST(StepsNeeded, OnlyWhatReachesTheNeededTensorsIsRun) {
  // 1 feeds 2 and 3; 4 reads 3 alone; 5 gathers 2 and 1.
  const std::vector<PlanStep> steps = {Step(0, {}),  Step(1, {0}), Step(2, {1}),
                                       Step(3, {1}), Step(4, {3}), Step(5, {2, 1})};
  struct Case {
    std::vector<int> needed;
    std::vector<bool> want;
  };
  const Case cases[] = {
      {{5}, {true, true, true, false, false, true}},
      {{4}, {true, true, false, true, true, false}},
      {{2, 4}, {true, true, true, true, true, false}},
      {{0}, {true, false, false, false, false, false}},
      {{}, {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.needed));
    EXPECT_EQ(StepsNeeded(steps, c.needed), c.want);
  }
}

// The landmark network's world points (its fifth output) are read by none of our passes: the
// steps that only they need.
TEST(StepsNeeded, TheLandmarkNetworksWorldPointsHaveStepsOfTheirOwn) {
  Network landmark;
  std::string error;
  const EmbeddedFile file = PoseLandmarkModel();
  ASSERT_TRUE(LoadNetwork(file.data, file.size, &landmark, &error)) << error;
  const NetworkPlan plan = Plan(landmark);
  ASSERT_EQ(plan.outputs.size(), 5u);
  const std::vector<int> used(plan.outputs.begin(), plan.outputs.begin() + 4);
  const std::vector<bool> keep = StepsNeeded(plan.steps, used);
  const long kept = std::count(keep.begin(), keep.end(), true);
  std::printf("landmark network: %zu steps, %ld without the world points\n", plan.steps.size(), kept);
  for (size_t i = 0; i < plan.steps.size(); ++i) {
    const int out = plan.steps[i].out;
    if (out == plan.outputs[4]) {
      EXPECT_FALSE(keep[i]) << "the world points' step";
    }
    if (std::find(used.begin(), used.end(), out) != used.end()) {
      EXPECT_TRUE(keep[i]) << "tensor " << out;
    }
  }
  EXPECT_LT(kept, static_cast<long>(plan.steps.size()));
}

}  // namespace
}  // namespace qelfx::segment

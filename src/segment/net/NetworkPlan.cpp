#include "segment/net/NetworkPlan.h"

#include <algorithm>
#include <utility>

namespace qelfx::segment {

namespace {

bool IsActivation(OpKind kind) {
  return kind == OpKind::Relu || kind == OpKind::HardSwish || kind == OpKind::Logistic;
}

Activation ActivationOf(OpKind kind) {
  switch (kind) {
    case OpKind::Relu: return Activation::Relu;
    case OpKind::HardSwish: return Activation::HardSwish;
    case OpKind::Logistic: return Activation::Sigmoid;
    default: return Activation::None;
  }
}

Activation ActivationOf(FusedActivation fused) {
  switch (fused) {
    case FusedActivation::Relu: return Activation::Relu;
    case FusedActivation::Relu6: return Activation::Relu6;
    case FusedActivation::None: break;
  }
  return Activation::None;
}

// A node of the given kind that no rule has made a pass yet.
bool Pending(const PlanStep& s, OpKind kind) { return s.live && s.pass == Pass::None && s.kind == kind; }

bool SameShape(const PlanTensor& a, const PlanTensor& b) { return a.h == b.h && a.w == b.w && a.c == b.c; }

// Node `from` taken into node `into`: its operator is run by `into` from now on.
void Absorb(PlanGraph& g, int from, int into) {
  PlanStep& f = g.nodes[from];
  PlanStep& s = g.nodes[into];
  s.fused.push_back(f.op);
  s.fused.insert(s.fused.end(), f.fused.begin(), f.fused.end());
  f.live = false;
}

// Node `from`, which reads what node `into` writes, folded into it: `into` writes its output.
void FoldAfter(PlanGraph& g, int from, int into) {
  g.nodes[into].out = g.nodes[from].out;
  Absorb(g, from, into);
}

// "operator 12 (MUL)": the operator by its place in the model file, as the loader names it.
std::string Label(const PlanGraph& g, int n) {
  const PlanStep& s = g.nodes[n];
  if (s.op < 0) return "the network's input";
  const Op& op = g.net->ops[s.op];
  return "operator " + std::to_string(op.index >= 0 ? op.index : s.op) + " (" + OpKindName(op.kind) + ")";
}

// Why no rule made node `n` a pass.
std::string Unfolded(const PlanGraph& g, int n) {
  const PlanStep& s = g.nodes[n];
  const std::string label = Label(g, n);
  if (IsActivation(s.kind)) {
    const int w = g.Writer(s.src);
    if (g.SoleReader(s.src) != n) return label + ": its input is also read elsewhere, so no pass can take the activation";
    if (w < 0) return label + ": no pass writes its input";
    const PlanStep& before = g.nodes[w];
    if (before.act != Activation::None) return label + ": a second activation after " + Label(g, w);
    if (before.residual >= 0 || before.addSource) {
      return label + ": " + Label(g, w) + " adds a tensor after its activation, so the activation cannot follow the sum";
    }
    return label + ": " + Label(g, w) + " before it cannot take an activation";
  }
  switch (s.kind) {
    case OpKind::TransposeConvBias:
      return label + ": not followed by the LOGISTIC its program ends in (or its output is also read elsewhere)";
    case OpKind::Mul:
      return label + ": only a product by a 1 x 1 x C vector read by a convolution alone is run (as its input's scale)";
    case OpKind::Add:
      if (s.act != Activation::None) {
        return label + ": its activation follows the sum, and no convolution that makes an operand nothing else "
                       "reads can add the other before an activation of its own";
      }
      return label +
             ": no convolution makes an operand that nothing else reads, no convolution or mean alone reads "
             "the sum, and no resize alone makes an operand";
    case OpKind::Pad:
      return label + ": only a PAD read by VALID convolutions alone, as their input, is run (as their padding)";
    default: return label + ": no program runs it yet";
  }
}

// What the programs run: square kernels, equal strides, the transposed convolution of the mask.
bool CheckPass(const PlanGraph& g, int n, std::string* error) {
  const PlanStep& s = g.nodes[n];
  if (s.op < 0) return true;
  const Op& op = g.net->ops[s.op];
  switch (s.pass) {
    case Pass::Conv:
    case Pass::Depthwise:
      if (op.kernelH != op.kernelW || op.strideH != op.strideW) {
        *error = Label(g, n) + ": a " + std::to_string(op.kernelH) + "x" + std::to_string(op.kernelW) +
                 " kernel of stride " + std::to_string(op.strideH) + "x" + std::to_string(op.strideW) +
                 "; the programs run square kernels of equal strides";
        return false;
      }
      return true;
    case Pass::MaxPool:
      if (op.kernelH != op.kernelW || op.strideH != op.strideW) {
        *error = Label(g, n) + ": a " + std::to_string(op.kernelH) + "x" + std::to_string(op.kernelW) +
                 " window of stride " + std::to_string(op.strideH) + "x" + std::to_string(op.strideW) +
                 "; the program runs square windows of equal strides";
        return false;
      }
      return true;
    case Pass::DepthToSpace: {
      const PlanTensor& in = g.tensors[s.src];
      const PlanTensor& out = g.tensors[s.out];
      const int b = op.blockSize;
      if (b < 1 || out.h != in.h * b || out.w != in.w * b || out.c * b * b != in.c) {
        *error = Label(g, n) + ": block " + std::to_string(b) + " does not spread its input over its output";
        return false;
      }
      return true;
    }
    case Pass::Gather: {
      const int parts = 1 + static_cast<int>(s.more.size());
      if (parts > kMaxGatherParts) {
        *error = Label(g, n) + ": " + std::to_string(parts) + " parts; the gather program reads at most " +
                 std::to_string(kMaxGatherParts);
        return false;
      }
      const PlanTensor& out = g.tensors[s.out];
      long long total = 0;
      long long partValues = 0, readValues = 0;
      for (int k = 0; k < parts; ++k) {
        const PlanTensor& src = g.tensors[k == 0 ? s.src : s.more[static_cast<size_t>(k - 1)]];
        const int length = s.lengths[static_cast<size_t>(k)];
        total += length;
        partValues += static_cast<long long>(length) * (s.axis == 2 ? out.h * out.c : out.h * out.w);
        readValues += static_cast<long long>(src.h) * src.w * src.c;
      }
      const int extent = s.axis == 2 ? out.w : out.c;
      if ((s.axis != 2 && s.axis != 3) || total != extent || partValues != readValues) {
        *error = Label(g, n) + ": its parts do not fill its output along axis " + std::to_string(s.axis);
        return false;
      }
      return true;
    }
    case Pass::TransposeSigmoid:
      if (op.weightShape.size() != 4 || op.weightShape[0] != 1 || op.kernelH != 2 || op.kernelW != 2 ||
          op.strideH != 2 || op.strideW != 2) {
        *error = Label(g, n) + ": its program runs a 2x2 kernel of stride 2 to one channel";
        return false;
      }
      if (s.out != g.output || g.outputs.size() != 1) {
        *error = Label(g, n) + ": its program writes the network's output, which this is not";
        return false;
      }
      return true;
    default: return true;
  }
}

std::vector<int> Reads(const PlanStep& s) {
  std::vector<int> reads;
  for (int t : {s.src, s.scale, s.add, s.residual}) {
    if (t >= 0) reads.push_back(t);
  }
  reads.insert(reads.end(), s.more.begin(), s.more.end());
  return reads;
}

}  // namespace

const char* PassName(Pass pass) {
  switch (pass) {
    case Pass::Input: return "input";
    case Pass::Conv: return "convolution";
    case Pass::Depthwise: return "depthwise";
    case Pass::Mean: return "mean";
    case Pass::Resize: return "resize";
    case Pass::TransposeSigmoid: return "transpose";
    case Pass::MaxPool: return "max pool";
    case Pass::DepthToSpace: return "depth to space";
    case Pass::Gather: return "gather";
    case Pass::VectorConvs: return "vector convolutions";
    case Pass::None: break;
  }
  return "none";
}

int PlanGraph::Writer(int tensor) const {
  if (tensor < 0) return -1;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    if (nodes[n].live && nodes[n].out == tensor) return static_cast<int>(n);
  }
  return -1;
}

bool PlanGraph::IsOutput(int tensor) const {
  return std::find(outputs.begin(), outputs.end(), tensor) != outputs.end();
}

std::vector<int> PlanGraph::Readers(int tensor) const {
  std::vector<int> readers;
  if (tensor < 0) return readers;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    if (!nodes[n].live) continue;
    const std::vector<int> reads = Reads(nodes[n]);
    if (std::find(reads.begin(), reads.end(), tensor) != reads.end()) readers.push_back(static_cast<int>(n));
  }
  return readers;
}

int PlanGraph::SoleReader(int tensor) const {
  if (tensor < 0 || IsOutput(tensor)) return -1;
  int reader = -1, reads = 0;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    if (!nodes[n].live) continue;
    for (int t : Reads(nodes[n])) {
      if (t != tensor) continue;
      reader = static_cast<int>(n);
      ++reads;
    }
  }
  return reads == 1 ? reader : -1;
}

PlanGraph GraphOf(const Network& net) {
  PlanGraph g;
  g.net = &net;
  g.output = net.output;
  g.outputs = net.outputs;
  if (g.outputs.empty() && net.output >= 0) g.outputs.push_back(net.output);
  for (const TensorInfo& t : net.tensors) g.tensors.push_back({t.h, t.w, t.c});
  PlanStep input;
  input.pass = Pass::Input;
  input.out = net.input;
  g.nodes.push_back(input);
  for (std::size_t k = 0; k < net.ops.size(); ++k) {
    const Op& op = net.ops[k];
    PlanStep s;
    s.kind = op.kind;
    s.op = static_cast<int>(k);
    s.out = op.output;
    s.src = op.inputs.empty() ? -1 : op.inputs[0];
    const int second = op.inputs.size() > 1 ? op.inputs[1] : -1;
    // The operator's own activation, on its output (a convolution's) or on its sum (an ADD's).
    s.act = ActivationOf(op.activation);
    switch (op.kind) {
      case OpKind::Conv2D: s.pass = Pass::Conv; break;
      case OpKind::DepthwiseConv2D: s.pass = Pass::Depthwise; break;
      case OpKind::MaxPool2D: s.pass = Pass::MaxPool; break;
      case OpKind::DepthToSpace: s.pass = Pass::DepthToSpace; break;
      case OpKind::Mean: s.pass = Pass::Mean; break;
      case OpKind::ResizeBilinear: s.pass = Pass::Resize; break;
      case OpKind::Mul: s.scale = second; break;
      case OpKind::Add: s.add = second; break;
      // The transposed convolution becomes a pass with the sigmoid its program ends in.
      case OpKind::TransposeConvBias:
      case OpKind::Relu:
      case OpKind::HardSwish:
      case OpKind::Logistic: break;
      // A gather of its operands along the axis, each of its own extent along it.
      case OpKind::Concatenation:
        s.pass = Pass::Gather;
        s.axis = op.axis;
        if (op.inputs.size() > 1) s.more.assign(op.inputs.begin() + 1, op.inputs.end());
        for (int t : op.inputs) {
          const TensorInfo& part = net.tensors[static_cast<size_t>(t)];
          s.lengths.push_back(op.axis == 2 ? part.w : part.c);
        }
        break;
      // A gather of one part: its values in their order, as the new shape.
      case OpKind::Reshape:
        s.pass = Pass::Gather;
        s.axis = 3;
        s.lengths = {net.tensors[static_cast<size_t>(op.output)].c};
        break;
      case OpKind::Pad: break;
    }
    g.nodes.push_back(std::move(s));
  }
  return g;
}

bool FuseActivation(PlanGraph& g, int n) {
  const PlanStep& a = g.nodes[n];
  if (!a.live || a.pass != Pass::None || !IsActivation(a.kind)) return false;
  const int w = g.Writer(a.src);
  if (w < 0 || g.SoleReader(a.src) != n) return false;
  PlanStep& s = g.nodes[w];
  if (s.act != Activation::None) return false;
  // The convolutions activate before they add a residual or their source, never after.
  const bool convolution =
      (s.pass == Pass::Conv || s.pass == Pass::Depthwise || s.pass == Pass::VectorConvs) && s.residual < 0 && !s.addSource;
  const bool transpose = Pending(s, OpKind::TransposeConvBias) && a.kind == OpKind::Logistic;
  if (!convolution && !transpose) return false;
  s.act = ActivationOf(a.kind);
  if (transpose) s.pass = Pass::TransposeSigmoid;
  FoldAfter(g, n, w);
  return true;
}

bool FuseResidualAdd(PlanGraph& g, int n) {
  const PlanStep& a = g.nodes[n];
  if (!Pending(a, OpKind::Add)) return false;
  int conv = -1, residual = -1;
  for (const auto& [mine, other] : {std::pair{a.src, a.add}, std::pair{a.add, a.src}}) {
    const int w = g.Writer(mine);
    if (w < 0 || g.nodes[w].pass != Pass::Conv || g.nodes[w].residual >= 0 || g.SoleReader(mine) != n) continue;
    // Both operands may qualify: the later convolution takes the sum, the earlier one's output
    // being ready by then in the model's own order.
    if (w > conv) {
      conv = w;
      residual = other;
    }
  }
  if (conv < 0) return false;
  g.nodes[conv].residual = residual;
  g.nodes[conv].post = a.act;
  FoldAfter(g, n, conv);
  return true;
}

bool FuseSourceAdd(PlanGraph& g, int n) {
  const PlanStep& a = g.nodes[n];
  if (!Pending(a, OpKind::Add)) return false;
  for (const auto& [mine, other] : {std::pair{a.src, a.add}, std::pair{a.add, a.src}}) {
    const int w = g.Writer(mine);
    if (w < 0 || g.SoleReader(mine) != n) continue;
    PlanStep& d = g.nodes[w];
    if (d.pass != Pass::Depthwise || d.addSource || d.src != other ||
        !SameShape(g.tensors[d.src], g.tensors[d.out])) {
      continue;
    }
    d.addSource = true;
    d.post = a.act;
    FoldAfter(g, n, w);
    return true;
  }
  return false;
}

bool MoveConvolutionBeforeResize(PlanGraph& g, int n) {
  const PlanStep& c = g.nodes[n];
  if (!c.live || c.pass != Pass::Conv || c.act != Activation::None || c.residual >= 0 || c.scale >= 0 ||
      c.add >= 0 || c.padTop >= 0) {
    return false;
  }
  const Op& op = g.net->ops[c.op];
  if (op.kernelH != 1 || op.kernelW != 1 || op.strideH != 1 || op.strideW != 1) return false;
  const int r = g.Writer(c.src);
  if (r < 0 || g.nodes[r].pass != Pass::Resize || g.SoleReader(c.src) != n) return false;
  // An activation after the convolution does not commute with the resize: it stays a pass of
  // its own size then (FuseActivation takes it).
  const int after = g.SoleReader(c.out);
  if (after >= 0 && g.nodes[after].pass == Pass::None && IsActivation(g.nodes[after].kind)) return false;

  const PlanTensor& before = g.tensors[g.nodes[r].src];
  g.tensors.push_back({before.h, before.w, g.tensors[c.out].c});
  const int small = static_cast<int>(g.tensors.size()) - 1;
  PlanStep& conv = g.nodes[n];
  PlanStep& resize = g.nodes[r];
  conv.src = resize.src;
  resize.src = small;
  resize.out = conv.out;
  conv.out = small;
  return true;
}

bool FuseInputAdd(PlanGraph& g, int n) {
  const PlanStep& c = g.nodes[n];
  // src * scale + add: a sum already scaled is not of that form.
  if (!c.live || (c.pass != Pass::Conv && c.pass != Pass::Mean) || c.add >= 0 || c.scale >= 0) return false;
  const int a = g.Writer(c.src);
  if (a < 0 || !Pending(g.nodes[a], OpKind::Add) || g.nodes[a].act != Activation::None ||
      g.SoleReader(c.src) != n) {
    return false;
  }
  int src = g.nodes[a].src, add = g.nodes[a].add;
  // The operand a product makes is read as src, where FuseInputScale can take the product too.
  auto product = [&](int t) {
    const int w = g.Writer(t);
    return w >= 0 && Pending(g.nodes[w], OpKind::Mul);
  };
  if (c.pass == Pass::Conv && !product(src) && product(add)) std::swap(src, add);
  PlanStep& s = g.nodes[n];
  s.src = src;
  s.add = add;
  Absorb(g, a, n);
  return true;
}

bool FuseInputScale(PlanGraph& g, int n) {
  const PlanStep& c = g.nodes[n];
  if (!c.live || c.pass != Pass::Conv || c.scale >= 0) return false;
  const int m = g.Writer(c.src);
  if (m < 0 || !Pending(g.nodes[m], OpKind::Mul) || g.SoleReader(c.src) != n) return false;
  int x = g.nodes[m].src, v = g.nodes[m].scale;
  auto vector = [&](int t) {
    const PlanTensor& s = g.tensors[t];
    return s.h == 1 && s.w == 1;
  };
  if (!vector(v)) std::swap(x, v);
  if (!vector(v) || g.tensors[v].c != g.tensors[x].c) return false;
  PlanStep& s = g.nodes[n];
  s.src = x;
  s.scale = v;
  Absorb(g, m, n);
  return true;
}

bool FusePadIntoConvolution(PlanGraph& g, int n) {
  const PlanStep& p = g.nodes[n];
  if (!Pending(p, OpKind::Pad) || g.IsOutput(p.out)) return false;
  const Op& pad = g.net->ops[p.op];
  if (pad.pads.size() != 4) return false;
  for (int v : pad.pads) {
    if (v < 0) return false;
  }
  const std::vector<int> readers = g.Readers(p.out);
  if (readers.empty()) return false;
  for (int r : readers) {
    const PlanStep& c = g.nodes[r];
    // A tensor added to the input has the padded shape: it would no longer line up.
    if ((c.pass != Pass::Conv && c.pass != Pass::Depthwise) || c.op < 0 || c.padTop >= 0 || c.src != p.out ||
        c.scale == p.out || c.add >= 0 || c.residual == p.out || c.addSource ||
        g.net->ops[c.op].padding != Padding::Valid) {
      return false;
    }
  }
  const int src = p.src;
  for (int r : readers) {
    PlanStep& c = g.nodes[r];
    c.src = src;
    c.padTop = pad.pads[0];
    c.padLeft = pad.pads[2];
  }
  Absorb(g, n, readers.front());
  return true;
}

bool FoldSameShapeReshape(PlanGraph& g, int n) {
  const PlanStep& r = g.nodes[n];
  if (!r.live || r.pass != Pass::Gather || r.kind != OpKind::Reshape || !r.more.empty()) return false;
  if (!SameShape(g.tensors[r.src], g.tensors[r.out])) return false;
  const int w = g.Writer(r.src);
  if (w < 0 || g.nodes[w].op < 0 || g.nodes[w].pass == Pass::None || g.SoleReader(r.src) != n) return false;
  FoldAfter(g, n, w);
  return true;
}

bool FuseReshapeIntoGather(PlanGraph& g, int n) {
  const PlanStep& c = g.nodes[n];
  if (!c.live || c.pass != Pass::Gather || c.kind != OpKind::Concatenation) return false;
  std::vector<int> parts{c.src};
  parts.insert(parts.end(), c.more.begin(), c.more.end());
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const int w = g.Writer(parts[k]);
    if (w < 0) continue;
    const PlanStep& r = g.nodes[w];
    if (r.pass != Pass::Gather || r.kind != OpKind::Reshape || !r.more.empty() || g.SoleReader(parts[k]) != n) continue;
    const int src = r.src;
    PlanStep& s = g.nodes[n];
    if (k == 0) {
      s.src = src;
    } else {
      s.more[k - 1] = src;
    }
    Absorb(g, w, n);
    return true;
  }
  return false;
}

bool FuseResizeAdd(PlanGraph& g, int n) {
  const PlanStep& a = g.nodes[n];
  if (!Pending(a, OpKind::Add) || a.act != Activation::None) return false;
  for (const auto& [mine, other] : {std::pair{a.src, a.add}, std::pair{a.add, a.src}}) {
    const int w = g.Writer(mine);
    if (w < 0 || g.nodes[w].pass != Pass::Resize || g.nodes[w].add >= 0 || g.SoleReader(mine) != n) continue;
    if (!SameShape(g.tensors[mine], g.tensors[other])) continue;
    g.nodes[w].add = other;
    FoldAfter(g, n, w);
    return true;
  }
  return false;
}

bool FuseVectorConvolutions(PlanGraph& g, int n) {
  // A 1 x 1 convolution of a vector to a vector, that reads src alone and activates its own sum.
  auto vectorConv = [&](const PlanStep& c) {
    if (!c.live || c.pass != Pass::Conv || c.scale >= 0 || c.add >= 0 || c.residual >= 0 ||
        c.post != Activation::None || c.padTop >= 0 || c.padLeft >= 0) {
      return false;
    }
    const Op& op = g.net->ops[c.op];
    const PlanTensor& in = g.tensors[c.src];
    const PlanTensor& out = g.tensors[c.out];
    return op.kernelH == 1 && op.kernelW == 1 && op.strideH == 1 && op.strideW == 1 && in.h == 1 && in.w == 1 &&
           out.h == 1 && out.w == 1;
  };
  const PlanStep& second = g.nodes[n];
  if (!vectorConv(second)) return false;
  const int w = g.Writer(second.src);
  if (w < 0 || !vectorConv(g.nodes[w]) || g.SoleReader(second.src) != n) return false;
  PlanStep& s = g.nodes[n];
  const PlanStep& f = g.nodes[w];
  s.pass = Pass::VectorConvs;
  s.first = f.op;
  s.firstAct = f.act;
  s.src = f.src;
  Absorb(g, w, n);
  return true;
}

void ApplyRules(PlanGraph& g) {
  using Rule = bool (*)(PlanGraph&, int);
  const Rule rules[] = {FuseActivation,
                        FuseResidualAdd,
                        FuseSourceAdd,
                        MoveConvolutionBeforeResize,
                        FuseInputAdd,
                        FuseInputScale,
                        FusePadIntoConvolution,
                        FoldSameShapeReshape,
                        FuseReshapeIntoGather,
                        FuseResizeAdd,
                        FuseVectorConvolutions};
  bool changed = true;
  while (changed) {
    changed = false;
    for (Rule rule : rules) {
      for (std::size_t n = 0; n < g.nodes.size(); ++n) changed = rule(g, static_cast<int>(n)) || changed;
    }
  }
}

std::vector<std::string> PlanGaps(const Network& net) {
  std::vector<std::string> gaps;
  if (net.ops.size() > kMaxPlannedOperators) {
    gaps.push_back("the network has " + std::to_string(net.ops.size()) + " operators, more than the " +
                   std::to_string(kMaxPlannedOperators) + " the planner takes");
    return gaps;
  }
  if (net.inputs.size() > 1) {
    gaps.push_back("the network has " + std::to_string(net.inputs.size()) + " inputs; the passes read one");
  }
  PlanGraph g = GraphOf(net);
  ApplyRules(g);
  for (std::size_t n = 0; n < g.nodes.size(); ++n) {
    if (!g.nodes[n].live) continue;
    std::string error;
    if (g.nodes[n].pass == Pass::None) {
      gaps.push_back(Unfolded(g, static_cast<int>(n)));
    } else if (!CheckPass(g, static_cast<int>(n), &error)) {
      gaps.push_back(error);
    }
  }
  return gaps;
}

bool PlanNetwork(const Network& net, NetworkPlan* plan, std::string* error) {
  *plan = NetworkPlan{};
  // The rules look for a node's writer and readers over the whole graph: a bound on its size
  // keeps a file from outside from making that work grow without end.
  if (net.ops.size() > kMaxPlannedOperators) {
    *error = "the network has " + std::to_string(net.ops.size()) + " operators, more than the " +
             std::to_string(kMaxPlannedOperators) + " the planner takes";
    return false;
  }
  // The passes read one picture (or tensor) and write any number.
  if (net.inputs.size() > 1) {
    *error = "the network has " + std::to_string(net.inputs.size()) + " inputs; the passes read one";
    return false;
  }
  PlanGraph g = GraphOf(net);
  ApplyRules(g);
  for (std::size_t n = 0; n < g.nodes.size(); ++n) {
    if (!g.nodes[n].live) continue;
    if (g.nodes[n].pass == Pass::None) {
      *error = Unfolded(g, static_cast<int>(n));
      return false;
    }
    if (!CheckPass(g, static_cast<int>(n), error)) return false;
  }

  // The passes in the model's order as far as what they read allows: a node runs once every
  // tensor it reads is written (a convolution moved before a resize runs before it).
  std::vector<int> number(g.tensors.size(), -1);  // tensors of the plan, in the order written
  std::vector<bool> placed(g.nodes.size(), false);
  std::size_t live = 0;
  for (const PlanStep& s : g.nodes) live += s.live ? 1 : 0;
  while (plan->steps.size() < live) {
    int next = -1;
    for (std::size_t n = 0; n < g.nodes.size() && next < 0; ++n) {
      if (!g.nodes[n].live || placed[n]) continue;
      bool ready = true;
      for (int t : Reads(g.nodes[n])) ready = ready && number[t] >= 0;
      if (ready) next = static_cast<int>(n);
    }
    if (next < 0) {
      for (std::size_t n = 0; n < g.nodes.size(); ++n) {
        if (g.nodes[n].live && !placed[n]) {
          *error = Label(g, static_cast<int>(n)) + ": reads a tensor no pass writes";
          break;
        }
      }
      *plan = NetworkPlan{};
      return false;
    }
    placed[next] = true;
    PlanStep s = g.nodes[next];
    if (s.out < 0 || number[s.out] >= 0) {
      *error = Label(g, next) + ": writes a tensor another pass writes";
      *plan = NetworkPlan{};
      return false;
    }
    number[s.out] = static_cast<int>(plan->tensors.size());
    plan->tensors.push_back(g.tensors[s.out]);
    for (int* t : {&s.src, &s.scale, &s.add, &s.residual, &s.out}) {
      if (*t >= 0) *t = number[*t];
    }
    for (int& t : s.more) t = number[t];
    plan->steps.push_back(std::move(s));
  }
  plan->input = net.input >= 0 && net.input < static_cast<int>(number.size()) ? number[net.input] : -1;
  plan->output = g.output >= 0 && g.output < static_cast<int>(number.size()) ? number[g.output] : -1;
  bool outputs = !g.outputs.empty();
  for (int t : g.outputs) {
    const int k = t >= 0 && t < static_cast<int>(number.size()) ? number[t] : -1;
    outputs = outputs && k >= 0;
    plan->outputs.push_back(k);
  }
  if (plan->input < 0 || plan->output < 0 || !outputs) {
    *error = "no pass writes the network's output";
    *plan = NetworkPlan{};
    return false;
  }
  return true;
}

std::vector<int> ShareTextures(const std::vector<PlanStep>& steps, const std::vector<TextureSize>& sizes,
                               const std::vector<int>& kept) {
  const size_t count = sizes.size();
  std::vector<int> lastRead(count, -1);
  for (size_t i = 0; i < steps.size(); ++i) {
    for (int t : Reads(steps[i])) lastRead[static_cast<size_t>(t)] = static_cast<int>(i);
  }
  std::vector<bool> own(count, false);
  for (int t : kept) {
    if (t >= 0 && static_cast<size_t>(t) < count) own[static_cast<size_t>(t)] = true;
  }
  std::vector<int> texture(count, -1);
  std::vector<TextureSize> made;  // by texture: the largest width and height taken so far
  std::vector<bool> free;         // by texture: no live tensor holds it
  auto release = [&](int t) {
    if (t >= 0 && !own[static_cast<size_t>(t)] && texture[static_cast<size_t>(t)] >= 0) {
      free[static_cast<size_t>(texture[static_cast<size_t>(t)])] = true;
    }
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const int out = steps[i].out;
    if (out < 0 || static_cast<size_t>(out) >= count) continue;
    const TextureSize size = sizes[static_cast<size_t>(out)];
    const long area = static_cast<long>(size.w) * size.h;
    int take = -1;
    long least = area;  // growing by this much or more costs what a texture of its own does
    for (size_t k = 0; k < made.size() && !own[static_cast<size_t>(out)]; ++k) {
      if (!free[k]) continue;
      const long grown = static_cast<long>(std::max(made[k].w, size.w)) * std::max(made[k].h, size.h);
      const long growth = grown - static_cast<long>(made[k].w) * made[k].h;
      if (growth < least) {
        least = growth;
        take = static_cast<int>(k);
      }
    }
    if (take < 0) {
      take = static_cast<int>(made.size());
      made.push_back(size);
      free.push_back(false);
    }
    TextureSize& t = made[static_cast<size_t>(take)];
    t.w = std::max(t.w, size.w);
    t.h = std::max(t.h, size.h);
    free[static_cast<size_t>(take)] = false;
    texture[static_cast<size_t>(out)] = take;
    // Only once this step's write has its texture: what the step reads for the last time gives
    // its own back for the steps after it.
    for (int t : Reads(steps[i])) {
      if (lastRead[static_cast<size_t>(t)] == static_cast<int>(i)) release(t);
    }
    if (lastRead[static_cast<size_t>(out)] < 0) release(out);
  }
  return texture;
}

std::vector<bool> StepsNeeded(const std::vector<PlanStep>& steps, const std::vector<int>& needed) {
  size_t count = 0;
  for (const PlanStep& s : steps) count = std::max(count, static_cast<size_t>(s.out + 1));
  std::vector<bool> wanted(count, false), keep(steps.size(), false);
  for (int t : needed) {
    if (t >= 0 && static_cast<size_t>(t) < count) wanted[static_cast<size_t>(t)] = true;
  }
  for (size_t i = steps.size(); i-- > 0;) {
    const PlanStep& s = steps[i];
    if (s.out < 0 || !wanted[static_cast<size_t>(s.out)]) continue;
    keep[i] = true;
    for (int t : Reads(s)) {
      if (static_cast<size_t>(t) < count) wanted[static_cast<size_t>(t)] = true;
    }
  }
  return keep;
}

}  // namespace qelfx::segment

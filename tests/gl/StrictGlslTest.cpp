// Every program text the engine builds, held to the GLSL 4.10 core language by the Khronos
// reference compiler. Drivers differ in what they let through, and everything here is built on
// Mesa: a text it takes can still fail on a user's machine. The texts are not listed by hand: every
// program goes through the process-wide program cache, so the instances below are driven with
// every switch that brings in code, and whatever the cache held after each frame is checked.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "debris/DebrisMaterials.h"
#include "debris/DebrisShaders.h"
#include "effects/IMAG_Florrin.h"
#include "engine/gpu/ProgramCache.h"
#include "engine/gpu/ShaderProgram.h"
#include "engine/shaders/EchoCopyShader.h"
#include "engine/shaders/FieldShaders.h"
#include "engine/shaders/InputStabShader.h"
#include "engine/shaders/MotionShaders.h"
#include "engine/shaders/PassShaders.h"
#include "engine/shaders/PhysicsShaders.h"
#include "ffgl/EffectShaderText.h"
#include "platform/ContextKey.h"
#include "segment/net/GpuShaders.h"
#include "segment/person/GuidedShaders.h"
#include "samples/Figure.h"
#include "support/DiagFiles.h"
#include "support/EngineHarness.h"
#include "support/Golden.h"
#include "support/SharedGl.h"
#include "support/TestEffect.h"

namespace qeltest {
namespace {

constexpr int kW = 64, kH = 36;

// The sticker effect, with its debris layer at hand to switch the per-material programs off.
struct Florrin : qelfx::IMAG_Florrin {
  using FXBase::MutableDebris;
};

// The programs the cache of the current context holds, by key (see ProgramCache::MakeKey).
void CollectPrograms(std::set<std::string>& keys) {
  for (std::string& key : qelfx::ProgramCache::Instance().Keys(qelfx::platform::CurrentContextKey())) keys.insert(key);
}

struct ProgramText {
  std::string vertex, geometry, fragment;
};

ProgramText SplitKey(const std::string& key) {
  std::string part[3];
  size_t at = 0;
  for (std::string& p : part) {
    const size_t end = key.find('\1', at);
    if (end == std::string::npos) break;
    p = key.substr(at, end - at);
    at = end + 1;
  }
  return {part[0], part[1], part[2]};
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// A fixed text from its second line on: what a variant keeps when it inserts lines after #version.
std::string Body(const char* text) {
  const std::string s = text;
  return s.substr(s.find('\n') + 1);
}

// The texts an effect assembled, which its programs end with.
struct EffectTexts {
  std::string name, main, pre, state;
};

const char* const kMaterialNames[qelfx::kDebrisMaterialCount] = {
    "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks", "Sand Dust", "Digital"};

// The materials a tile program was made for, from the constants it declares: every row of the
// table whose columns all match ("Water / Viscous" when two share them), or empty.
std::string MaterialsOfConstants(const std::string& fragment) {
  auto constant = [&](const char* name, float* value) {
    std::smatch m;
    const std::regex pattern(std::string("const\\s+(float|int)\\s+") + name + "\\s*=\\s*([-+0-9.eE]+)\\s*;");
    if (!std::regex_search(fragment, m, pattern)) return false;
    *value = std::stof(m[2].str());
    return true;
  };
  float additive = 0, quant = 0, flutA = 0, flutW = 0, shape = 0;
  if (!constant("mAdditive", &additive) || !constant("mQuant", &quant) || !constant("mFlutA", &flutA) ||
      !constant("mFlutW", &flutW) || !constant("mShape", &shape)) {
    return "";
  }
  std::string names;
  for (int row = 0; row < qelfx::kDebrisMaterialCount; ++row) {
    const qelfx::DebrisMaterialRow& m = qelfx::kDebrisMaterials[row];
    if (m.mAdditive == additive && m.mQuant == quant && m.mFlutA == flutA && m.mFlutW == flutW &&
        static_cast<float>(m.mShape) == shape) {
      names += (names.empty() ? "" : " / ") + std::string(kMaterialNames[row]);
    }
  }
  return names;
}

// What a program is, told from the texts it was made of: the engine's fixed pass texts, the
// effects' assembled texts, and the lines their variants declare.
std::string KindOf(const ProgramText& p, const std::vector<EffectTexts>& effects) {
  const std::pair<const char*, std::string> fixed[] = {
      {"field", qelfx::FieldPassFS(false)},
      {"field and motion", qelfx::FieldPassFS(true)},
      {"field blur", qelfx::kFieldBlurFS},
      {"field steadying", qelfx::kFieldStabFS},
      {"input stabiliser", qelfx::kInputStabFS},
      {"motion history", qelfx::kMotionHistFS},
      {"flow gradient", qelfx::kFlowGradientFS},
      {"physics", qelfx::kPhysicsFS},
      {"inertia", qelfx::kInertiaFS},
      {"echo copy", qelfx::kEchoCopyFS},
      {"blit", qelfx::kBlitFS},
      {"debris atlas", qelfx::kDebrisAtlasFS},
      {"debris reach", qelfx::kDebrisReachFS},
      {"debris bins", qelfx::kDebrisBinFS},
      {"segmentation input", qelfx::segment::kNetInputFS},
      {"segmentation mean", qelfx::segment::kNetMeanFS},
      {"segmentation resize", qelfx::segment::kNetResizeFS},
      {"segmentation transpose", qelfx::segment::kNetTransposeFS},
      {"segmentation vector convolutions", qelfx::segment::kNetVectorConvsFS},
      {"mask upsampling statistics", qelfx::segment::kGuideStatsFS},
      {"mask upsampling box", qelfx::segment::kGuideBoxFS},
      {"mask upsampling coefficients", qelfx::segment::kGuideCoeffFS},
      {"mask upsampling key", qelfx::segment::kGuideKeyFS}};
  if (p.vertex == qelfx::kPassVS) {
    for (const auto& [name, text] : fixed) {
      if (p.fragment == text) return name;
    }
    if (EndsWith(p.fragment, qelfx::segment::kNetConvFS)) {
      std::string kind = "segmentation convolution";
      if (Contains(p.fragment, "#define CONV_POINTWISE 1\n")) kind += ", pointwise";
      if (Contains(p.fragment, "#define CONV_SCALE 1\n")) kind += ", scaled";
      if (Contains(p.fragment, "#define CONV_ADD 1\n")) kind += ", summed";
      return kind;
    }
    if (EndsWith(p.fragment, qelfx::segment::kNetDepthwiseFS)) {
      for (const char* size : {"3", "5"}) {
        if (Contains(p.fragment, std::string("#define DW_KERNEL ") + size + "\n")) {
          return std::string("segmentation depthwise, ") + size + " x " + size;
        }
      }
      return "segmentation depthwise, any kernel";
    }
    if (EndsWith(p.fragment, Body(qelfx::kDebrisSimFS))) return "debris simulation";
    if (EndsWith(p.fragment, Body(qelfx::kDebrisRenderFS))) {
      return Contains(p.fragment, "#define DEBRIS_NO_PIECES") ? "debris composite" : "debris every piece";
    }
  }
  if (p.vertex == qelfx::kDebrisTileVS && EndsWith(p.fragment, Body(qelfx::kDebrisRenderFS))) {
    if (!Contains(p.fragment, "#define DEBRIS_MATERIAL")) return "debris tiles, general";
    const std::string materials = MaterialsOfConstants(p.fragment);
    return "debris tiles, " + (materials.empty() ? std::string("unknown material") : materials);
  }
  if (p.vertex == ffglqs::kEffectVS && p.fragment.rfind(ffglqs::kFragmentHeader, 0) == 0) {
    static const std::regex passConstant("const\\s+int\\s+stateIter\\s*=\\s*([0-9]+)\\s*;");
    for (const EffectTexts& e : effects) {
      if (EndsWith(p.fragment, e.main)) {
        const bool lean = !Contains(p.fragment, "uniform float Studio_3D;");
        static const std::regex fixedChoice("#define FX_FIXED_CHOICE ([0-9]+)\n");
        std::smatch m;
        const std::string kind = e.name + " main, " + (lean ? "lean" : "full");
        return std::regex_search(p.fragment, m, fixedChoice) ? kind + ", option " + m[1].str() : kind;
      }
      if (!e.pre.empty() && EndsWith(p.fragment, e.pre)) return e.name + " pre";
      if (e.state.empty()) continue;
      if (EndsWith(p.fragment, e.state)) return e.name + " state";
      std::smatch m;
      if (std::regex_search(p.fragment, m, passConstant) &&
          EndsWith(std::regex_replace(p.fragment, passConstant, "uniform int stateIter;"), e.state)) {
        return e.name + " state pass " + m[1].str();
      }
    }
  }
  return "other";
}

// What the reference compiler said of one stage's text. It passes only without a word: what the
// compiler merely warns of (a word deprecated in the core profile, say) a strict core-profile
// driver may refuse.
struct Verdict {
  bool passed = false;
  std::string output;  // what the compiler said of the text
};

// Runs a command and returns what it printed; `status` is its exit status (-1 when it did not run).
std::string Run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return *status = -1, "cannot run " + command;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

// The compiler names each file on a line of its own before what it says of it.
void DropFileNames(std::string& out, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const size_t at = out.find(path + "\n");
    if (at != std::string::npos) out.erase(at, path.size() + 1);
  }
  if (out.find_first_not_of("\n") == std::string::npos) out.clear();
}

// Runs the reference compiler on texts of one stage. The stage is named with -S; without -V or
// -G each text is checked as OpenGL GLSL of the version and profile its #version line states,
// uniforms outside blocks and all. One run takes them all (starting it costs more than checking
// a text); when that run says anything, each text is run on its own so that what is said is
// known to be about it.
std::vector<Verdict> Validate(const DiagTempDir& dir, const char* stage, const std::vector<std::string>& texts) {
  const std::string tool = std::string(QEL_GLSLANG_VALIDATOR) + " -S " + stage;
  std::vector<std::string> paths;
  std::string all = tool;
  for (const std::string& text : texts) {
    paths.push_back(dir.Sub(std::string(stage) + std::to_string(paths.size()) + "." + stage));
    WriteTextFile(paths.back(), text);
    all += " " + paths.back();
  }
  int status = -1;
  std::string out = Run(all, &status);
  DropFileNames(out, paths);
  if (status == 0 && out.empty()) return std::vector<Verdict>(texts.size(), Verdict{true, ""});
  std::vector<Verdict> verdicts;
  for (const std::string& path : paths) {
    Verdict v;
    v.output = Run(tool + " " + path, &status);
    DropFileNames(v.output, {path});
    v.passed = status == 0 && v.output.empty();
    if (!v.passed && v.output.empty()) v.output = "exit status " + std::to_string(status);
    verdicts.push_back(v);
  }
  return verdicts;
}

class StrictGlsl : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SharedGl().MakeCurrent()); }
};

// The validator as this test runs it: it takes the stage it is told (a fragment built-in in a
// vertex text fails), keeps to the #version it reads (a 4.20 layout fails under 4.10), refuses
// what the language forbids and warns of what the core profile deprecates (which Mesa takes
// without a word); a plain text passes.
TEST_F(StrictGlsl, TheReferenceCompilerHoldsATextToItsStageAndVersion) {
  ASSERT_STRNE(QEL_GLSLANG_VALIDATOR, "") << "glslangValidator was not found at configure time";
  struct Case {
    const char* stage;
    const char* body;
    bool passes;
  };
  const Case cases[] = {
      {"frag", "out vec4 c; void main() { c = vec4( gl_FragCoord.xy, 0.0, 1.0 ); }", true},
      {"vert", "out vec4 c; void main() { c = vec4( gl_FragCoord.xy, 0.0, 1.0 ); }", false},
      {"frag", "layout( binding = 0 ) uniform sampler2D t; out vec4 c; void main() { c = texture( t, vec2( 0.5 ) ); }",
       false},
      {"frag", "uniform sampler2D t; uniform float k; out vec4 c; void main() { c = texture( t, vec2( 0.5 ) ) * k; }",
       true},
      {"frag", "out vec4 c; void main() { int i = 1.0; c = vec4( i ); }", false},
      {"frag", "varying vec2 q; out vec4 c; void main() { c = vec4( q, 0.0, 1.0 ); }", false},  // a warning only
      {"frag", "uniform int n; out vec4 c; void main() { float a[n]; c = vec4( 1.0 ); }", false}};
  // One run per stage, as below, so that each verdict is seen to reach its own text.
  DiagTempDir dir;
  for (const char* stage : {"vert", "frag"}) {
    std::vector<const Case*> ofStage;
    std::vector<std::string> texts;
    for (const Case& c : cases) {
      if (std::string(c.stage) != stage) continue;
      ofStage.push_back(&c);
      texts.push_back(std::string("#version 410 core\n") + c.body + "\n");
    }
    const std::vector<Verdict> verdicts = Validate(dir, stage, texts);
    ASSERT_EQ(verdicts.size(), ofStage.size());
    for (size_t i = 0; i < verdicts.size(); ++i) {
      EXPECT_EQ(verdicts[i].passed, ofStage[i]->passes)
          << stage << ": " << ofStage[i]->body << "\n" << verdicts[i].output;
    }
  }
}

TEST_F(StrictGlsl, EveryProgramTextPassesTheReferenceCompiler) {
  ASSERT_STRNE(QEL_GLSLANG_VALIDATOR, "") << "glslangValidator was not found at configure time "
                                             "(Debian package glslang-tools, scripts/install-deps.sh)";
  std::set<std::string> keys;

  // The sticker, with each switch that brings in code turned on in turn. The switches pile up
  // where they are independent; every frame adds what the cache then holds.
  Florrin florrin;
  std::vector<EffectTexts> effects{{"sticker", florrin.GetFragmentShader(), "", florrin.StateSource()}};
  {
    EngineHarness host(florrin, kW, kH);
    ASSERT_TRUE(host.Initialised());
    host.MakeInput(kW, kH, ToTexels(samples::MakeFigure(kW, kH)));
    double time = 1.0;
    auto frame = [&](const char* name, float value) {
      SetParam(florrin, name, value);
      EXPECT_TRUE(host.FrameWithLastInput(time += 1.0 / 60)) << name << " " << value;
      CollectPrograms(keys);
    };
    for (const char* name : {"Studio_3D", "Volume_3D", "Motion_Mode"}) SetParam(florrin, name, 0.0f);
    frame("Debris", 0.0f);  // the lean main program
    const std::pair<const char*, std::vector<float>> switches[] = {
        {"Studio_3D", {1.0f}},         {"Volume_3D", {1.0f}},   {"Motion_Mode", {1.0f}},
        {"Edge_Smooth", {0.0f, 1.0f}}, {"Inertia", {0.0f, 2.0f}}, {"Scope", {0.0f, 1.0f}},
        {"Mask_Source", {1.0f, 0.0f}}, {"Render_Scale", {0.0f, 1.0f, 2.0f, 3.0f}}, {"Debris", {1.0f}}};
    for (const auto& [name, values] : switches) {
      for (float value : values) frame(name, value);
    }
    // Frames build the programs of a look turned on in the background: until no frame adds one.
    auto settle = [&](const char* name, float value) {
      for (int still = 0, k = 0; still < 8 && k < 300; ++k) {
        const size_t before = keys.size();
        frame(name, value);
        still = keys.size() == before ? still + 1 : 0;
      }
    };
    settle("Debris", 1.0f);
    // The lean main program's variants: the cycle's backdrops are built from the first frames on,
    // "Transparent" once it is chosen.
    settle("Backdrop", 7.0f);
    frame("Backdrop", 0.0f);
    // The person segmentation is made a piece per frame, its whole-body path in the keyed frames
    // after.
    const qelfx::segment::PersonSegmenter& segmenter = florrin.Segmenter();
    for (int k = 0; k < 300 && !segmenter.Failed() && !(segmenter.Ready() && segmenter.BodyReady()); ++k) {
      frame("Mask_Source", 2.0f);
    }
    EXPECT_TRUE(segmenter.Ready()) << segmenter.FailReason();
    EXPECT_TRUE(segmenter.BodyReady());
    frame("Mask_Source", 0.0f);
    // Debris on with every Material ("Auto" and each preset), then through the general tile
    // program, which stands in for a material's own when that does not build.
    for (int option = 1; option < 2 + qelfx::kDebrisMaterialCount; ++option) {
      frame("Material", static_cast<float>(option));
    }
    florrin.MutableDebris().SetMaterialPrograms(false);
    settle("Material", 2.0f);
  }

  // The pre pass and the echo history, which the sticker does not use, on an effect of the
  // engine's own tests.
  TestEffect::Options o;
  o.pre = true;
  o.state = true;
  o.statePasses = 3;
  o.history = 4;
  o.code =
      "vec4 fxPre( vec2 uv ) { return srcPM( uv ); }\n"
      "vec4 fxState( vec2 uv ) { return stateAt( uv ) * 0.5 + preAt( uv ) * float( stateIter ); }\n"
      "void main() { vec2 uv = i_uv / maxUV; fragColor = stateAt( uv ) + echoAt( 1, uv ) + preAt( uv ); }\n";
  TestEffect engine(o);
  effects.push_back({"test effect", engine.GetFragmentShader(), engine.PreSource(), engine.StateSource()});
  {
    EngineHarness host(engine, kW, kH);
    ASSERT_TRUE(host.Initialised());
    host.MakeInput(kW, kH, ToTexels(samples::MakeFigure(kW, kH)));
    // Its first frame, then the background build's (the full main program): until no frame adds one.
    for (int still = 0, k = 0; still < 8 && k < 300; ++k) {
      const size_t before = keys.size();
      EXPECT_TRUE(host.FrameWithLastInput(1.0 + k / 10.0));
      CollectPrograms(keys);
      still = keys.size() == before ? still + 1 : 0;
    }
  }

  // The field pass alone, as an effect with motion parameters of its own draws it (the engine's
  // motion field is drawn with it otherwise).
  TestEffect::Options own;
  own.ownMotionSens = true;
  own.code = "void main() { fragColor = srcPM( i_uv / maxUV ); }\n";
  TestEffect ownMotion(own);
  effects.push_back({"own motion effect", ownMotion.GetFragmentShader(), "", ""});
  {
    EngineHarness host(ownMotion, kW, kH);
    ASSERT_TRUE(host.Initialised());
    host.MakeInput(kW, kH, ToTexels(samples::MakeFigure(kW, kH)));
    EXPECT_TRUE(host.FrameWithLastInput(1.0));
    CollectPrograms(keys);
  }

  // Every distinct text of each stage through the reference compiler once.
  std::map<std::string, int> kinds;
  std::map<std::string, std::map<std::string, std::string>> texts;  // stage -> text -> the kind of its first program
  for (const std::string& key : keys) {
    const ProgramText p = SplitKey(key);
    const std::string kind = KindOf(p, effects);
    ++kinds[kind];
    for (const auto& [stage, text] : {std::make_pair("vert", &p.vertex), std::make_pair("geom", &p.geometry),
                                      std::make_pair("frag", &p.fragment)}) {
      if (!text->empty()) texts[stage].emplace(*text, kind);
    }
  }
  DiagTempDir dir;
  size_t checked = 0;
  int failures = 0;
  for (const auto& [stage, ofStage] : texts) {
    std::vector<std::string> list;
    for (const auto& entry : ofStage) list.push_back(entry.first);
    const std::vector<Verdict> verdicts = Validate(dir, stage.c_str(), list);
    auto entry = ofStage.begin();
    for (const Verdict& verdict : verdicts) {
      const auto& [text, kind] = *entry++;
      ++checked;
      EXPECT_EQ(text.rfind("#version 410 core\n", 0), 0u) << kind << " (" << stage << ") opens with another version";
      if (verdict.passed) continue;
      ++failures;
      ADD_FAILURE() << kind << " (" << stage << ") does not pass glslangValidator:\n"
                    << verdict.output << "\n" << qelfx::NumberedSource(text);
    }
  }
  std::printf("%zu programs, %zu distinct stage texts checked, %d not passed\n", keys.size(), checked, failures);
  for (const auto& [kind, count] : kinds) std::printf("  %3d  %s\n", count, kind.c_str());

  // The collection must have reached every kind of program there is; a switch that no longer
  // builds its program, or a cache that stops listing them, shows here.
  std::vector<std::string> wanted = {
      "field", "field and motion", "field blur", "field steadying", "input stabiliser", "motion history",
      "flow gradient", "physics", "inertia", "echo copy", "blit", "debris atlas", "debris reach", "debris bins",
      "debris simulation", "debris composite", "debris every piece", "debris tiles, general",
      "segmentation input", "segmentation convolution", "segmentation convolution, pointwise",
      "segmentation convolution, pointwise, scaled", "segmentation convolution, pointwise, scaled, summed",
      "segmentation depthwise, 3 x 3", "segmentation depthwise, 5 x 5", "segmentation mean",
      "segmentation resize", "segmentation transpose", "segmentation vector convolutions", "mask upsampling statistics", "mask upsampling box",
      "mask upsampling coefficients", "mask upsampling key",
      "sticker main, lean", "sticker main, full", "sticker state", "test effect main, full", "test effect pre",
      "test effect state"};
  for (int pass = 1; pass < 9; ++pass) wanted.push_back("sticker state pass " + std::to_string(pass));  // of nine
  for (int option = 0; option < 8; ++option) wanted.push_back("sticker main, lean, option " + std::to_string(option));
  for (int pass = 1; pass < 3; ++pass) wanted.push_back("test effect state pass " + std::to_string(pass));
  for (const std::string& kind : wanted) EXPECT_EQ(kinds.count(kind), 1u) << "no " << kind << " program was built";
  // A material may share its tile program with another whose constants are the same.
  for (const char* material : kMaterialNames) {
    bool found = false;
    for (const auto& entry : kinds) {
      const std::string& kind = entry.first;
      if (kind.rfind("debris tiles, ", 0) != 0) continue;
      const std::string names = " / " + kind.substr(14) + " / ";
      found = found || Contains(names, std::string(" / ") + material + " / ");
    }
    EXPECT_TRUE(found) << "no debris tile program for " << material;
  }
}

}  // namespace
}  // namespace qeltest

#include "ffglhost/Show.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "ffglhost/GlContext.h"
#include "ffglhost/GlNames.h"
#include "ffglhost/GlState.h"
#include "ffglhost/Image.h"
#include "ffglhost/InputTexture.h"
#include "ffglhost/MemoryUse.h"
#include "ffglhost/PluginInstance.h"
#include "ffglhost/PluginLibrary.h"
#include "ffglhost/Render.h"
#include "ffglhost/Rng.h"
#include "ffglhost/Video.h"

namespace ffglhost {

double NeighbourMedian(const std::vector<double>& ms, size_t i) {
  std::vector<double> around;
  for (size_t k = i >= 4 ? i - 4 : 0; k < ms.size() && k <= i + 4; ++k) {
    if (k != i) around.push_back(ms[k]);
  }
  if (around.empty()) return 0;
  std::sort(around.begin(), around.end());
  const size_t n = around.size();
  return n % 2 ? around[n / 2] : (around[n / 2 - 1] + around[n / 2]) / 2;
}

double SeriesGrowth(const std::vector<double>& samples, bool* judged) {
  *judged = samples.size() >= 6;
  if (!*judged) return 0;
  const size_t third = samples.size() / 3;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  const double early = median({samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(third)});
  const double late = median({samples.end() - static_cast<std::ptrdiff_t>(third), samples.end()});
  if (early <= 0) return late > 0 ? 1.0 : 0.0;  // from nothing to something: growth all the same
  return late / early - 1.0;
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kKept = 16;  // violations and notes listed in the summary

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Hex(GLenum value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

std::string MaskPath(const std::string& png) { return png.substr(0, png.size() - 4) + ".mask.png"; }

// One input of the show: a picture, a folder of frames or a video.
struct Source {
  enum Kind { kStill, kFrames, kVideo } kind = kStill;
  std::string path;
  std::vector<std::string> pngs;
  bool keyable = false;  // every picture has a mask beside it
};

bool ListSources(const std::vector<std::string>& inputs, std::vector<Source>* sources, std::string* error) {
  std::error_code ec;
  for (const std::string& input : inputs) {
    Source source;
    source.path = input;
    if (fs::is_directory(input, ec) || EndsWith(input, ".png") || EndsWith(input, ".PNG")) {
      for (const std::string& png : ListInputFrames(input, error)) {
        if (!EndsWith(png, ".mask.png")) source.pngs.push_back(png);
      }
      if (source.pngs.empty()) {
        if (error->empty()) *error = "the input " + input + " holds no pictures";
        return false;
      }
      source.kind = fs::is_directory(input, ec) ? Source::kFrames : Source::kStill;
      source.keyable = std::all_of(source.pngs.begin(), source.pngs.end(),
                                   [&](const std::string& png) { return fs::is_regular_file(MaskPath(png), ec); });
    } else {
      source.kind = Source::kVideo;
      std::unique_ptr<VideoReader> probe = VideoReader::Open(input, error);
      if (!probe) return false;
    }
    sources->push_back(std::move(source));
  }
  if (sources->empty()) *error = "no input for the show";
  return !sources->empty();
}

// A picture, keyed by its mask (the mask's red channel times the picture's alpha) when asked.
bool LoadPicture(const std::string& png, bool keyed, Image* out, std::string* error) {
  if (!LoadPng(png, out, error)) return false;
  if (!keyed) return true;
  Image mask;
  if (!LoadPng(MaskPath(png), &mask, error)) return false;
  if (mask.width != out->width || mask.height != out->height) {
    *error = "the mask of " + png + " is not the picture's size";
    return false;
  }
  for (size_t i = 0; i < out->rgba.size(); i += 4) {
    out->rgba[i + 3] = static_cast<uint8_t>((out->rgba[i + 3] * mask.rgba[i] + 127) / 255);
  }
  return true;
}

// GL names the host holds for a layer's input, deleted in the context they were made in.
class HostTarget {
 public:
  HostTarget(int width, int height) {
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(2, framebuffers_.data());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers_[1]);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  }
  ~HostTarget() {
    glDeleteFramebuffers(2, framebuffers_.data());
    glDeleteTextures(1, &texture_);
  }
  HostTarget(const HostTarget&) = delete;
  HostTarget& operator=(const HostTarget&) = delete;

  GLuint Texture() const { return texture_; }
  // Draws the rectangle [x0, x1) x [y0, y1) of `picture` (texels, GL's bottom-left origin) over
  // the whole target, filtered linearly.
  void Blit(GLuint picture, double x0, double y0, double x1, double y1, int width, int height) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers_[0]);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, picture, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers_[1]);
    glBlitFramebuffer(static_cast<GLint>(std::lround(x0)), static_cast<GLint>(std::lround(y0)),
                      static_cast<GLint>(std::lround(x1)), static_cast<GLint>(std::lround(y1)), 0, 0, width, height,
                      GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  }

 private:
  GLuint texture_ = 0;
  std::array<GLuint, 2> framebuffers_{};
};

// What a plugin may read of the host's input texture but must not change: its sampling
// parameters and whether it has levels below the first (generated mipmaps). Another effect on
// the same input, or the host drawing it, would find them changed.
constexpr GLenum kInputParams[] = {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T,
                                   GL_TEXTURE_BASE_LEVEL, GL_TEXTURE_MAX_LEVEL,  GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G,
                                   GL_TEXTURE_SWIZZLE_B,  GL_TEXTURE_SWIZZLE_A,  GL_TEXTURE_COMPARE_MODE};
using TextureParams = std::array<GLint, std::size(kInputParams) + 1>;

TextureParams ReadTextureParams(GLuint texture) {
  TextureParams params{};
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  for (size_t i = 0; i < std::size(kInputParams); ++i) glGetTexParameteriv(GL_TEXTURE_2D, kInputParams[i], &params[i]);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &params.back());
  glBindTexture(GL_TEXTURE_2D, 0);
  return params;
}

// Puts the sampling parameters back (levels made below the first stay: they do not change
// how the first is sampled with a filter that reads no levels).
void WriteTextureParams(GLuint texture, const TextureParams& params) {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  for (size_t i = 0; i < std::size(kInputParams); ++i) glTexParameteri(GL_TEXTURE_2D, kInputParams[i], params[i]);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// A layer's moving input: a scene is one source for a while, a still panned and zoomed, frames
// and videos played in order with a slower zoom, drawn into a texture of the layer's size.
class Feed {
 public:
  Feed(int width, int height) : width_(width), height_(height), target_(width, height) {}

  void NewScene(Rng& rng, const std::vector<Source>& sources, int frame, int length) {
    source_ = &sources[static_cast<size_t>(rng.Int(0, static_cast<int>(sources.size()) - 1))];
    keyed_ = source_->keyable && rng.Chance(0.6);
    start_ = frame;
    length_ = std::max(length, 1);
    const double most = source_->kind == Source::kStill ? 1.8 : 1.3;
    zoom_[0] = 1.0 + rng.Unit() * (most - 1.0);
    zoom_[1] = 1.0 + rng.Unit() * (most - 1.0);
    for (double* c : {centre_[0], centre_[1]}) {
      c[0] = rng.Unit();
      c[1] = rng.Unit();
    }
    shown_ = -1;
    video_.reset();
  }

  std::string SceneText() const {
    return source_ ? fs::path(source_->path).filename().string() + (keyed_ ? " (keyed)" : "") : "none";
  }
  GLuint Texture() const { return target_.Texture(); }
  std::vector<GLuint> HostTextures() const {
    return {target_.Texture(), picture_ ? picture_->Name() : 0u};
  }

  // The input of host frame `frame`; false with the reason when a picture cannot be read.
  bool Draw(int frame, double fps, double clipFps, std::string* error) {
    const int index = static_cast<int>(std::floor((frame - start_) / fps * clipFps));
    if (source_->kind == Source::kStill) {
      if (shown_ < 0 && !Upload(source_->pngs[0], error)) return false;
      shown_ = 0;
    } else if (source_->kind == Source::kFrames) {
      const int n = static_cast<int>(source_->pngs.size());
      if (index % n != shown_ && !Upload(source_->pngs[static_cast<size_t>(index % n)], error)) return false;
      shown_ = index % n;
    } else if (!Decode(index, error)) {
      return false;
    }
    const double u = std::clamp(static_cast<double>(frame - start_) / length_, 0.0, 1.0);
    const double zoom = zoom_[0] + (zoom_[1] - zoom_[0]) * u;
    const double sw = picture_->Width(), sh = picture_->Height();
    // The layer's shape cut from the picture, so that nothing is stretched.
    const double cw = std::min(sw, sh * width_ / height_) / zoom, ch = cw * height_ / width_;
    double at[2];
    for (int k = 0; k < 2; ++k) at[k] = centre_[0][k] + (centre_[1][k] - centre_[0][k]) * u;
    const double x0 = (sw - cw) * at[0], y0 = (sh - ch) * at[1];
    target_.Blit(picture_->Name(), x0, y0, x0 + cw, y0 + ch, width_, height_);
    return true;
  }

 private:
  bool Upload(const std::string& png, std::string* error) {
    Image image;
    if (!LoadPicture(png, keyed_, &image, error)) return false;
    picture_ = InputTexture::Create(image, error);
    return picture_ != nullptr;
  }
  // Decodes up to the frame the clip shows at `index` (from the scene's start), from the start
  // again when the clip ends.
  bool Decode(int index, std::string* error) {
    if (video_ && index <= shown_) return true;
    Image image;
    bool decoded = false;
    while (!video_ || shown_ < index) {
      if (!video_) {
        video_ = VideoReader::Open(source_->path, error);
        if (!video_) return false;
      }
      if (!video_->Next(&image, error)) {
        if (!error->empty()) return false;
        if (!decoded && shown_ < 0) {
          *error = "the clip " + source_->path + " has no frames";
          return false;
        }
        video_.reset();  // the clip loops
        if (!decoded) continue;
        break;
      }
      decoded = true;
      ++shown_;
    }
    if (!decoded) return true;
    picture_ = InputTexture::Create(image, error);
    return picture_ != nullptr;
  }

  int width_, height_;
  HostTarget target_;
  const Source* source_ = nullptr;
  bool keyed_ = false;
  int start_ = 0, length_ = 1, shown_ = -1;
  double zoom_[2] = {1, 1}, centre_[2][2] = {{0.5, 0.5}, {0.5, 0.5}};
  std::unique_ptr<InputTexture> picture_;
  std::unique_ptr<VideoReader> video_;
};

struct LayerStats {
  std::string name;
  int lives = 0, frames = 0;
  std::vector<double> ms;  // frames that are judged (not an allowance), every life
  double firstMs = 0;      // the slowest first frame of a life
  double settleMs = 0;     // the slowest of the other settling frames of a life
  double slowestAllowed = 0;
  double worstRatio = 0;
  std::string worstAt;
};

struct Series {
  std::string name, unit;
  std::vector<double> values;
  std::vector<double> wall;  // seconds since the show began
  std::vector<int> frame;    // the sampling layer's frame
};

// What the threads find, under one lock.
struct Findings {
  std::mutex lock;
  uint64_t violations = 0;
  std::vector<std::string> kept;
  std::vector<std::string> notes;  // twin differences let through (lenientTwinsWhen)
  uint64_t twinCompared = 0, twinDiffering = 0, twinLenient = 0;
  uint64_t calls = 0;
  std::vector<LayerStats> layers;
  std::vector<Series> series;
  std::ostringstream log;

  void Violation(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    ++violations;
    if (kept.size() < kKept) kept.push_back(what);
  }
};

// One layer: the instance, its clean twin and its input.
struct Layer {
  std::string name;
  int life = 0;
  Rng rng;
  std::unique_ptr<PluginInstance> instance, twin;
  std::unique_ptr<Feed> feed;
  int frame = 0, nextDial = 0, nextScene = 0;
  bool allowNext = true;  // an instance's first frame builds everything
  bool lenient = false;
  std::string dials = "at their defaults";  // those turned away from their defaults, for the reports
  std::vector<double> ms;
  std::vector<char> allowed;
  explicit Layer(uint64_t seed) : rng(seed) {}
};

class Show {
 public:
  explicit Show(const ShowOptions& options) : opt_(options) {}
  int Run(std::string* summary, std::string* error);

 private:
  void Thread(int t, GlContext& context, const PluginLibrary& library);
  bool MakeLayer(Layer& layer, const PluginLibrary& library, int width, int height);
  void EndLayer(Layer& layer, LayerStats& stats);
  void Step(Layer& layer);
  void TurnDials(Layer& layer);
  bool Checked(Layer& layer, PluginInstance& instance, const char* what, uint32_t code, void* input,
               bool clearOutput = false);
  void Compare(Layer& layer, const Image& mine, const Image& clean);
  void Sample(int t, int frame, const NameCensus& baseline, const std::vector<GLuint>& hostTextures);
  // The samples of a series after the warm-up.
  std::vector<double> AfterWarmup(const Series& s) const {
    std::vector<double> kept;
    const int warmupFrames = opt_.warmupFrames >= 0 ? opt_.warmupFrames : opt_.frames / 4;
    for (size_t i = 0; i < s.values.size(); ++i) {
      if (opt_.frames > 0 ? s.frame[i] >= warmupFrames : s.wall[i] >= opt_.warmupSeconds) kept.push_back(s.values[i]);
    }
    return kept;
  }
  bool Done(const Layer& first) const;
  double WallSeconds() const { return std::chrono::duration<double>(Clock::now() - began_).count(); }
  std::string Summary() const;

  const ShowOptions& opt_;
  std::vector<Source> sources_;
  PluginDescription description_;
  uint32_t lenientIndex_ = UINT32_MAX;
  float lenientValue_ = 0;
  std::mutex frameLock_;  // the layers' frames take turns
  Findings found_;
  Clock::time_point began_;
};

bool Show::Checked(Layer& layer, PluginInstance& instance, const char* what, uint32_t code, void* input,
                   bool clearOutput) {
  FFMixed in;
  in.PointerValue = input;
  bool clean = true;
  const uint32_t answer = instance.CheckedCall(what, code, in, clearOutput, &clean).UIntValue;
  const bool twin = &instance == layer.twin.get();
  if (!clean || answer != ffgl::kSuccess) {
    const uint32_t bits = instance.HostileState();
    found_.Violation(layer.name + (twin ? "'s clean twin" : "") + ", life " + std::to_string(layer.life) + " frame " + std::to_string(layer.frame + 1) + ": " +
                     what + (answer != ffgl::kSuccess ? " answered fail" : "") +
                     (bits ? " under host state " + HostileStateText(bits) : "") +
                     (clean ? "" : ": " + instance.LastError()));
    return false;
  }
  return true;
}

bool Show::MakeLayer(Layer& layer, const PluginLibrary& library, int width, int height) {
  std::string why;
  ++layer.life;
  layer.frame = 0;
  layer.allowNext = true;
  layer.lenient = false;
  layer.dials = "at their defaults";
  layer.ms.clear();
  layer.allowed.clear();
  std::lock_guard<std::mutex> hold(frameLock_);
  layer.instance = PluginInstance::Create(library, width, height, &why);
  if (layer.instance && opt_.twins) layer.twin = PluginInstance::Create(library, width, height, &why);
  if (!layer.instance || (opt_.twins && !layer.twin)) {
    found_.Violation(layer.name + ": instantiate GL at " + std::to_string(width) + "x" + std::to_string(height) +
                     ": " + why);
    layer.instance.reset();
    layer.twin.reset();
    return false;
  }
  layer.feed = std::make_unique<Feed>(width, height);
  layer.feed->NewScene(layer.rng, sources_, 0, opt_.sceneFrames);
  layer.nextScene = layer.rng.Int(opt_.sceneFrames / 2, opt_.sceneFrames * 3 / 2);
  layer.nextDial = layer.rng.Int(1, std::max(opt_.dialFrames, 1));
  return true;
}

// Judges a life's frames for stalls and destroys its instances.
void Show::EndLayer(Layer& layer, LayerStats& stats) {
  std::string why;
  {
    std::lock_guard<std::mutex> hold(frameLock_);
    for (PluginInstance* instance : {layer.instance.get(), layer.twin.get()}) {
      if (instance && !instance->Destroy(&why)) found_.Violation(layer.name + ": deinstantiate GL: " + why);
    }
    layer.instance.reset();
    layer.twin.reset();
    layer.feed.reset();
  }
  std::lock_guard<std::mutex> hold(found_.lock);
  ++stats.lives;
  stats.frames += layer.frame;
  for (size_t i = 0; i < layer.ms.size(); ++i) {
    if (i == 0) stats.firstMs = std::max(stats.firstMs, layer.ms[0]);
    if (i > 0 && i < static_cast<size_t>(opt_.settleFrames)) stats.settleMs = std::max(stats.settleMs, layer.ms[i]);
    if (i < static_cast<size_t>(opt_.settleFrames)) continue;
    if (layer.allowed[i]) {
      stats.slowestAllowed = std::max(stats.slowestAllowed, layer.ms[i]);
      continue;
    }
    stats.ms.push_back(layer.ms[i]);
    const double median = NeighbourMedian(layer.ms, i);
    if (median <= 0) continue;
    const double ratio = layer.ms[i] / median;
    char at[96];
    std::snprintf(at, sizeof at, "life %d frame %zu (%.0f ms)", layer.life, i + 1, layer.ms[i]);
    if (ratio > stats.worstRatio) {
      stats.worstRatio = ratio;
      stats.worstAt = at;
    }
    if (ratio > opt_.stallRatio && layer.ms[i] > opt_.stallFloorMs) {
      char text[200];
      std::snprintf(text, sizeof text, "%s, %s: a stall, %.1f x the median of its eight neighbours (%.0f ms)",
                    layer.name.c_str(), at, ratio, median);
      ++found_.violations;
      if (found_.kept.size() < kKept) found_.kept.push_back(text);
    }
  }
}

void Show::TurnDials(Layer& layer) {
  const int count = layer.rng.Int(1, 2);
  for (int c = 0; c < count && !description_.parameters.empty(); ++c) {
    const ParamDescription& p =
        description_.parameters[static_cast<size_t>(layer.rng.Int(0, static_cast<int>(description_.parameters.size()) - 1))];
    const float was = layer.instance->GetParameter(p.index);
    float value;
    bool bringsCode = false;
    if (p.type == ffgl::kParamOption && !p.optionValues.empty()) {
      value = p.optionValues[static_cast<size_t>(layer.rng.Int(0, static_cast<int>(p.optionValues.size()) - 1))];
      bringsCode = value != was;
    } else if (p.type == ffgl::kParamBoolean || p.type == ffgl::kParamEvent) {
      value = was > 0.5f ? 0.0f : 1.0f;
      bringsCode = true;
    } else {
      // A dial at its lowest end often turns a part of the effect off: a fifth of the turns go
      // there, and a turn to or from it may bring code in.
      value = layer.rng.Chance(0.2) ? p.min : p.min + static_cast<float>(layer.rng.Unit()) * (p.max - p.min);
      bringsCode = (value == p.min) != (was == p.min);
    }
    SetParameterStruct set{};
    set.ParameterNumber = p.index;
    set.NewParameterValue.PointerValue = nullptr;
    set.NewParameterValue.UIntValue = FloatBits(value);
    Checked(layer, *layer.instance, "set parameter", ffgl::kSetParameter, &set);
    if (layer.twin) Checked(layer, *layer.twin, "set parameter", ffgl::kSetParameter, &set);
    if (bringsCode) layer.allowNext = true;
    if (p.index == lenientIndex_ && value == lenientValue_) layer.lenient = true;
  }
  std::ostringstream text;
  for (const ParamDescription& p : description_.parameters) {
    const float value = layer.instance->GetParameter(p.index);
    if (value == p.defaultValue) continue;
    text << (text.tellp() > 0 ? " " : "") << p.name << "=";
    const auto option = std::find(p.optionValues.begin(), p.optionValues.end(), value);
    if (option != p.optionValues.end() && p.options.size() == p.optionValues.size()) {
      text << p.options[static_cast<size_t>(option - p.optionValues.begin())];
    } else {
      text << value;
    }
  }
  layer.dials = text.tellp() > 0 ? text.str() : "at their defaults";
}

void Show::Compare(Layer& layer, const Image& mine, const Image& clean) {
  const ByteDifference d = CompareBytes(mine, clean);
  std::lock_guard<std::mutex> hold(found_.lock);
  ++found_.twinCompared;
  if (d.same) return;
  char text[240];
  const uint32_t bits = layer.instance->HostileState();
  std::snprintf(text, sizeof text, "%s, life %d frame %d: the picture differs from its clean twin's in %zu bytes (by up to %d)%s",
                layer.name.c_str(), layer.life, layer.frame + 1, d.differing, d.largest,
                bits ? (" under host state " + HostileStateText(bits)).c_str() : "");
  const std::string where = text + std::string(", dials ") + layer.dials;
  if (layer.lenient) {
    ++found_.twinLenient;
    if (found_.notes.size() < kKept) found_.notes.push_back(where);
  } else {
    ++found_.twinDiffering;
    ++found_.violations;
    if (found_.kept.size() < kKept) found_.kept.push_back(where);
  }
}

void Show::Step(Layer& layer) {
  if (layer.frame >= layer.nextScene) {
    const int length = layer.rng.Int(opt_.sceneFrames / 2, opt_.sceneFrames * 3 / 2);
    layer.feed->NewScene(layer.rng, sources_, layer.frame, length);
    layer.nextScene = layer.frame + length;
  }
  // A random part of the hostile states for the frame's calls (none a third of the time).
  if (opt_.hostStates != 0) {
    layer.instance->SetHostileState(layer.rng.Chance(1.0 / 3) ? 0u : static_cast<uint32_t>(layer.rng.Next()) & opt_.hostStates);
  }
  if (layer.frame >= layer.nextDial) {
    TurnDials(layer);
    layer.nextDial = layer.frame + layer.rng.Int(std::max(opt_.dialFrames / 2, 1), std::max(opt_.dialFrames * 3 / 2, 1));
  }
  double t = layer.frame / opt_.fps;
  SetBeatinfoStruct beat{120.0f, static_cast<float>(BarPhase(t, 120.0))};
  const bool allowed = layer.allowNext;
  layer.allowNext = false;
  Image mine, clean;
  double ms = 0;
  bool drew = false, twinDrew = false;
  {
    std::lock_guard<std::mutex> hold(frameLock_);
    std::string why;
    if (!layer.feed->Draw(layer.frame, opt_.fps, opt_.clipFps, &why)) {
      found_.Violation(layer.name + ", life " + std::to_string(layer.life) + " frame " + std::to_string(layer.frame + 1) + ": the input: " + why);
    }
    const int w = layer.instance->Width(), h = layer.instance->Height();
    FFGLTextureStruct input{static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(w),
                            static_cast<uint32_t>(h), layer.feed->Texture()};
    FFGLTextureStruct* inputs[1] = {&input};
    for (PluginInstance* instance : {layer.instance.get(), layer.twin.get()}) {
      if (!instance) continue;
      Checked(layer, *instance, "set time", ffgl::kSetTime, &t);
      Checked(layer, *instance, "set beat info", ffgl::kSetBeatInfo, &beat);
      ProcessOpenGLStruct process{};
      process.numInputTextures = 1;
      process.inputTextures = inputs;
      process.HostFBO = instance->Framebuffer();
      const TextureParams before = ReadTextureParams(input.Handle);
      glFinish();
      const Clock::time_point start = Clock::now();
      const bool ok = Checked(layer, *instance, "process OpenGL", ffgl::kProcessOpenGL, &process, true);
      glFinish();
      const TextureParams after = ReadTextureParams(input.Handle);
      if (after != before) {
        std::string what;
        for (size_t i = 0; i < std::size(kInputParams); ++i) {
          if (after[i] != before[i]) what += (what.empty() ? "" : ", ") + ("0x" + Hex(kInputParams[i]));
        }
        if (after.back() != before.back()) what += std::string(what.empty() ? "" : ", ") + "its mipmap levels";
        found_.Violation(layer.name + (instance == layer.twin.get() ? "'s clean twin" : "") + ", life " +
                         std::to_string(layer.life) + " frame " + std::to_string(layer.frame + 1) +
                         ": process OpenGL changed the host's input texture: " + what);
        WriteTextureParams(input.Handle, before);
      }
      if (instance == layer.instance.get()) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        drew = ok;
        if (ok) mine = instance->ReadOutputPremultiplied();
      } else {
        twinDrew = ok;
        if (ok && drew) clean = instance->ReadOutputPremultiplied();
      }
    }
    DrainGlErrors();
  }
  layer.ms.push_back(ms);
  layer.allowed.push_back(allowed);
  if (drew) {
    for (size_t i = 0; i + 3 < mine.rgba.size(); i += 4) {
      const uint8_t* p = &mine.rgba[i];
      if (p[0] > p[3] || p[1] > p[3] || p[2] > p[3]) {
        found_.Violation(layer.name + ", life " + std::to_string(layer.life) + " frame " + std::to_string(layer.frame + 1) +
                         ": colour above alpha, so not premultiplied");
        break;
      }
    }
  }
  if (drew && twinDrew) Compare(layer, mine, clean);
  if (!opt_.frameLog.empty()) {
    char line[160];
    std::snprintf(line, sizeof line, "%s,%d,%d,%.3f,%d,%s\n", layer.name.c_str(), layer.life, layer.frame + 1, ms,
                  allowed ? 1 : 0, layer.feed->SceneText().c_str());
    std::lock_guard<std::mutex> hold(found_.lock);
    found_.log << line;
  }
  ++layer.frame;
}

// Memory in a state that repeats: the third layer absent. Process memory from the first thread.
void Show::Sample(int t, int frame, const NameCensus& baseline, const std::vector<GLuint>& hostTextures) {
  NameCensus now;
  {
    std::lock_guard<std::mutex> hold(frameLock_);
    now = TakeCensus();
  }
  int textures = 0;
  const double texMB = static_cast<double>(NewTextureBytes(baseline, now, hostTextures, &textures)) / (1024.0 * 1024.0);
  int names = 0;
  for (int n : NewNames(baseline, now)) names += n;
  const double wall = WallSeconds();
  std::lock_guard<std::mutex> hold(found_.lock);
  auto add = [&](size_t which, double value) {
    found_.series[which].values.push_back(value);
    found_.series[which].wall.push_back(wall);
    found_.series[which].frame.push_back(frame);
  };
  add(static_cast<size_t>(1 + 2 * t), texMB);
  add(static_cast<size_t>(2 + 2 * t), names);
  if (t == 0) {
    add(0, ResidentMegabytes());
    const double heap = HeapInUseMegabytes();
    if (heap >= 0) add(5, heap);
  }
}

bool Show::Done(const Layer& first) const {
  return opt_.frames > 0 ? first.frame >= opt_.frames : WallSeconds() >= opt_.seconds;
}

void Show::Thread(int t, GlContext& context, const PluginLibrary& library) {
  if (!context.MakeCurrent()) {
    found_.Violation("thread " + std::to_string(t + 1) + ": cannot make its GL context current");
    return;
  }
  NameCensus baseline;
  {
    std::lock_guard<std::mutex> hold(frameLock_);
    baseline = TakeCensus();
  }
  Layer layer(opt_.seed * 1000003u + static_cast<uint64_t>(t));
  layer.name = "layer " + std::to_string(t + 1);
  Layer big(opt_.seed * 1000003u + 2);
  big.name = "layer 3";
  const bool withBig = t == 0 && opt_.bigWidth > 0 && opt_.bigHeight > 0;
  Rng bigScript(opt_.seed * 1000003u + 3);
  int bigFrom = withBig ? bigScript.Int(opt_.bigAbsenceFrames / 2, opt_.bigAbsenceFrames * 3 / 2) : -1, bigUntil = 0;
  LayerStats& stats = found_.layers[static_cast<size_t>(t)];
  LayerStats& bigStats = found_.layers[2];
  if (MakeLayer(layer, library, opt_.width, opt_.height)) {
    Clock::time_point lastProgress = Clock::now();
    while (!Done(layer)) {
      Step(layer);
      if (big.instance) {
        Step(big);
        if (layer.frame >= bigUntil) {
          EndLayer(big, bigStats);
          bigFrom = layer.frame + bigScript.Int(opt_.bigAbsenceFrames / 2, opt_.bigAbsenceFrames * 3 / 2);
        }
      } else if (withBig && layer.frame >= bigFrom) {
        bigUntil = layer.frame + bigScript.Int(opt_.bigLifeFrames / 2, opt_.bigLifeFrames * 3 / 2);
        if (!MakeLayer(big, library, opt_.bigWidth, opt_.bigHeight)) bigFrom = bigUntil;
      }
      if (!big.instance && layer.frame % opt_.sampleFrames == 0) {
        std::vector<GLuint> host = layer.feed->HostTextures();
        host.push_back(layer.instance->ColorTexture());
        if (layer.twin) host.push_back(layer.twin->ColorTexture());
        Sample(t, layer.frame, baseline, host);
      }
      if (t == 0 && !opt_.quiet && Clock::now() - lastProgress > std::chrono::seconds(60)) {
        lastProgress = Clock::now();
        std::lock_guard<std::mutex> hold(found_.lock);
        std::fprintf(stderr, "show: %.0f s, layer 1 at frame %d, %s, %llu violations\n", WallSeconds(), layer.frame,
                     big.instance ? "layer 3 on" : "layer 3 off", static_cast<unsigned long long>(found_.violations));
      }
    }
    if (big.instance) EndLayer(big, bigStats);
    EndLayer(layer, stats);
  }
  NameCensus after;
  {
    std::lock_guard<std::mutex> hold(frameLock_);
    after = TakeCensus();
  }
  const std::array<int, 10> left = NewNames(baseline, after);
  std::string detail;
  for (size_t k = 0; k < left.size(); ++k) {
    if (left[k] == 0) continue;
    detail += (detail.empty() ? "" : ", ") + std::to_string(left[k]) + " " + kNameKinds[k] + (left[k] > 1 ? "s" : "");
  }
  if (!detail.empty()) {
    found_.Violation("thread " + std::to_string(t + 1) + ": GL names left alive after its layers were destroyed: " + detail);
  }
  std::lock_guard<std::mutex> hold(found_.lock);
  found_.calls += library.CallCount();
  GlContext::ReleaseCurrent();
}

int Show::Run(std::string* summary, std::string* error) {
  if (!ListSources(opt_.inputs, &sources_, error)) return 2;
  std::unique_ptr<PluginLibrary> libraries[2];
  std::unique_ptr<GlContext> contexts[2];
  CurrentContextRestorer restoreCallersContext;
  for (int t = 0; t < 2; ++t) {
    // A library object per thread, as the host's bookkeeping is not shared; the binary is one.
    libraries[t] = PluginLibrary::Load(opt_.plugin, error);
    if (!libraries[t]) return 2;
    contexts[t] = GlContext::Create(4, 1, error);
    if (!contexts[t]) return 2;
  }
  description_ = libraries[0]->Describe();
  if (!opt_.lenientTwinsWhen.empty()) {
    const size_t eq = opt_.lenientTwinsWhen.find('=');
    const std::string name = opt_.lenientTwinsWhen.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : opt_.lenientTwinsWhen.substr(eq + 1);
    // The value is resolved as a host's text box would, on a throwaway instance.
    if (!contexts[0]->MakeCurrent()) {
      *error = "cannot make the GL context current";
      return 2;
    }
    std::unique_ptr<PluginInstance> probe = PluginInstance::Create(*libraries[0], 16, 16, error);
    if (!probe || !probe->ResolveParameter(name, value, &lenientIndex_, &lenientValue_, error)) return 2;
    probe->Destroy(error);
    probe.reset();
    GlContext::ReleaseCurrent();
  }
  found_.layers.resize(3);
  for (int t = 0; t < 3; ++t) {
    found_.layers[static_cast<size_t>(t)].name = "layer " + std::to_string(t + 1);
  }
  found_.series = {{"process memory", "MB", {}, {}, {}},
                   {"plugin textures (thread 1)", "MB", {}, {}, {}},
                   {"GL names (thread 1)", "", {}, {}, {}},
                   {"plugin textures (thread 2)", "MB", {}, {}, {}},
                   {"GL names (thread 2)", "", {}, {}, {}},
                   {"C heap in use", "MB", {}, {}, {}}};
  began_ = Clock::now();
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([this, t, &contexts, &libraries] { Thread(t, *contexts[t], *libraries[t]); });
  }
  for (std::thread& thread : threads) thread.join();

  if (!opt_.frameLog.empty()) {
    std::ofstream log(opt_.frameLog);
    log << "layer,life,frame,ms,allowance,input\n" << found_.log.str();
    if (!log) found_.Violation("cannot write the frame log " + opt_.frameLog);
  }
  if (!opt_.memoryLog.empty()) {
    std::ofstream log(opt_.memoryLog);
    log << "series,seconds,frame,value\n";
    for (const Series& s : found_.series) {
      for (size_t i = 0; i < s.values.size(); ++i) {
        log << s.name << "," << s.wall[i] << "," << s.frame[i] << "," << s.values[i] << "\n";
      }
    }
    if (!log) found_.Violation("cannot write the memory log " + opt_.memoryLog);
  }
  for (const Series& s : found_.series) {
    const std::vector<double> kept = AfterWarmup(s);
    bool judged = false;
    const double growth = SeriesGrowth(kept, &judged);
    if (judged && growth > opt_.maxGrowth) {
      char text[160];
      std::snprintf(text, sizeof text, "%s grows after the warm-up: %+.1f %% from the first third of its samples to the last",
                    s.name.c_str(), growth * 100);
      found_.Violation(text);
    }
  }
  *summary = Summary();
  return found_.violations == 0 ? 0 : 1;
}

std::string Show::Summary() const {
  std::ostringstream out;
  char line[400];
  std::snprintf(line, sizeof line, "show seed %llu: %.0f s, %llu plugMain calls, %llu violation%s\n",
                static_cast<unsigned long long>(opt_.seed), WallSeconds(), static_cast<unsigned long long>(found_.calls),
                static_cast<unsigned long long>(found_.violations), found_.violations == 1 ? "" : "s");
  out << line;
  for (const LayerStats& l : found_.layers) {
    if (l.lives == 0) continue;
    std::vector<double> ms = l.ms;
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms.empty() ? 0.0 : ms[static_cast<size_t>(q * (ms.size() - 1))]; };
    std::snprintf(line, sizeof line,
                  "  %s: %d frames in %d li%s, ms median %.0f, 99th %.0f, slowest %.0f; first frame up to %.0f ms, the "
                  "next %d up to %.0f ms, slowest dial switch %.0f ms; worst frame %.2f x its neighbours' median (%s)\n",
                  l.name.c_str(), l.frames, l.lives, l.lives == 1 ? "fe" : "ves", at(0.5), at(0.99), at(1.0), l.firstMs,
                  opt_.settleFrames - 1, l.settleMs, l.slowestAllowed, l.worstRatio, l.worstAt.c_str());
    out << line;
  }
  if (opt_.twins) {
    std::snprintf(line, sizeof line, "  twins: %llu frames compared, %llu differing, %llu differing where let through (%s)\n",
                  static_cast<unsigned long long>(found_.twinCompared), static_cast<unsigned long long>(found_.twinDiffering),
                  static_cast<unsigned long long>(found_.twinLenient),
                  opt_.lenientTwinsWhen.empty() ? "none" : opt_.lenientTwinsWhen.c_str());
    out << line;
  }
  for (const Series& s : found_.series) {
    if (s.values.empty()) continue;
    const std::vector<double> kept = AfterWarmup(s);
    bool judged = false;
    const double growth = SeriesGrowth(kept, &judged);
    const auto [lo, hi] = std::minmax_element(s.values.begin(), s.values.end());
    std::snprintf(line, sizeof line, "  %s: %zu samples, %.1f to %.1f %s, last %.1f; %s%+.2f %% after the warm-up\n",
                  s.name.c_str(), s.values.size(), *lo, *hi, s.unit.c_str(), s.values.back(),
                  judged ? "" : "too few to judge, ", growth * 100);
    out << line;
  }
  for (const std::string& v : found_.kept) out << "  " << v << "\n";
  if (found_.violations > found_.kept.size()) out << "  ... and " << (found_.violations - found_.kept.size()) << " more\n";
  for (const std::string& n : found_.notes) out << "  let through: " << n << "\n";
  return out.str();
}

}  // namespace

int RunShow(const ShowOptions& options, std::string* summary, std::string* error) {
  Show show(options);
  std::string why;
  const int status = show.Run(summary, &why);
  if (status == 2 && error) *error = why;
  return status;
}

}  // namespace ffglhost

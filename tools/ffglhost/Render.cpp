#include "ffglhost/Render.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "ffglhost/GlContext.h"
#include "ffglhost/Image.h"
#include "ffglhost/InputTexture.h"
#include "ffglhost/PluginInstance.h"
#include "ffglhost/PluginLibrary.h"
#include "ffglhost/Progress.h"

namespace ffglhost {
namespace fs = std::filesystem;
namespace {

bool HasPngExtension(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".png";
}

std::string FrameFileName(int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%05d.png", frame);
  return name;
}

}  // namespace

std::vector<std::string> ListInputFrames(const std::string& input, std::string* error) {
  std::vector<std::string> frames;
  std::error_code ec;
  if (fs::is_directory(input, ec)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(input, ec)) {
      if (entry.is_regular_file(ec) && HasPngExtension(entry.path())) frames.push_back(entry.path().string());
    }
    std::sort(frames.begin(), frames.end());
    if (frames.empty() && error) *error = "the input folder " + input + " holds no PNG files";
  } else if (fs::is_regular_file(input, ec)) {
    frames.push_back(input);
  } else if (error) {
    *error = "the input " + input + " does not exist";
  }
  return frames;
}

double BarPhase(double seconds, double bpm) {
  const double bars = seconds * bpm / 240.0;
  return bars - std::floor(bars);
}

int RunRender(const RenderOptions& opt, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return 1;
  };
  if (opt.frames < 1) return fail("the number of frames must be at least 1");
  if (!(opt.fps > 0)) return fail("the frame rate must be positive");
  if (opt.out.empty()) return fail("no output path given");

  std::string why;
  const std::vector<std::string> inputs = ListInputFrames(opt.input, &why);
  if (inputs.empty()) return fail(why);
  Image image;
  if (!LoadPng(inputs[0], &image, &why)) return fail(why);
  const int width = opt.width > 0 ? opt.width : image.width;
  const int height = opt.height > 0 ? opt.height : image.height;

  const bool singleFile = HasPngExtension(opt.out);
  const fs::path outDir = singleFile ? fs::path(opt.out).parent_path() : fs::path(opt.out);
  std::error_code ec;
  if (!outDir.empty()) fs::create_directories(outDir, ec);
  if (ec) return fail("cannot create the output folder " + outDir.string() + ": " + ec.message());

  std::unique_ptr<PluginLibrary> library = PluginLibrary::Load(opt.plugin, &why);
  if (!library) return fail(why);

  // The render runs in a context of its own; a caller's current context is made current again.
  CurrentContextRestorer restoreCallersContext;
  std::unique_ptr<GlContext> context = GlContext::Create(4, 1, &why);
  if (!context) return fail(why);
  if (!context->MakeCurrent()) return fail("cannot make the GL context current or load GL entry points");

  std::unique_ptr<PluginInstance> instance = PluginInstance::Create(*library, width, height, &why);
  if (!instance) return fail(why);
  for (const auto& [name, value] : opt.sets) {
    if (!instance->SetParameterByName(name, value, &why)) return fail(why);
  }

  Image output;
  std::unique_ptr<InputTexture> texture;
  std::vector<double> frameMs;
  Progress progress(opt.frames, opt.quiet);
  for (int frame = 0; frame < opt.frames; ++frame) {
    const size_t which = static_cast<size_t>(frame) % inputs.size();
    // A single input picture is uploaded once, as a host's live input would stay in place.
    if (!texture || inputs.size() > 1) {
      if (frame > 0 && !LoadPng(inputs[which], &image, &why)) return fail(why);
      texture = InputTexture::Create(image, opt.texWidth, opt.texHeight, &why);
      if (!texture) return fail(inputs[which] + ": " + why);
    }

    const double t = frame / opt.fps;
    if (!instance->SetTime(t)) return fail("set time failed at frame " + std::to_string(frame + 1));
    if (!instance->SetBeat(static_cast<float>(opt.bpm), static_cast<float>(BarPhase(t, opt.bpm)))) {
      return fail("set beat info failed at frame " + std::to_string(frame + 1));
    }
    if (opt.timing) glFinish();
    const auto start = std::chrono::steady_clock::now();
    if (!instance->ProcessFrame(texture->Name(), texture->Width(), texture->Height(),
                                texture->HardwareWidth(), texture->HardwareHeight())) {
      return fail("frame " + std::to_string(frame + 1) + ": " + instance->LastError());
    }
    if (opt.timing) {
      glFinish();
      const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
      if (frame >= 2) frameMs.push_back(spent.count());  // the first frames compile and allocate
    }
    if (!singleFile || frame + 1 == opt.frames) output = instance->ReadOutput();
    if (!singleFile && !SavePng((outDir / FrameFileName(frame + 1)).string(), output, &why)) return fail(why);
    progress.Update(frame + 1);
  }
  progress.Finish();
  if (singleFile && !SavePng(opt.out, output, &why)) return fail(why);
  if (opt.timing && !frameMs.empty()) {
    std::sort(frameMs.begin(), frameMs.end());
    double sum = 0;
    for (double ms : frameMs) sum += ms;
    std::printf("frame ms: mean %.3f median %.3f min %.3f over %zu frames\n", sum / frameMs.size(),
                frameMs[frameMs.size() / 2], frameMs.front(), frameMs.size());
  }
  return 0;
}

}  // namespace ffglhost

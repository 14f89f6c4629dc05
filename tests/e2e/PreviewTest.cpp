// End-to-end tests of the preview window (ffglhost preview) under the X display: scripted runs
// give the same pictures as `render` for the same settings and host times, the panel shows every
// parameter with its value, presets round-trip through `render`, and failures say why. A run
// that succeeds has also passed the GL checks: the preview stops with an error on any GL error
// its own drawing leaves, and on any GL error or state change of a plugin call.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ffglhost/Image.h"
#include "ffglhost/PluginInstance.h"
#include "ffglhost/PluginLibrary.h"
#include "ffglhost/Utf8.h"
#include "samples/Clip.h"
#include "samples/Figure.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;
using ffglhost::Image;

const std::string kFlorrin = QEL_PLUGIN_PATH;
std::string TestPlugin(const std::string& name) { return std::string(QEL_TEST_PLUGIN_DIR) + "/" + name + ".so"; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Largest difference of any channel, ignoring the colour of fully transparent pixels. 255 when
// the sizes differ.
int MaxDifference(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size() || a.rgba.empty()) return 255;
  int worst = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    const int first = (a.rgba[i + 3] == 0 && b.rgba[i + 3] == 0) ? 3 : 0;
    for (size_t c = first; c < 4; ++c) worst = std::max(worst, std::abs(a.rgba[i + c] - b.rgba[i + c]));
  }
  return worst;
}

Image Crop(const Image& image, int x, int y, int width, int height) {
  Image out;
  out.width = width;
  out.height = height;
  for (int row = 0; row < height; ++row) {
    const uint8_t* from = image.Pixel(x, y + row);
    out.rgba.insert(out.rgba.end(), from, from + static_cast<size_t>(width) * 4);
  }
  return out;
}

// Frames of the same settings and host times agree to the last bit, as both drive the plugin
// alike; 1/255 leaves room for nothing but rounding.
constexpr int kTolerance = 1;

class PreviewTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ffglhost_preview_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  qeltest::ToolRun Run(const std::vector<std::string>& args) {
    return qeltest::RunTool(QEL_FFGLHOST_PATH, args, dir_.string());
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& text) { std::ofstream(Path(name), std::ios::binary) << text; }
  void Save(const std::string& path, const Image& image) {
    std::string error;
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(ffglhost::SavePng(path, image, &error)) << error;
  }
  static Image Load(const std::string& path) {
    Image image;
    std::string error;
    EXPECT_TRUE(ffglhost::LoadPng(path, &image, &error)) << error;
    return image;
  }

  fs::path dir_;
};

// A scripted run sets dials, waits and saves; its pictures, the frames it records and the
// picture in its window are render's frames for the same settings at the same host times. Over a
// still, a folder that loops (four frames for five) and a video.
TEST_F(PreviewTest, ScriptedFramesAreRendersFrames) {
  Save(Path("figure.png"), samples::MakeFigure(160, 90));
  samples::ClipOptions clip;
  clip.width = 160, clip.height = 90, clip.frames = 4;
  for (int i = 0; i < clip.frames; ++i) {
    Save(Path("clip/frame_0000" + std::to_string(i + 1) + ".png"), samples::MakePerformerFrame(clip, i));
  }
  const qeltest::ToolRun video = Run({"render", TestPlugin("Passthrough"), "--input", Path("clip"), "--out",
                                      Path("clip.mov"), "--frames", "6", "--quiet"});
  ASSERT_EQ(video.status, 0) << video.err;

  for (const char* input : {"figure.png", "clip", "clip.mov"}) {
    SCOPED_TRACE(input);
    const std::string out = Path(std::string("out_") + fs::path(input).stem().string());
    Write("script.txt", "# two dials, then a third after three frames\n"
                        "set Outline=0.03\nset Shadow=0.9\nrecord " + out + "/recorded\nwait 3\nsave " + out +
                            "/a.png\nset Backdrop=Hearts\nwait 2\nsave " + out + "/b.png\nstop\nwindow " + out +
                            "/window.png\nquit\n");
    const qeltest::ToolRun preview = Run({"preview", kFlorrin, "--input", Path(input), "--size", "160x90", "--window",
                                          "600x400", "--script", Path("script.txt")});
    ASSERT_EQ(preview.status, 0) << preview.err;
    // Frame 4 has host time 3/60 s = 0.05 s.
    const qeltest::ToolRun render =
        Run({"render", kFlorrin, "--input", Path(input), "--size", "160x90", "--frames", "5", "--set", "Outline=0.03",
             "--set", "Shadow=0.9", "--set-at", "0.05:Backdrop=Hearts", "--out", out + "/render", "--quiet"});
    ASSERT_EQ(render.status, 0) << render.err;

    EXPECT_LE(MaxDifference(Load(out + "/a.png"), Load(out + "/render/frame_00003.png")), kTolerance);
    const Image b = Load(out + "/b.png");
    EXPECT_LE(MaxDifference(b, Load(out + "/render/frame_00005.png")), kTolerance);
    for (int frame = 1; frame <= 5; ++frame) {
      const std::string name = "/frame_0000" + std::to_string(frame) + ".png";
      EXPECT_LE(MaxDifference(Load(out + "/recorded" + name), Load(out + "/render" + name)), kTolerance) << name;
    }
    EXPECT_FALSE(fs::exists(out + "/recorded/frame_00006.png"));

    // The window: the panel's 440 pixels, then the picture at its own size (it fits the 160 x 400
    // beside the panel), centred; over an opaque backdrop it shows the plugin's colours as saved.
    const Image window = Load(out + "/window.png");
    ASSERT_EQ(window.width, 600);
    ASSERT_EQ(window.height, 400);
    bool opaque = !b.rgba.empty();
    for (size_t i = 3; i < b.rgba.size(); i += 4) opaque = opaque && b.rgba[i] == 255;
    ASSERT_TRUE(opaque) << "the window is compared with an opaque picture";
    EXPECT_LE(MaxDifference(Crop(window, 440, 155, 160, 90), b), kTolerance);
    // Above and below it the window's dark ground.
    EXPECT_LT(window.Pixel(520, 20)[0], 40);
    EXPECT_LT(window.Pixel(520, 380)[0], 40);
  }
}

// The panel lists every parameter the plugin publishes, by its display name, with the value the
// plugin shows for it (an option's text), and values a script sets show there. The rows are
// read from ImGui's log of the texts the panel drew (`panel FILE`); the values expected are
// asked of the plugin itself, in this process.
TEST_F(PreviewTest, PanelShowsEveryParameterWithItsValue) {
  Save(Path("figure.png"), samples::MakeFigure(64, 36));
  struct Case {
    std::string plugin;
    std::vector<std::pair<std::string, std::string>> sets;
    std::vector<std::string> rows;  // rows the panel must show, as a person reads them
  };
  const Case cases[] = {
      {kFlorrin,
       {{"Outline", "0.03"}, {"Backdrop", "Hearts"}, {"Render_Scale", "50%"}},
       {"Backdrop [ Reset ] { Hearts }", "Render Scale [ Reset ] { 50% }", "Tint [ Reset ] { None }"}},
      {TestPlugin("CodePageNames"), {{"Farbe", "1"}}, {}},
      {TestPlugin("Passthrough"), {}, {"[ Reset all ] 0 parameters"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    std::string script;
    for (const auto& [name, value] : c.sets) script += "set " + name + "=" + value + "\n";
    script += "panel " + Path("panel.txt") + "\nquit\n";
    Write("script.txt", script);
    const qeltest::ToolRun run =
        Run({"preview", c.plugin, "--input", Path("figure.png"), "--script", Path("script.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> panel = Lines(ReadText(Path("panel.txt")));
    auto shows = [&](const std::string& row) { return std::find(panel.begin(), panel.end(), row) != panel.end(); };

    // What the plugin says, in a context of this process.
    std::string error;
    std::unique_ptr<ffglhost::PluginLibrary> library = ffglhost::PluginLibrary::Load(c.plugin, &error);
    ASSERT_TRUE(library) << error;
    std::unique_ptr<ffglhost::PluginInstance> instance = ffglhost::PluginInstance::Create(*library, 64, 36, &error);
    ASSERT_TRUE(instance) << error;
    for (const auto& [name, value] : c.sets) ASSERT_TRUE(instance->SetParameterByName(name, value, &error)) << error;
    const ffglhost::PluginDescription description = library->Describe(instance->Handle());
    for (const ffglhost::ParamDescription& p : description.parameters) {
      std::string value = instance->DisplayText(p.index);
      for (size_t i = 0; i < p.options.size(); ++i) {
        if (p.optionValues[i] == instance->GetParameter(p.index)) value = p.options[i];
      }
      const std::string row = ffglhost::ValidUtf8(p.display) + " [ Reset ] { " + ffglhost::ValidUtf8(value) + " }";
      EXPECT_TRUE(shows(row)) << "no row '" << row << "' in the panel:\n" << ReadText(Path("panel.txt"));
    }
    const auto rows = std::count_if(panel.begin(), panel.end(),
                                     [](const std::string& line) { return line.find(" [ Reset ] ") != std::string::npos; });
    EXPECT_EQ(rows, static_cast<long>(description.parameters.size()));
    EXPECT_TRUE(shows("[ Reset all ] " + std::to_string(description.parameters.size()) + " parameters"));
    for (const std::string& row : c.rows) EXPECT_TRUE(shows(row)) << row;
    if (c.plugin == kFlorrin) {
      EXPECT_EQ(rows, 24);
      const auto outline = std::find_if(panel.begin(), panel.end(),
                                        [](const std::string& line) { return line.rfind("Outline [", 0) == 0; });
      ASSERT_NE(outline, panel.end());
      EXPECT_NE(outline->find("{ 0.03"), std::string::npos) << *outline;
    }
  }
}

// Saved from the preview, a preset gives `render` the same pictures; the preview reads it back
// the same way.
TEST_F(PreviewTest, PresetsRoundTripThroughRender) {
  Save(Path("figure.png"), samples::MakeFigure(160, 90));
  Write("script.txt", "set Backdrop=Quilt\nset Tint=Mono\nset Outline=0.025\nset Shadow=0.8\nset Pattern=2\n"
                      "set Volume_3D=0.5\npreset-save " + Path("preset.json") + "\nwait 2\nsave " + Path("a.png") +
                      "\nquit\n");
  qeltest::ToolRun run = Run({"preview", kFlorrin, "--input", Path("figure.png"), "--script", Path("script.txt")});
  ASSERT_EQ(run.status, 0) << run.err;

  const nlohmann::json preset = nlohmann::json::parse(ReadText(Path("preset.json")));
  EXPECT_EQ(preset["parameters"].size(), 24u);
  EXPECT_EQ(preset["parameters"]["Backdrop"], "Quilt");
  EXPECT_EQ(preset["parameters"]["Tint"], "Mono");
  EXPECT_EQ(preset["parameters"]["Outline"], 0.025);
  EXPECT_EQ(preset["parameters"]["Mix"], 1.0);  // untouched: its default

  run = Run({"render", kFlorrin, "--input", Path("figure.png"), "--frames", "2", "--preset", Path("preset.json"),
             "--out", Path("render.png"), "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LE(MaxDifference(Load(Path("a.png")), Load(Path("render.png"))), kTolerance);

  Write("again.txt", "wait 2\nsave " + Path("b.png") + "\nquit\n");
  run = Run({"preview", kFlorrin, "--input", Path("figure.png"), "--preset", Path("preset.json"), "--script",
             Path("again.txt")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LE(MaxDifference(Load(Path("a.png")), Load(Path("b.png"))), kTolerance);
}

// A missing input or camera, a device that is no camera, a broken preset or script, a plugin
// that does not load or fails to instantiate: a message that says so, a non-zero exit, no crash.
TEST_F(PreviewTest, FailuresExitNonZeroWithAMessage) {
  Save(Path("figure.png"), samples::MakeFigure(32, 18));
  Write("broken.json", "{\"parameters\": {\"Outline\": 0.02,");
  Write("unknown.json", "{\"parameters\": {\"No_Such_Dial\": 1}}");
  Write("other.json", "{\"plugin\": {\"id\": \"ZZZZ\"}, \"parameters\": {\"Outline\": 0.02}}");
  Write("range.json", "{\"parameters\": {\"Outline\": 7}}");
  Write("quit.txt", "wait 1\nquit\n");
  Write("bad_script.txt", "wait 1\njump 3\n");
  Write("early_save.txt", "save " + Path("x.png") + "\nquit\n");
  Write("bad_set.txt", "wait 1\nset Backdrop=Polka_Dots\nquit\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  auto preview = [&](const std::string& plugin, const std::string& input, std::vector<std::string> extra) {
    std::vector<std::string> args = {"preview", plugin, "--input", input, "--size", "32x18"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const std::vector<std::string> quit = {"--script", Path("quit.txt")};
  const Case cases[] = {
      {"missing input", preview(kFlorrin, Path("absent.png"), quit), "absent.png does not exist"},
      {"missing camera", preview(kFlorrin, "/dev/video97", quit), "no camera at /dev/video97"},
      {"a device that is no camera", preview(kFlorrin, "/dev/null", quit), "cannot open the camera /dev/null"},
      {"preset not JSON",
       preview(kFlorrin, Path("figure.png"), {"--preset", Path("broken.json"), "--script", Path("quit.txt")}),
       "not JSON"},
      {"preset with an unknown dial",
       preview(kFlorrin, Path("figure.png"), {"--preset", Path("unknown.json"), "--script", Path("quit.txt")}),
       "no parameter named 'No_Such_Dial'"},
      {"preset of another plugin",
       preview(kFlorrin, Path("figure.png"), {"--preset", Path("other.json"), "--script", Path("quit.txt")}),
       "saved from the plugin \"ZZZZ\""},
      {"preset out of range",
       preview(kFlorrin, Path("figure.png"), {"--preset", Path("range.json"), "--script", Path("quit.txt")}),
       "outside the range of Outline"},
      {"missing preset",
       preview(kFlorrin, Path("figure.png"), {"--preset", Path("absent.json"), "--script", Path("quit.txt")}),
       "absent.json: cannot read the file"},
      {"render with a broken preset",
       {"render", kFlorrin, "--input", Path("figure.png"), "--out", Path("o.png"), "--preset", Path("broken.json")},
       "not JSON"},
      {"not a plugin", preview(Path("figure.png"), Path("figure.png"), quit), "cannot load plugin"},
      {"plugin that fails to instantiate", preview(TestPlugin("BrokenShader"), Path("figure.png"), quit),
       "failed to instantiate"},
      {"unknown script command", preview(kFlorrin, Path("figure.png"), {"--script", Path("bad_script.txt")}),
       "script line 2: unknown command 'jump'"},
      {"save before any frame", preview(kFlorrin, Path("figure.png"), {"--script", Path("early_save.txt")}),
       "script line 1: no frame yet"},
      {"unknown option in a script", preview(kFlorrin, Path("figure.png"), {"--script", Path("bad_set.txt")}),
       "script line 2: 'Polka_Dots' is not an option of Backdrop"},
      {"missing script", preview(kFlorrin, Path("figure.png"), {"--script", Path("absent.txt")}),
       "cannot read the script"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qeltest::ToolRun run = Run(c.args);
    EXPECT_NE(run.status, 0);
    EXPECT_LT(run.status, 128) << "ended by a signal";
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("o.png")));
  }
}

}  // namespace

#pragma once

// The preview command: a window (GLFW, its own GL 4.1 core context) that plays the input in a
// loop through the plugin and shows the output fitted to the window over a checkerboard, with
// a panel (Dear ImGui) of every parameter the plugin publishes, transport, tempo, timing,
// saving, recording and presets. The plugin is driven as `render` drives it: the same calls in
// the same order, host time k/fps at frame k, the bar phase from the tempo.

#include <string>
#include <utility>
#include <vector>

namespace ffglhost {

struct PreviewOptions {
  std::string plugin;  // path of the plugin binary
  std::string input;   // a PNG, a folder of PNGs, a video, or a camera device (/dev/video0)
  int width = 0, height = 0;              // output size; 0 = the input's size
  int windowWidth = 0, windowHeight = 0;  // 0 = fitted to the output and the panel
  double fps = 0;                         // 0: the video's rate, else 60
  double bpm = 120;
  std::string preset;                                     // applied before `sets`
  std::vector<std::pair<std::string, std::string>> sets;  // parameter name, value text
  std::string script;  // a script file (Script.h): runs every frame, host time by 1/fps a frame
  std::string record;  // records from the first frame, to any output `render --out` takes
  bool timing = false; // prints frame rate and plugin frame times on closing
};

// Returns a process exit status: 0 on success, otherwise 1 with the reason in *error.
int RunPreview(const PreviewOptions& options, std::string* error);

}  // namespace ffglhost

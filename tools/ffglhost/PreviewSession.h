#pragma once

// What the preview window and its panel share: the instance and its description, transport,
// tempo, timing, and the requests the panel's buttons make of the window's loop.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ffglhost/PluginDescription.h"
#include "ffglhost/PluginInstance.h"
#include "ffglhost/TapTempo.h"

namespace ffglhost {

struct PreviewSession {
  PluginInstance* instance = nullptr;
  PluginDescription description;
  std::string inputName, inputKind;
  int width = 0, height = 0;
  double fps = 60;

  // Transport. Frame k has host time k / fps; frame is the last one processed (-1: none yet).
  bool playing = true;
  bool realTime = true;  // else every frame, however long it takes
  bool scripted = false;
  int64_t frame = -1;
  int64_t dropped = 0;
  bool stepRequested = false;
  bool rerender = false;  // a dial turned while paused: the same frame again
  int spacePresses = 0, rightPresses = 0;  // keys pressed since the last drawing

  // Tempo: the bar phase runs from (tempoTime, tempoPhase) at bpm, so that a new tempo carries
  // on from the phase it finds; with neither changed it is BarPhase(t, bpm), as in `render`.
  double bpm = 120;
  double tempoTime = 0, tempoPhase = 0;
  TapTempo tap;
  double HostTime(int64_t k) const { return static_cast<double>(k) / fps; }
  double BarPosition(double t) const { return tempoPhase + (t - tempoTime) * bpm / 240.0; }
  void SetTempo(double newBpm);

  // Timing: the plugin's milliseconds of the last frames (GPU finished) and frames per second.
  static constexpr int kHistory = 120;
  std::array<float, kHistory> frameMs{};
  int historyCount = 0, historyNext = 0;
  double framesPerSecond = 0;
  void AddFrameMs(float ms);

  // Text fields and requests of the panel's buttons (the loop carries them out).
  std::array<char, 512> savePath{}, recordPath{}, presetPath{};
  bool recording = false;
  bool wantSave = false, wantRecord = false, wantStopRecord = false, wantPresetSave = false,
       wantPresetLoad = false;
  std::string status;  // the last thing done or refused, shown at the panel's foot
};

// Draws the panel as an ImGui window on the left of the window, `width` pixels wide and as high
// as the window. With logFile, ImGui logs every text the panel draws to that file, one line a
// row, rows scrolled out of sight included.
void DrawPanel(PreviewSession& session, float width, float height, const char* logFile);

}  // namespace ffglhost

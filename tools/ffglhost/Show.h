#pragma once

// The show soak: a plugin on the layers of a VJ host for a show's length. Two layers at the show's
// size play moving input (stills panned and zoomed, clips played in order, some keyed by a mask,
// some opaque) on two host threads, each in a GL context of its own; a third layer at a larger
// size is made and destroyed now and then on the first thread. A seeded script turns the dials
// every few frames and draws hostile host states before the calls; every layer has a twin called
// by a careful host with the same calls. It checks every call (answers, GL errors, the GL state
// given back), every frame's time against its neighbours', every frame's picture against its
// twin's, and the process's memory and the plugin's textures and GL names over the show.
//
// The layers' frames take turns under one host lock, and the time of each is the plugin's own
// (the GPU finished around it): the other thread's frame never counts in it. Dial changes run
// outside the lock, so they meet the other thread's frames.

#include <cstdint>
#include <string>
#include <vector>

namespace ffglhost {

struct ShowOptions {
  std::string plugin;
  // PNG files (a sibling NAME.mask.png makes a keyed version too), folders of PNG frames (played
  // in order; keyed when every frame has a mask) and videos (played in order, opaque).
  std::vector<std::string> inputs;
  uint64_t seed = 1;
  int width = 1920, height = 1080;        // the two layers' output (and input) size
  int bigWidth = 3840, bigHeight = 2160;  // the third layer's (0: no third layer)
  int frames = 0;          // host frames of the first layer; 0: until `seconds` have passed
  double seconds = 1200;   // the show's length in wall-clock seconds when frames is 0
  double fps = 60;         // host frames per second of host time
  double clipFps = 25;     // the rate at which folders of frames are played
  // Mean host frames between dial changes, between changes of input (scene), and of the third
  // layer's life and absence.
  int dialFrames = 30, sceneFrames = 120, bigLifeFrames = 150, bigAbsenceFrames = 300;
  uint32_t hostStates = 0;  // HostileState bits drawn from before the calls; 0: none
  bool twins = true;        // every layer has a clean twin whose pictures its own must equal
  // "NAME=VALUE": frames of a layer that has had that dial value since it was made may differ
  // from their twin's without failing the show (they are counted and reported apart).
  std::string lenientTwinsWhen;
  double stallRatio = 3.0;     // a frame over this times the median of its eight neighbours...
  double stallFloorMs = 20.0;  // ...and over this many ms is a stall
  double maxGrowth = 0.01;     // memory growth after the warm-up that fails the show (1 %)
  double warmupSeconds = 60;   // wall-clock warm-up before memory is judged (a show in minutes)
  int warmupFrames = -1;       // host frames of warm-up with `frames` (-1: a quarter of them)
  // An instance's first frames build what it draws (the first all of it, the next ones what the
  // passes that read earlier frames draw): their times are reported, not judged.
  int settleFrames = 3;
  int sampleFrames = 30;       // host frames between memory samples
  std::string frameLog;        // CSV of every frame: layer, life, frame, ms, allowance, input
  std::string memoryLog;       // CSV of every memory sample: series, seconds, frame, value
  bool quiet = false;          // no progress lines on standard error
};

// Runs the show; 0 when nothing was wrong, 1 when something was (the summary says what), 2 with
// *error set when it could not run at all.
int RunShow(const ShowOptions& options, std::string* summary, std::string* error);

// The median of `values`' samples of a stall's neighbourhood: the four frames before frame i and
// the four after it within [0, n), fewer at the ends; 0 for none.
double NeighbourMedian(const std::vector<double>& ms, size_t i);

// Growth of a series of samples after its warm-up: the median of the last third of the samples
// over the median of the first third, less 1; 0 with *judged false for fewer than six samples.
double SeriesGrowth(const std::vector<double>& samples, bool* judged);

}  // namespace ffglhost

#pragma once

// A dancing performer with an alpha matte, frame by frame, the way an upstream keyer delivers a
// live camera: a figure in patterned clothes that steps, swings its arms and sways across the
// picture, with a soft matte edge that flickers a little from frame to frame. Every frame is a
// pure function of the options and the frame index, and the motion loops seamlessly over the
// clip's length.

#include "ffglhost/Image.h"

namespace samples {

struct ClipOptions {
  int width = 1280, height = 720, frames = 120;
  double fps = 60;
};

// Where the body is at one moment: joint positions in picture heights (x from the left edge,
// y down from the top edge).
struct PerformerPose {
  struct Point {
    float x = 0, y = 0;
  };
  Point hip, neck, head, ponytailRoot, ponytailTip;
  Point shoulder[2], elbow[2], hand[2];  // [0] screen left, [1] screen right
  Point hipJoint[2], knee[2], ankle[2], toe[2];
  float lean = 0;      // torso tilt in radians, positive leans to the right
  float headTilt = 0;  // head tilt in radians, positive to the right
  float scale = 1;     // body size relative to the nominal figure
};

// The pose at a frame of the clip.
PerformerPose PoseAt(const ClipOptions& options, int frameIndex);

// Draws a pose as straight-alpha RGBA8, top row first. flickerFrame seeds the matte edge's
// flicker, so the same pose can be drawn with the flicker of different frames.
ffglhost::Image DrawPerformer(const ClipOptions& options, const PerformerPose& pose, int flickerFrame);

// Frame frameIndex (0-based) of the clip: DrawPerformer(options, PoseAt(options, frameIndex), frameIndex).
ffglhost::Image MakePerformerFrame(const ClipOptions& options, int frameIndex);

}  // namespace samples

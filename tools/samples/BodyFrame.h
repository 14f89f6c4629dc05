#pragma once

// A whole body on a backdrop: a person cut out of a photo by its mask, scaled to a share of the
// frame's height, the bottom of its box at 90% of the frame's height, and stood on a backdrop
// stretched to the frame; or several such people on one backdrop, a band on a stage. Used by
// make_body_frame and by the tests that need bodies of a given size.

#include <string>
#include <vector>

#include "ffglhost/Image.h"

namespace samples {

struct BodyFrameOptions {
  int width = 1920, height = 1080;
  float share = 1.0f / 3.0f;  // the person's height in the frame's
  float centre = 0.5f;        // the person's centre across the frame, 0..1
};

// `frame` opaque; `keyed` (may be null) the same person alone, its alpha the mask. False with
// the reason when the mask is not the photo's size or holds nobody.
bool MakeBodyFrame(const ffglhost::Image& photo, const ffglhost::Image& mask, const ffglhost::Image& backdrop,
                   const BodyFrameOptions& options, ffglhost::Image* frame, ffglhost::Image* keyed, std::string* error);

// One of several people on one backdrop: a photo, its mask, and where it stands (the frame's
// size in `place` is the band frame's, the same for all).
struct BodyPlacement {
  const ffglhost::Image* photo = nullptr;
  const ffglhost::Image* mask = nullptr;
  BodyFrameOptions place;
  float bottom = 0.9f;  // the bottom of its box in the frame's height
};
// Several people stood on one backdrop in their order, each later one in front of those before
// (a person may reach past the frame's edge and be cut by it). `keyed` (may be null): all of
// them alone, alpha the union of their masks; `masks` (may be null): each one's mask as seen
// in the frame (what those in front of it leave), 255 in every channel where it is the person.
bool MakeBandFrame(const std::vector<BodyPlacement>& people, const ffglhost::Image& backdrop, ffglhost::Image* frame,
                   ffglhost::Image* keyed, std::vector<ffglhost::Image>* masks, std::string* error);

}  // namespace samples

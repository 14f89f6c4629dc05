#pragma once

// A progress bar on standard error: done and total, items per second and time left. It draws
// only when standard error is a terminal and it is not silenced, so logs and pipes stay clean.

#include <chrono>
#include <string>

namespace ffglhost {

class Progress {
 public:
  Progress(int total, bool quiet, std::string unit = "frames");
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(int done);
  // Draws the final state and ends the line; harmless when repeated.
  void Finish();

  bool Visible() const { return visible_; }

  // The bar's text for these figures, at most width columns: what Update draws.
  static std::string Line(int done, int total, double perSecond, const std::string& unit, int width);

 private:
  void Draw();

  int total_, done_ = 0;
  bool visible_, finished_ = false;
  std::string unit_;
  std::chrono::steady_clock::time_point start_, lastDraw_;
};

}  // namespace ffglhost

#pragma once

// Scripts of the preview window (`ffglhost preview --script FILE`): one command a line, blank
// lines and lines starting with '#' skipped.
//   set NAME=VALUE     a parameter value, as --set takes it, sent before the next frame
//   wait N             N frames (host time advancing by 1/fps a frame)
//   save FILE.png      the plugin's output of the last frame
//   window FILE.png    the whole window as it shows now
//   panel FILE.txt     the texts the parameter panel shows now, row by row
//   preset-save FILE   every parameter value as a preset (Presets.h)
//   preset-load FILE   a preset's values, sent before the next frame
//   record PATH        records every following frame to PATH (any output `render --out` takes)
//   stop               ends the recording
//   quit               closes the window

#include <string>
#include <vector>

namespace ffglhost {

struct ScriptCommand {
  enum Kind { kSet, kWait, kSave, kWindow, kPanel, kPresetSave, kPresetLoad, kRecord, kStop, kQuit };
  Kind kind = kQuit;
  int line = 0;          // line number in the file, from 1
  std::string name;      // kSet: parameter name
  std::string argument;  // kSet: value text; the others: the path
  int frames = 0;        // kWait
};

// Parses a script's text; false with "script line N: why" in *error at the first bad line.
bool ParseScript(const std::string& text, std::vector<ScriptCommand>* commands, std::string* error);
// Reads and parses a script file.
bool LoadScript(const std::string& path, std::vector<ScriptCommand>* commands, std::string* error);

}  // namespace ffglhost

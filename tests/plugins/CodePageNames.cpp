// A plugin whose texts are bytes of a code page, as plugins built on Windows publish them: a
// Latin-1 'é' (0xE9) in its name and a parameter name, a Latin-1 'ü' (0xFC) in an option, and
// names longer than the 16 bytes a host reads, cut there in the middle of a UTF-8 character or
// right after one. It draws nothing; its names are no shader identifiers.

#include <new>

#include "ffgl/CFFGLPlugin.h"
#include "ffgl/PluginIdentity.h"

namespace {

class CodePageNames : public CFFGLPlugin {
 public:
  CodePageNames() {
    AddParamObject(ffglqs::ParamRange::Create("Teinte_\xE9"
                                              "clat",
                                              0.5f, {0.0f, 1.0f}));
    // 14 bytes, then a three-byte euro sign across the cut.
    AddParamObject(ffglqs::ParamRange::Create("Fourteen_bytes\xE2\x82\xAC_more", 0.5f, {0.0f, 1.0f}));
    // 14 bytes, then a two-byte 'é' that ends right at the cut.
    AddParamObject(ffglqs::ParamRange::Create("Fourteen_bytes\xC3\xA9_more", 0.5f, {0.0f, 1.0f}));
    AddParamObject(ffglqs::ParamOption::Create("Farbe", {"Gr\xFCn", "Gr\xC3\xBCn"}, 0));
  }
};

FFResult CreateCodePageNames(CFFGLPlugin** instance) {
  *instance = new (std::nothrow) CodePageNames();
  return *instance != nullptr ? ffgl::kSuccess : ffgl::kFail;
}

const ffgl::PluginIdentity gIdentity(&CreateCodePageNames, "QCPN", "Noms cod\xE9s", 2, 1, 1, 0, ffgl::kTypeEffect,
                                     "", "");

}  // namespace

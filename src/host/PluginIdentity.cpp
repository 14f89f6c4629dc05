// The identity of the Qel_Florrin binary: what a host reads before making instances.

#include "ffgl/PluginIdentity.h"
#include "host/Factory.h"

namespace {

const ffgl::PluginIdentity gIdentity(&qelfx::CreateFlorrin, "KT52", "Qel Florrin",
                                     2, 1,  // FFGL API 2.1
                                     1, 0,  // plugin version 1.0
                                     ffgl::kTypeEffect, "", "");

}  // namespace

// Compiled inside one layer of the plugin with one header of the code base: the build of this
// file succeeds exactly when that layer may include that header (see CMakeLists.txt here).
#include QEL_PROBE_HEADER

int qelLayerProbe() { return 0; }

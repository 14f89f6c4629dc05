#pragma once

namespace ffglhost {

// The process's resident memory in MB (the working set on Windows); 0 when unknown.
double ResidentMegabytes();

}  // namespace ffglhost

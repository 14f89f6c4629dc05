#pragma once

namespace ffglhost {

// The process's resident memory in MB (the working set on Windows); 0 when unknown.
double ResidentMegabytes();

// The bytes the process's C heap has handed out and not taken back, in MB (glibc's mallinfo2:
// arena chunks in use plus mmapped chunks): memory that is allocated, apart from what the
// allocator keeps free in its arenas or has not returned to the system. -1 when unknown.
double HeapInUseMegabytes();

}  // namespace ffglhost

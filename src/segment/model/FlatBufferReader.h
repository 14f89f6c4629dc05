#pragma once

// A read-only walk over a FlatBuffer (the little-endian layout the TFLite model file uses) that
// checks every offset, length and vtable against the buffer before it reads a byte. A model file
// comes from outside the plugin: a truncated or corrupt one must end in a message, never in a
// read past the end.
//
// The first fault is kept as the reader's error; from then on every read gives zero, an absent
// table or an empty vector, so a caller may read on and look at Ok() once at the end.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qelfx::segment {

class FlatBufferReader {
 public:
  // A table whose position and vtable have been checked. `present` is false for a table field
  // that is absent (or after a fault).
  struct Table {
    bool present = false;
    uint32_t pos = 0;         // the table's first byte (its offset to the vtable)
    uint32_t vtable = 0;      // the vtable's first byte
    uint32_t vtableSize = 0;  // bytes of the vtable, its two header fields included
    uint32_t tableSize = 0;   // bytes of the table's inline part
  };
  // A vector whose elements have been checked to lie inside the buffer.
  struct Vector {
    uint32_t first = 0;  // the first element's byte
    uint32_t count = 0;
    uint32_t elementSize = 1;
  };

  FlatBufferReader(const uint8_t* data, std::size_t size);

  // The root table. `identifier`: the four bytes after the root offset, or null not to check.
  Table Root(const char* identifier);

  // Scalar fields by their field id (the order of declaration in the schema; a union takes two
  // ids, its type and then its value): `fallback` when the field is absent.
  uint8_t U8(const Table& t, int id, uint8_t fallback = 0);
  int32_t I32(const Table& t, int id, int32_t fallback = 0);
  uint32_t U32(const Table& t, int id, uint32_t fallback = 0);
  uint64_t U64(const Table& t, int id, uint64_t fallback = 0);

  // Offset fields; `what` names the field in a fault's message. An absent table field gives a
  // table that is not present, an absent vector or string an empty one.
  Table TableField(const Table& t, int id, const char* what);
  Vector VectorField(const Table& t, int id, uint32_t elementSize, const char* what);
  std::string StringField(const Table& t, int id, const char* what);

  // Elements of vectors: the i-th table of a vector of tables, scalars of scalar vectors. An
  // index past the vector's end is a fault.
  Table TableAt(const Vector& v, uint32_t i, const char* what);
  int32_t I32At(const Vector& v, uint32_t i);
  // The vector's bytes (count * elementSize of them, inside the buffer); null when empty.
  const uint8_t* Bytes(const Vector& v) const;

  bool Ok() const { return error.empty(); }
  const std::string& Error() const { return error; }
  // Records a fault found by the caller (the first one is kept).
  void Fail(const std::string& message);

  std::size_t Size() const { return size; }

 private:
  // True when `count` bytes from `pos` lie inside the buffer (a fault otherwise).
  bool Inside(uint64_t pos, uint64_t count, const char* what);
  // The position of field `id` of `t` holding `width` bytes, or 0 when absent or faulty.
  uint32_t FieldPos(const Table& t, int id, uint32_t width, const char* what);
  // Follows the offset stored at `at` to the position it points to (0 on a fault).
  uint32_t Follow(uint32_t at, const char* what);
  Table TableAtPos(uint32_t pos, const char* what);
  Vector VectorAtPos(uint32_t pos, uint32_t elementSize, const char* what);

  uint16_t ReadU16(uint32_t pos) const;
  uint32_t ReadU32(uint32_t pos) const;
  uint64_t ReadU64(uint32_t pos) const;

  const uint8_t* data;
  std::size_t size;
  std::string error;
};

}  // namespace qelfx::segment

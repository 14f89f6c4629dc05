#include "segment/model/FlatBufferReader.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace qelfx::segment {

namespace {

std::string Describe(const char* what, uint64_t pos) {
  return std::string(what) + " (at byte " + std::to_string(pos) + ")";
}

}  // namespace

FlatBufferReader::FlatBufferReader(const uint8_t* bytes, std::size_t length) : data(bytes), size(length) {
  if (data == nullptr) {
    size = 0;
    Fail("no model data");
  } else if (size > std::numeric_limits<uint32_t>::max()) {
    // Offsets are 32 bits wide: a larger buffer is not a FlatBuffer this reader can check.
    Fail("the model is larger than 4 GB");
  }
}

void FlatBufferReader::Fail(const std::string& message) {
  if (error.empty()) error = message.empty() ? std::string("corrupt model") : message;
}

bool FlatBufferReader::Inside(uint64_t pos, uint64_t count, const char* what) {
  if (!Ok()) return false;
  if (pos > size || count > size - pos) {
    Fail("truncated or corrupt model: " + Describe(what, pos) + " needs " + std::to_string(count) +
         " bytes, past the end of the " + std::to_string(size) + "-byte buffer");
    return false;
  }
  return true;
}

// Little-endian reads, byte by byte: no alignment is assumed and the host's order does not matter.
uint16_t FlatBufferReader::ReadU16(uint32_t pos) const {
  return static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
}

uint32_t FlatBufferReader::ReadU32(uint32_t pos) const {
  return static_cast<uint32_t>(data[pos]) | (static_cast<uint32_t>(data[pos + 1]) << 8) |
         (static_cast<uint32_t>(data[pos + 2]) << 16) | (static_cast<uint32_t>(data[pos + 3]) << 24);
}

uint64_t FlatBufferReader::ReadU64(uint32_t pos) const {
  return static_cast<uint64_t>(ReadU32(pos)) | (static_cast<uint64_t>(ReadU32(pos + 4)) << 32);
}

uint32_t FlatBufferReader::Follow(uint32_t at, const char* what) {
  if (!Inside(at, 4, what)) return 0;
  const uint64_t target = static_cast<uint64_t>(at) + ReadU32(at);
  if (target >= size) {
    Fail("truncated or corrupt model: " + Describe(what, at) + " points to byte " + std::to_string(target) +
         ", past the end of the " + std::to_string(size) + "-byte buffer");
    return 0;
  }
  return static_cast<uint32_t>(target);
}

FlatBufferReader::Table FlatBufferReader::TableAtPos(uint32_t pos, const char* what) {
  Table t;
  if (!Inside(pos, 4, what)) return t;
  // The table starts with a signed offset back to its vtable.
  const int64_t vtable = static_cast<int64_t>(pos) - static_cast<int32_t>(ReadU32(pos));
  if (vtable < 0 || static_cast<uint64_t>(vtable) + 4 > size) {
    Fail("truncated or corrupt model: the vtable of " + Describe(what, pos) + " lies outside the buffer");
    return t;
  }
  const uint32_t vt = static_cast<uint32_t>(vtable);
  const uint32_t vtableSize = ReadU16(vt);
  const uint32_t tableSize = ReadU16(vt + 2);
  if (vtableSize < 4 || vtableSize % 2 != 0 || tableSize < 4) {
    Fail("corrupt model: the vtable of " + Describe(what, pos) + " is malformed");
    return t;
  }
  if (!Inside(vt, vtableSize, what) || !Inside(pos, tableSize, what)) return t;
  t.present = true;
  t.pos = pos;
  t.vtable = vt;
  t.vtableSize = vtableSize;
  t.tableSize = tableSize;
  return t;
}

FlatBufferReader::Table FlatBufferReader::Root(const char* identifier) {
  if (!Inside(0, 8, "the file header")) return {};
  if (identifier != nullptr && std::memcmp(data + 4, identifier, 4) != 0) {
    Fail(std::string("not a TFLite model: the file identifier is not \"") + identifier + "\"");
    return {};
  }
  const uint32_t pos = Follow(0, "the root table offset");
  return Ok() ? TableAtPos(pos, "the root table") : Table{};
}

uint32_t FlatBufferReader::FieldPos(const Table& t, int id, uint32_t width, const char* what) {
  if (!Ok() || !t.present || id < 0) return 0;
  const uint32_t slot = 4 + 2 * static_cast<uint32_t>(id);
  if (slot + 2 > t.vtableSize) return 0;  // a field newer than the table's writer: absent
  const uint32_t offset = ReadU16(t.vtable + slot);
  if (offset == 0) return 0;
  if (offset + width > t.tableSize) {
    Fail("corrupt model: " + Describe(what, t.pos) + " lies outside its table");
    return 0;
  }
  return t.pos + offset;
}

uint8_t FlatBufferReader::U8(const Table& t, int id, uint8_t fallback) {
  const uint32_t at = FieldPos(t, id, 1, "a byte field");
  return at != 0 ? data[at] : fallback;
}

int32_t FlatBufferReader::I32(const Table& t, int id, int32_t fallback) {
  const uint32_t at = FieldPos(t, id, 4, "an int field");
  return at != 0 ? static_cast<int32_t>(ReadU32(at)) : fallback;
}

uint32_t FlatBufferReader::U32(const Table& t, int id, uint32_t fallback) {
  const uint32_t at = FieldPos(t, id, 4, "a uint field");
  return at != 0 ? ReadU32(at) : fallback;
}

uint64_t FlatBufferReader::U64(const Table& t, int id, uint64_t fallback) {
  const uint32_t at = FieldPos(t, id, 8, "a ulong field");
  return at != 0 ? ReadU64(at) : fallback;
}

FlatBufferReader::Table FlatBufferReader::TableField(const Table& t, int id, const char* what) {
  const uint32_t at = FieldPos(t, id, 4, what);
  if (at == 0) return {};
  const uint32_t pos = Follow(at, what);
  return Ok() ? TableAtPos(pos, what) : Table{};
}

FlatBufferReader::Vector FlatBufferReader::VectorAtPos(uint32_t pos, uint32_t elementSize, const char* what) {
  Vector v;
  v.elementSize = elementSize;
  if (!Inside(pos, 4, what)) return v;
  const uint32_t count = ReadU32(pos);
  if (!Inside(static_cast<uint64_t>(pos) + 4, static_cast<uint64_t>(count) * elementSize, what)) return v;
  v.first = pos + 4;
  v.count = count;
  return v;
}

FlatBufferReader::Vector FlatBufferReader::VectorField(const Table& t, int id, uint32_t elementSize,
                                                        const char* what) {
  Vector empty;
  empty.elementSize = elementSize;
  const uint32_t at = FieldPos(t, id, 4, what);
  if (at == 0) return empty;
  const uint32_t pos = Follow(at, what);
  return Ok() ? VectorAtPos(pos, elementSize, what) : empty;
}

std::string FlatBufferReader::StringField(const Table& t, int id, const char* what) {
  const Vector v = VectorField(t, id, 1, what);
  if (!Ok() || v.count == 0) return {};
  // A string ends with a zero byte after its length.
  if (!Inside(v.first, static_cast<uint64_t>(v.count) + 1, what)) return {};
  if (data[v.first + v.count] != 0) {
    Fail("corrupt model: " + Describe(what, v.first) + " is not terminated");
    return {};
  }
  return std::string(reinterpret_cast<const char*>(data + v.first), v.count);
}

FlatBufferReader::Table FlatBufferReader::TableAt(const Vector& v, uint32_t i, const char* what) {
  if (!Ok()) return {};
  if (i >= v.count || v.elementSize != 4) {
    Fail("corrupt model: " + std::string(what) + " " + std::to_string(i) + " is past its vector's end");
    return {};
  }
  // Each element is an offset from its own position to the table.
  const uint32_t pos = Follow(v.first + 4 * i, what);
  return Ok() ? TableAtPos(pos, what) : Table{};
}

int32_t FlatBufferReader::I32At(const Vector& v, uint32_t i) {
  if (!Ok()) return 0;
  if (i >= v.count || v.elementSize != 4) {
    Fail("corrupt model: an index past the end of an int vector");
    return 0;
  }
  return static_cast<int32_t>(ReadU32(v.first + 4 * i));
}

const uint8_t* FlatBufferReader::Bytes(const Vector& v) const {
  return v.count == 0 ? nullptr : data + v.first;
}

}  // namespace qelfx::segment

#include "segment/model/Sparsity.h"

#include <functional>

namespace qelfx::segment {

namespace {

// Field ids in TFLite's schema (the order of declaration; a union takes two, its type and then
// its value).
constexpr int kTensorSparsity = 6;
namespace sparsity_field {  // SparsityParameters
constexpr int kTraversalOrder = 0, kBlockMap = 1, kDimMetadata = 2;
}
namespace level_field {  // DimensionMetadata
constexpr int kFormat = 0, kDenseSize = 1, kSegmentsType = 2, kSegments = 3, kIndicesType = 4, kIndices = 5;
}
constexpr int kVectorValues = 0;  // Int32Vector, Uint16Vector, Uint8Vector

// Values of the schema's enums.
constexpr int kDense = 0, kSparseCsr = 1;                      // DimensionType
constexpr int kInt32Vector = 1, kUint16Vector = 2, kUint8Vector = 3;  // SparseIndexVector

// The most dimensions a tensor may have here (TFLite's kernels go to 6).
constexpr std::size_t kMaxRank = 8;

// One of the index vectors of a level: the union's type at `typeField`, its table at
// `valueField`. An absent vector is empty.
bool ReadIndexVector(FlatBufferReader& r, const FlatBufferReader::Table& level, int typeField, int valueField,
                     const char* what, std::vector<uint32_t>* out) {
  out->clear();
  const int type = r.U8(level, typeField);
  if (type == 0) return r.Ok();
  uint32_t width = 0;
  switch (type) {
    case kInt32Vector: width = 4; break;
    case kUint16Vector: width = 2; break;
    case kUint8Vector: width = 1; break;
    default:
      r.Fail("corrupt model: " + std::string(what) + " has the unknown vector type " + std::to_string(type));
      return false;
  }
  const FlatBufferReader::Table table = r.TableField(level, valueField, what);
  const FlatBufferReader::Vector values = r.VectorField(table, kVectorValues, width, what);
  if (!r.Ok()) return false;
  const uint8_t* bytes = r.Bytes(values);
  out->resize(values.count);
  for (uint32_t i = 0; i < values.count; ++i) {
    const uint8_t* p = bytes + static_cast<std::size_t>(i) * width;
    uint32_t v = p[0];
    if (width >= 2) v |= static_cast<uint32_t>(p[1]) << 8;
    if (width == 4) v |= (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    if (width == 4 && static_cast<int32_t>(v) < 0) {
      r.Fail("corrupt model: " + std::string(what) + " holds the negative value " +
             std::to_string(static_cast<int32_t>(v)));
      return false;
    }
    (*out)[i] = v;
  }
  return true;
}

bool ReadInts(FlatBufferReader& r, const FlatBufferReader::Table& t, int id, const char* what,
              std::vector<int>* out) {
  const FlatBufferReader::Vector v = r.VectorField(t, id, 4, what);
  out->clear();
  for (uint32_t i = 0; i < v.count && r.Ok(); ++i) out->push_back(r.I32At(v, i));
  return r.Ok();
}

// True when `order` holds each of first ... first + count - 1 once.
bool IsPermutation(const std::vector<int>& order, std::size_t begin, std::size_t count, int first) {
  std::vector<bool> seen(count, false);
  for (std::size_t i = begin; i < begin + count; ++i) {
    const int d = order[i] - first;
    if (d < 0 || static_cast<std::size_t>(d) >= count || seen[d]) return false;
    seen[d] = true;
  }
  return true;
}

std::string LevelName(std::size_t level, int dimension) {
  return "level " + std::to_string(level) + " (dimension " + std::to_string(dimension) + ")";
}

}  // namespace

bool ReadSparseLayout(FlatBufferReader& r, const FlatBufferReader::Table& tensor, SparseLayout* out) {
  *out = SparseLayout{};
  const FlatBufferReader::Table sparsity = r.TableField(tensor, kTensorSparsity, "Tensor.sparsity");
  if (!sparsity.present) return false;
  if (!ReadInts(r, sparsity, sparsity_field::kTraversalOrder, "SparsityParameters.traversal_order",
                &out->traversalOrder) ||
      !ReadInts(r, sparsity, sparsity_field::kBlockMap, "SparsityParameters.block_map", &out->blockMap)) {
    return false;
  }
  const FlatBufferReader::Vector levels =
      r.VectorField(sparsity, sparsity_field::kDimMetadata, 4, "SparsityParameters.dim_metadata");
  for (uint32_t i = 0; i < levels.count && r.Ok(); ++i) {
    const FlatBufferReader::Table t = r.TableAt(levels, i, "DimensionMetadata");
    SparseLevel level;
    const int format = r.U8(t, level_field::kFormat, kDense);
    if (format != kDense && format != kSparseCsr) {
      r.Fail("corrupt model: a sparse dimension has the unknown format " + std::to_string(format));
      break;
    }
    level.compressed = format == kSparseCsr;
    level.denseSize = r.I32(t, level_field::kDenseSize);
    if (level.compressed &&
        (!ReadIndexVector(r, t, level_field::kSegmentsType, level_field::kSegments,
                          "DimensionMetadata.array_segments", &level.segments) ||
         !ReadIndexVector(r, t, level_field::kIndicesType, level_field::kIndices, "DimensionMetadata.array_indices",
                          &level.indices))) {
      break;
    }
    out->levels.push_back(std::move(level));
  }
  if (!r.Ok()) {
    *out = SparseLayout{};
    return false;
  }
  return true;
}

bool DenseOffsets(const SparseLayout& layout, const std::vector<int>& shape, std::size_t storedCount,
                  std::vector<uint32_t>* offsets, std::string* error) {
  offsets->clear();
  auto fail = [error](const std::string& reason) {
    *error = "sparse tensor: " + reason;
    return false;
  };

  // The dense tensor.
  const std::size_t n = shape.size();
  if (n == 0 || n > kMaxRank) return fail("a shape of " + std::to_string(n) + " dimensions");
  std::size_t elements = 1;
  for (int d : shape) {
    if (d <= 0) return fail("a dimension of size " + std::to_string(d));
    if (static_cast<std::size_t>(d) > kMaxDenseElements / elements) {
      return fail("more than " + std::to_string(kMaxDenseElements) + " elements");
    }
    elements *= static_cast<std::size_t>(d);
  }

  // The orders: the tensor's dimensions, then the block dimensions, each once.
  const std::size_t k = layout.blockMap.size();
  const std::size_t depth = n + k;
  if (k > n) return fail(std::to_string(k) + " block dimensions for " + std::to_string(n) + " dimensions");
  if (layout.traversalOrder.size() != depth || layout.levels.size() != depth) {
    return fail("a traversal order of " + std::to_string(layout.traversalOrder.size()) + " and " +
                std::to_string(layout.levels.size()) + " levels for " + std::to_string(n) + " dimensions and " +
                std::to_string(k) + " block dimensions");
  }
  if (!IsPermutation(layout.traversalOrder, 0, n, 0) ||
      !IsPermutation(layout.traversalOrder, n, k, static_cast<int>(n))) {
    return fail("the traversal order is not the dimensions, then the block dimensions, each once");
  }
  // Each block dimension splits a tensor dimension of its own.
  std::vector<int> blockLevel(n, -1);  // the block dimension splitting each tensor dimension
  for (std::size_t j = 0; j < k; ++j) {
    const int d = layout.blockMap[j];
    if (d < 0 || static_cast<std::size_t>(d) >= n || blockLevel[d] >= 0) {
      return fail("the block map names dimension " + std::to_string(d) + " of " + std::to_string(n) +
                  " twice or out of range");
    }
    blockLevel[d] = static_cast<int>(n + j);
  }

  // The size of each of the n + k dimensions as stored, and the block of each tensor dimension.
  std::vector<std::size_t> levelOf(depth);
  for (std::size_t l = 0; l < depth; ++l) levelOf[layout.traversalOrder[l]] = l;
  std::vector<std::size_t> size(depth), block(n, 1);
  for (std::size_t d = 0; d < n; ++d) size[d] = static_cast<std::size_t>(shape[d]);
  for (std::size_t j = 0; j < k; ++j) {
    const SparseLevel& level = layout.levels[levelOf[n + j]];
    const int d = layout.blockMap[j];
    if (level.compressed) return fail("block dimension " + std::to_string(n + j) + " is not stored DENSE");
    if (level.denseSize <= 0 || shape[d] % level.denseSize != 0) {
      return fail("the block size " + std::to_string(level.denseSize) + " does not divide dimension " +
                  std::to_string(d) + " of size " + std::to_string(shape[d]));
    }
    block[d] = static_cast<std::size_t>(level.denseSize);
    size[d] = static_cast<std::size_t>(shape[d] / level.denseSize);
    size[n + j] = block[d];
  }

  // Each level against the one above it: `positions` is the number of entries of a level.
  std::size_t positions = 1, reach = 1;  // reach: the coordinates the levels so far can tell apart
  for (std::size_t l = 0; l < depth; ++l) {
    const SparseLevel& level = layout.levels[l];
    const int dimension = layout.traversalOrder[l];
    const std::size_t extent = size[dimension];
    reach *= extent;
    if (!level.compressed) {
      if (level.denseSize < 0 || static_cast<std::size_t>(level.denseSize) != extent) {
        return fail(LevelName(l, dimension) + " is stored DENSE with " + std::to_string(level.denseSize) +
                    " coordinates, not its " + std::to_string(extent));
      }
      positions *= extent;
      continue;
    }
    const std::vector<uint32_t>& seg = level.segments;
    if (seg.size() != positions + 1) {
      return fail(LevelName(l, dimension) + " has " + std::to_string(seg.size()) +
                  " segment bounds, not one more than the " + std::to_string(positions) + " positions above it");
    }
    if (seg.front() != 0) {
      return fail(LevelName(l, dimension) + "'s segments start at " + std::to_string(seg.front()) + ", not 0");
    }
    for (std::size_t p = 0; p < positions; ++p) {
      if (seg[p + 1] < seg[p]) {
        return fail(LevelName(l, dimension) + "'s segments decrease at " + std::to_string(p + 1) + " (" +
                    std::to_string(seg[p]) + " then " + std::to_string(seg[p + 1]) + ")");
      }
    }
    if (seg.back() != level.indices.size()) {
      return fail(LevelName(l, dimension) + "'s segments end at " + std::to_string(seg.back()) + ", not at its " +
                  std::to_string(level.indices.size()) + " indices");
    }
    for (std::size_t i = 0; i < level.indices.size(); ++i) {
      if (level.indices[i] >= extent) {
        return fail(LevelName(l, dimension) + "'s index " + std::to_string(level.indices[i]) + " (entry " +
                    std::to_string(i) + ") is past its size " + std::to_string(extent));
      }
    }
    positions = level.indices.size();
    if (positions > reach) {
      return fail(LevelName(l, dimension) + " holds " + std::to_string(positions) + " entries, more than the " +
                  std::to_string(reach) + " places they can take");
    }
  }
  if (positions != storedCount) {
    return fail("the layout places " + std::to_string(positions) + " values, but " + std::to_string(storedCount) +
                " are stored");
  }

  // Walk the levels depth first, which visits the stored values in their order; the position at
  // the last level is the value's index.
  std::vector<std::size_t> coord(depth, 0);
  offsets->assign(storedCount, 0);
  std::vector<bool> taken(elements, false);
  std::string clash;
  std::function<bool(std::size_t, std::size_t)> walk = [&](std::size_t l, std::size_t parent) -> bool {
    if (l == depth) {
      std::size_t offset = 0;
      for (std::size_t d = 0; d < n; ++d) {
        std::size_t c = coord[d];
        if (blockLevel[d] >= 0) c = c * block[d] + coord[static_cast<std::size_t>(blockLevel[d])];
        offset = offset * static_cast<std::size_t>(shape[d]) + c;
      }
      if (taken[offset]) {
        clash = "two stored values fall on one place (offset " + std::to_string(offset) + ")";
        return false;
      }
      taken[offset] = true;
      (*offsets)[parent] = static_cast<uint32_t>(offset);
      return true;
    }
    const SparseLevel& level = layout.levels[l];
    const std::size_t dimension = static_cast<std::size_t>(layout.traversalOrder[l]);
    if (!level.compressed) {
      for (std::size_t i = 0; i < size[dimension]; ++i) {
        coord[dimension] = i;
        if (!walk(l + 1, parent * size[dimension] + i)) return false;
      }
      return true;
    }
    for (std::size_t p = level.segments[parent]; p < level.segments[parent + 1]; ++p) {
      coord[dimension] = level.indices[p];
      if (!walk(l + 1, p)) return false;
    }
    return true;
  };
  if (!walk(0, 0)) {
    offsets->clear();
    return fail(clash);
  }
  return true;
}

}  // namespace qelfx::segment

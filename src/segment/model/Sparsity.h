#pragma once

// Sparse constants of a TFLite model: a weight tensor stored with only its kept values, the
// positions of which its sparsity parameters give, and that a DENSIFY operator of the file
// expands before use. We expand them once, when the model is read.
//
// The format (TFLite's SparsityParameters) describes a dense tensor of n dimensions
// (d0 ... dn-1), optionally cut into blocks of k more dimensions (dn ... dn+k-1), each block
// dimension splitting the tensor dimension that `blockMap` names. The n + k dimensions are
// stored in `traversalOrder`, one level each, outermost first: a DENSE level holds every
// coordinate of its dimension; a SPARSE_CSR level holds, for each position of the level above,
// the run `segments[p] ... segments[p + 1]` of `indices`, the coordinates kept there. The
// positions of the last level are the stored values, in the order of the file.
//
// Everything is checked before a value is placed: a damaged layout is refused with its reason,
// and nothing is read or written out of range.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "segment/model/FlatBufferReader.h"

namespace qelfx::segment {

// One level of the storage (TFLite's DimensionMetadata), in traversal order.
struct SparseLevel {
  bool compressed = false;         // SPARSE_CSR; DENSE otherwise
  int denseSize = 0;               // DENSE: the number of coordinates
  std::vector<uint32_t> segments;  // SPARSE_CSR: one more than the positions of the level above
  std::vector<uint32_t> indices;   // SPARSE_CSR: the coordinate of each position of this level
};

struct SparseLayout {
  std::vector<int> traversalOrder;  // n + k dimensions, outermost first
  std::vector<int> blockMap;        // k entries: the tensor dimension each block dimension splits
  std::vector<SparseLevel> levels;  // one per entry of traversalOrder
};

// The largest dense tensor expanded: far above any weight tensor of our models, and small
// enough that no offset or count overflows.
constexpr std::size_t kMaxDenseElements = std::size_t(1) << 28;

// Reads the sparsity parameters of `tensor`, a table of TFLite's Tensor. False when the tensor
// has none (a dense tensor), or on a fault, which `reader` then holds: an unknown level format or
// index vector type, a negative index, or anything outside the buffer.
bool ReadSparseLayout(FlatBufferReader& reader, const FlatBufferReader::Table& tensor, SparseLayout* out);

// For each of the `storedCount` stored values, in the order of the file, its offset in the dense
// tensor of `shape` laid out in row-major order. False with the reason in `error` when the layout
// does not describe that many values of that shape: orders that are not permutations, block
// sizes that do not divide their dimension, DENSE sizes that differ from the dimension's,
// segments that do not start at 0, decrease or do not end at the number of indices, indices past
// their dimension, two values at one place, or another number of values.
bool DenseOffsets(const SparseLayout& layout, const std::vector<int>& shape, std::size_t storedCount,
                  std::vector<uint32_t>* offsets, std::string* error);

// The dense tensor of `shape` in row-major order holding the `count` stored `values` where the
// layout places them and T{} elsewhere (for the float16 weights: their bits, 0 being +0.0).
template <typename T>
bool Densify(const SparseLayout& layout, const std::vector<int>& shape, const T* values, std::size_t count,
             std::vector<T>* dense, std::string* error) {
  std::vector<uint32_t> offsets;
  if (!DenseOffsets(layout, shape, count, &offsets, error)) return false;
  std::size_t elements = 1;
  for (int d : shape) elements *= static_cast<std::size_t>(d);
  dense->assign(elements, T{});
  for (std::size_t i = 0; i < count; ++i) (*dense)[offsets[i]] = values[i];
  return true;
}

}  // namespace qelfx::segment

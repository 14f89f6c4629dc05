#!/usr/bin/python3
"""Writes weights_digest.txt: a digest of every float weight and bias tensor of the model, as an
independent reader of .tflite files decodes them, for the test of our own reader.

Usage: /usr/bin/python3 make-weights-digest.py TFLITE_DUMP_DIR MODEL.tflite > weights_digest.txt

TFLITE_DUMP_DIR holds tflite_dump.py, a model dumper built on the flatbuffers Python package and
the TFLite schema (not part of this project). One line per tensor: its name, its shape, then the
sum and the sum of absolute values of its elements (float64 over the float32 values), its first
and its last element.
"""
import sys

sys.path.insert(0, sys.argv[1])
import numpy as np  # noqa: E402
import tflite_dump  # noqa: E402

_, _, _, _, _, _, stored = tflite_dump.table(sys.argv[2])
print("# name shape sum sum_abs first last")
for name, values in stored.items():
    if values.dtype != np.float32:
        continue
    v = values.astype(np.float64).ravel()
    shape = "x".join(str(int(d)) for d in values.shape)
    print(f"{name} {shape} {v.sum():.9g} {np.abs(v).sum():.9g} {float(values.ravel()[0]):.9g} "
          f"{float(values.ravel()[-1]):.9g}")

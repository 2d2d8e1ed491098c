// SPDX-License-Identifier: Apache-2.0
package org.norvane.tests;

import java.lang.foreign.Arena;
import java.lang.foreign.MemorySegment;
import java.lang.foreign.ValueLayout;
import java.util.ArrayList;
import java.util.List;
import org.norvane.Norvane;

/**
 * The case lines the C oracle (oracle.c) reads, and the binding's answer to each:
 * the same inputs drawn from the same splitmix64 stream, run through both forms
 * (arrays and segments). The two forms must agree bit for bit before a line is
 * answered; the answer is then compared with the C library's.
 */
final class Cases {
  /** Lengths that cross every kernel set's block boundaries. */
  static final int[] LENGTHS = lengths();
  static final int[] OFFSETS = {0, 1, 3, 7, 15};
  /** NVQ parameters: growth rate, midpoint, min, max. */
  static final float[][] NVQ_PARAMS = {{4f, 0.5f, -1f, 1f}, {-3f, 0.25f, -0.75f, 1f}, {9f, 0f, -1f, 0.5f}};
  static final int[] CLUSTERS = {1, 4, 16, 256};

  private static int[] lengths() {
    List<Integer> list = new ArrayList<>();
    for (int n = 0; n <= 33; n++) list.add(n);
    for (int centre : new int[] {48, 64, 128, 256}) {
      for (int n = centre - 1; n <= centre + 1; n++) list.add(n);
    }
    list.add(768);
    list.add(1536);
    return list.stream().mapToInt(Integer::intValue).toArray();
  }

  static List<String> lines() {
    List<String> out = new ArrayList<>();
    long seed = 1;
    for (int i = 0; i < LENGTHS.length; i++) {
      int n = LENGTHS[i];
      int ao = OFFSETS[i % OFFSETS.length], bo = OFFSETS[(i + 2) % OFFSETS.length];
      for (String name : new String[] {"dot", "euclidean", "cosine"}) out.add(name + " " + seed++ + " " + n + " " + ao + " " + bo);
      for (String name : new String[] {"add", "sub", "min", "add_scalar", "sub_scalar", "max", "shuffle"}) {
        out.add(name + " " + seed++ + " " + n);
      }
      int clusters = CLUSTERS[i % CLUSTERS.length];
      out.add("assemble " + seed++ + " " + clusters + " " + n + " " + ao);
      out.add("assemble_pq " + seed++ + " " + Math.min(clusters, 16) + " " + n + " " + ao + " " + bo);
      out.add("pq_cosine " + seed++ + " " + clusters + " " + n + " " + bo);
      float[] p = NVQ_PARAMS[i % NVQ_PARAMS.length];
      String params = hex(p[0]) + " " + hex(p[1]) + " " + hex(p[2]) + " " + hex(p[3]);
      for (String name : new String[] {"quantize", "nvq_l2", "nvq_dot", "nvq_cos"}) {
        out.add(name + " " + seed++ + " " + n + " 0 " + params);
      }
      out.add("loss " + seed++ + " " + n + " " + (1 + i % 31) + " " + params);
      out.add("uniform_loss " + seed++ + " " + n + " " + (1 + i % 31) + " " + hex(p[2]) + " " + hex(p[3]));
    }
    // Partial sums: subspace sizes around the grouped ones (2, 4, 8, 16) and plain ones.
    int[] sizes = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 32, 33};
    for (int i = 0; i < sizes.length; i++) {
      int clusters = new int[] {0, 1, 5, 16, 33, 256}[i % 6];
      int m = i % 4, qo = OFFSETS[i % OFFSETS.length];
      for (String name : new String[] {"partial_dot", "partial_euclidean", "partial_magnitude"}) {
        out.add(name + " " + seed++ + " " + m + " " + sizes[i] + " " + clusters + " " + qo);
      }
    }
    return out;
  }

  static String hex(float f) {
    return String.format("%08x", Float.floatToRawIntBits(f));
  }

  // ---- The binding's answer to one line --------------------------------------------

  static String answer(String line) {
    String[] f = line.split(" ");
    String name = f[0];
    Stream s = new Stream(Long.parseLong(f[1]));
    int a1 = count(f, 2), a2 = count(f, 3), a3 = count(f, 4), a4 = count(f, 5);
    try (Arena arena = Arena.ofConfined()) {
      return switch (name) {
        case "dot", "euclidean", "cosine" -> {
          float[] a = s.floats(a2 + a1), b = s.floats(a3 + a1);
          MemorySegment as = copy(arena, a), bs = copy(arena, b);
          float heap, seg;
          switch (name) {
            case "dot" -> { heap = Norvane.dotProductF32(a, a2, b, a3, a1); seg = Norvane.dotProductF32(as, a2, bs, a3, a1); }
            case "euclidean" -> { heap = Norvane.euclideanF32(a, a2, b, a3, a1); seg = Norvane.euclideanF32(as, a2, bs, a3, a1); }
            default -> { heap = Norvane.cosineF32(a, a2, b, a3, a1); seg = Norvane.cosineF32(as, a2, bs, a3, a1); }
          }
          yield same(line, floatBits(heap), floatBits(seg));
        }
        case "add", "sub", "min" -> {
          float[] dst = s.floats(a1), src = s.floats(a1);
          // The array form at an offset inside a larger array, the segment form at 0.
          float[] dstHeap = padded(dst, 3), srcHeap = padded(src, 5);
          MemorySegment dstSeg = copy(arena, dst), srcSeg = copy(arena, src);
          switch (name) {
            case "add" -> { Norvane.addInPlaceF32(dstHeap, 3, srcHeap, 5, a1); Norvane.addInPlaceF32(dstSeg, 0, srcSeg, 0, a1); }
            case "sub" -> { Norvane.subInPlaceF32(dstHeap, 3, srcHeap, 5, a1); Norvane.subInPlaceF32(dstSeg, 0, srcSeg, 0, a1); }
            default -> { Norvane.minInPlaceF32(dstHeap, 3, srcHeap, 5, a1); Norvane.minInPlaceF32(dstSeg, 0, srcSeg, 0, a1); }
          }
          yield same(line, hash(unpad(dstHeap, 3, a1)), hash(dstSeg.toArray(ValueLayout.JAVA_FLOAT)));
        }
        case "add_scalar", "sub_scalar" -> {
          float[] dst = s.floats(a1);
          float value = s.unit();
          float[] dstHeap = padded(dst, 3);
          MemorySegment dstSeg = copy(arena, dst);
          if (name.equals("add_scalar")) {
            Norvane.addScalarInPlaceF32(dstHeap, 3, value, a1);
            Norvane.addScalarInPlaceF32(dstSeg, 0, value, a1);
          } else {
            Norvane.subScalarInPlaceF32(dstHeap, 3, value, a1);
            Norvane.subScalarInPlaceF32(dstSeg, 0, value, a1);
          }
          yield same(line, hash(unpad(dstHeap, 3, a1)), hash(dstSeg.toArray(ValueLayout.JAVA_FLOAT)));
        }
        case "max" -> {
          float[] v = s.floats(a1);
          yield same(line, floatBits(Norvane.maxF32(padded(v, 7), 7, a1)), floatBits(Norvane.maxF32(copy(arena, v), 0, a1)));
        }
        case "shuffle" -> {
          float[] q = s.floats(a1);
          float[] heap = padded(q, 2);
          MemorySegment seg = copy(arena, q);
          Norvane.nvqShuffleQueryInPlace8bit(heap, 2, a1);
          Norvane.nvqShuffleQueryInPlace8bit(seg, 0, a1);
          yield same(line, hash(unpad(heap, 2, a1)), hash(seg.toArray(ValueLayout.JAVA_FLOAT)));
        }
        case "partial_dot", "partial_euclidean", "partial_magnitude" -> {
          int m = a1, size = a2, clusters = a3, qo = a4;
          float[] codebook = s.floats(clusters * size), query = s.floats(qo + size), table = s.floats((m + 1) * clusters);
          float[] heapTable = table.clone();
          MemorySegment cbSeg = copy(arena, codebook), qSeg = copy(arena, query), tSeg = copy(arena, table);
          switch (name) {
            case "partial_dot" -> {
              Norvane.calculatePartialSumsDotF32(codebook, m, size, clusters, query, qo, heapTable);
              Norvane.calculatePartialSumsDotF32(cbSeg, m, size, clusters, qSeg, qo, tSeg);
            }
            case "partial_euclidean" -> {
              Norvane.calculatePartialSumsEuclideanF32(codebook, m, size, clusters, query, qo, heapTable);
              Norvane.calculatePartialSumsEuclideanF32(cbSeg, m, size, clusters, qSeg, qo, tSeg);
            }
            default -> {
              Norvane.calculatePartialSumsSelfMagnitudeF32(codebook, m, size, clusters, heapTable);
              Norvane.calculatePartialSumsSelfMagnitudeF32(cbSeg, m, size, clusters, tSeg);
            }
          }
          yield same(line, hash(heapTable), hash(tSeg.toArray(ValueLayout.JAVA_FLOAT)));
        }
        case "assemble" -> {
          int clusters = a1, m = a2, off = a3;
          float[] table = s.floats(m * clusters);
          byte[] codes = s.codes(off + m, clusters);
          yield same(line, floatBits(Norvane.assembleAndSumF32(table, clusters, codes, off, m)),
              floatBits(Norvane.assembleAndSumF32(copy(arena, table), clusters, copy(arena, codes), off, m)));
        }
        case "assemble_pq" -> {
          int clusters = a1, m = a2, ao = a3, bo = a4;
          float[] pairs = s.floats(m * (clusters * (clusters + 1) / 2));
          byte[] a = s.codes(ao + m, clusters), b = s.codes(bo + m, clusters);
          yield same(line, floatBits(Norvane.assembleAndSumPqF32(pairs, m, a, ao, b, bo, clusters)),
              floatBits(Norvane.assembleAndSumPqF32(copy(arena, pairs), m, copy(arena, a), ao, copy(arena, b), bo, clusters)));
        }
        case "pq_cosine" -> {
          int clusters = a1, m = a2, off = a3;
          byte[] codes = s.codes(off + m, clusters);
          float[] dots = s.floats(m * clusters), mags = s.floats(m * clusters);
          for (int i = 0; i < mags.length; i++) mags[i] += 1.0f;
          float q = s.unit() + 1.5f;
          yield same(line, floatBits(Norvane.pqDecodedCosineSimilarityF32(codes, off, m, clusters, dots, mags, q)),
              floatBits(Norvane.pqDecodedCosineSimilarityF32(copy(arena, codes), off, m, clusters, copy(arena, dots),
                  copy(arena, mags), q)));
        }
        case "uniform_loss" -> {
          float lo = parseHex(f[4]), hi = parseHex(f[5]);
          float[] v = s.floats(a1);
          yield same(line, floatBits(Norvane.nvqUniformLoss(padded(v, 1), 1, a1, lo, hi, a2)),
              floatBits(Norvane.nvqUniformLoss(copy(arena, v), 0, a1, lo, hi, a2)));
        }
        default -> nvq(line, name, s, a1, a2, parseHex(f[4]), parseHex(f[5]), parseHex(f[6]), parseHex(f[7]), arena);
      };
    }
  }

  private static String nvq(String line, String name, Stream s, int n, int bits, float g, float mid, float lo, float hi,
                            Arena arena) {
    float[] v = s.floats(n);
    MemorySegment vSeg = copy(arena, v);
    float[] vHeap = padded(v, 3);
    switch (name) {
      case "quantize" -> {
        byte[] heap = new byte[n + 4];
        MemorySegment seg = arena.allocate(Math.max(n, 1));
        Norvane.nvqQuantize8bit(vHeap, 3, n, g, mid, lo, hi, heap, 4);
        Norvane.nvqQuantize8bit(vSeg, 0, n, g, mid, lo, hi, seg, 0);
        byte[] heapCodes = java.util.Arrays.copyOfRange(heap, 4, 4 + n);
        return same(line, hash(heapCodes), hash(seg.asSlice(0, n).toArray(ValueLayout.JAVA_BYTE)));
      }
      case "loss" -> {
        return same(line, floatBits(Norvane.nvqLoss(vHeap, 3, n, g, mid, lo, hi, bits)),
            floatBits(Norvane.nvqLoss(vSeg, 0, n, g, mid, lo, hi, bits)));
      }
      default -> {
        byte[] codes = s.codes(n, 256);
        MemorySegment cSeg = copy(arena, codes);
        switch (name) {
          case "nvq_l2" -> {
            return same(line, floatBits(Norvane.nvqSquareL2Distance8bit(vHeap, 3, codes, 0, n, g, mid, lo, hi)),
                floatBits(Norvane.nvqSquareL2Distance8bit(vSeg, 0, cSeg, 0, n, g, mid, lo, hi)));
          }
          case "nvq_dot" -> {
            return same(line, floatBits(Norvane.nvqDotProduct8bit(vHeap, 3, codes, 0, n, g, mid, lo, hi)),
                floatBits(Norvane.nvqDotProduct8bit(vSeg, 0, cSeg, 0, n, g, mid, lo, hi)));
          }
          default -> {
            float[] centroid = s.floats(n);
            long heap = Norvane.nvqCosine8bitPacked(vHeap, 3, codes, 0, n, g, mid, lo, hi, padded(centroid, 1), 1);
            long seg = Norvane.nvqCosine8bitPacked(vSeg, 0, cSeg, 0, n, g, mid, lo, hi, copy(arena, centroid), 0);
            return same(line, String.format("%016x", heap), String.format("%016x", seg));
          }
        }
      }
    }
  }

  // An integer field, or 0 where the line has none (or a float's hex bits) there.
  private static int count(String[] fields, int i) {
    return i < fields.length && !fields[i].matches(".*[a-f].*") && fields[i].length() < 8 ? Integer.parseInt(fields[i]) : 0;
  }

  private static String same(String line, String heap, String segment) {
    if (!heap.equals(segment)) {
      throw new AssertionError(line + ": array form " + heap + ", segment form " + segment);
    }
    return heap;
  }

  static float parseHex(String hex) {
    return Float.intBitsToFloat(Integer.parseUnsignedInt(hex, 16));
  }

  static String floatBits(float f) {
    return hex(f);
  }

  static String hash(float[] v) {
    byte[] bytes = new byte[v.length * 4];
    for (int i = 0; i < v.length; i++) {
      int b = Float.floatToRawIntBits(v[i]);
      for (int k = 0; k < 4; k++) bytes[4 * i + k] = (byte) (b >>> (8 * k));
    }
    return hash(bytes);
  }

  static String hash(byte[] bytes) {
    long h = 0xcbf29ce484222325L;
    for (byte b : bytes) h = (h ^ (b & 0xFF)) * 0x100000001b3L;
    return String.format("%016x", h);
  }

  private static float[] padded(float[] v, int before) {
    float[] out = new float[before + v.length + 2];
    java.util.Arrays.fill(out, Float.NaN);
    System.arraycopy(v, 0, out, before, v.length);
    return out;
  }

  // The elements around the range must still be the NaN padding.
  private static float[] unpad(float[] padded, int before, int n) {
    for (int i = 0; i < padded.length; i++) {
      if ((i < before || i >= before + n) && Float.floatToRawIntBits(padded[i]) != Float.floatToRawIntBits(Float.NaN)) {
        throw new AssertionError("element " + i + " outside the range was written");
      }
    }
    return java.util.Arrays.copyOfRange(padded, before, before + n);
  }

  static MemorySegment copy(Arena arena, float[] v) {
    MemorySegment seg = arena.allocate(Math.max(v.length, 1) * 4L, 64);
    MemorySegment.copy(v, 0, seg, ValueLayout.JAVA_FLOAT, 0, v.length);
    return seg.asSlice(0, v.length * 4L);
  }

  static MemorySegment copy(Arena arena, byte[] v) {
    MemorySegment seg = arena.allocate(Math.max(v.length, 1));
    MemorySegment.copy(v, 0, seg, ValueLayout.JAVA_BYTE, 0, v.length);
    return seg.asSlice(0, v.length);
  }

  /** splitmix64, as in oracle.c. */
  static final class Stream {
    private long state;

    Stream(long seed) {
      state = seed;
    }

    long next() {
      long z = (state += 0x9E3779B97F4A7C15L);
      z = (z ^ (z >>> 30)) * 0xBF58476D1CE4E5B9L;
      z = (z ^ (z >>> 27)) * 0x94D049BB133111EBL;
      return z ^ (z >>> 31);
    }

    /** [-1, 1) with 24 random bits, exactly as the C side computes it. */
    float unit() {
      return (float) (next() >>> 40) * 0x1p-23f - 1.0f;
    }

    float[] floats(int n) {
      float[] v = new float[n];
      for (int i = 0; i < n; i++) v[i] = unit();
      return v;
    }

    byte[] codes(int n, int clusters) {
      byte[] v = new byte[n];
      for (int i = 0; i < n; i++) v[i] = (byte) Long.remainderUnsigned(next() >>> 32, clusters);
      return v;
    }
  }
}

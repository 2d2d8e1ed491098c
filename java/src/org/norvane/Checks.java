// SPDX-License-Identifier: Apache-2.0
package org.norvane;

import java.lang.foreign.MemorySegment;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.VarHandle;
import java.nio.ByteOrder;
import java.util.Objects;

/**
 * The argument checks every call makes before its downcall, so that native code
 * only ever sees ranges that exist. Out-of-range offsets, lengths and too small
 * arrays throw IndexOutOfBoundsException; values no call accepts (a code byte not
 * below the cluster count, a negative count, a partial overlap, a read-only output)
 * throw IllegalArgumentException; a segment whose arena is closed throws
 * IllegalStateException.
 */
final class Checks {
  static final long FLOAT_BYTES = Float.BYTES;
  /** Code bytes select one of at most this many centroids. */
  static final int MAX_CODE_CLUSTERS = 256;
  /** The kernels form table indices in signed 32-bit arithmetic. */
  static final long INDEX_LIMIT = 1L << 31;

  private Checks() {}

  /** a * b for counts (non-negative), saturating so an overflow fails the range check that follows. */
  static long product(long a, long b) {
    long high = Math.multiplyHigh(a, b), low = a * b;
    return high != 0 || low < 0 ? Long.MAX_VALUE : low;
  }

  /** Elements a strided run of count items of length elements spans from its first, saturating. */
  static long stridedExtent(long count, long stride, long length) {
    if (count == 0) return 0;
    long span = product(count - 1, stride);
    return span > Long.MAX_VALUE - length ? Long.MAX_VALUE : span + length;
  }

  static void range(float[] array, int offset, int length) {
    Objects.checkFromIndexSize(offset, length, array.length);
  }

  static void range(byte[] array, int offset, int length) {
    Objects.checkFromIndexSize(offset, length, array.length);
  }

  /** Elements [offset, offset + length) of a float segment. */
  static void floats(MemorySegment segment, long offset, long length) {
    alive(segment);
    Objects.checkFromIndexSize(offset, length, segment.byteSize() / FLOAT_BYTES);
  }

  /** Bytes [offset, offset + length) of a byte segment. */
  static void bytes(MemorySegment segment, long offset, long length) {
    alive(segment);
    Objects.checkFromIndexSize(offset, length, segment.byteSize());
  }

  static void alive(MemorySegment segment) {
    if (!segment.scope().isAlive()) {
      throw new IllegalStateException("the segment's arena is already closed");
    }
  }

  static void writable(MemorySegment segment, String name) {
    if (segment.isReadOnly()) throw new IllegalArgumentException(name + ": read-only segment");
  }

  /** An array or table that must hold at least {@code needed} elements. */
  static void holds(String name, long needed, long available) {
    if (needed > available) {
      throw new IndexOutOfBoundsException(
          name + ": needs " + needed + " elements, has " + available);
    }
  }

  static void nonNegative(String name, long value) {
    if (value < 0) throw new IllegalArgumentException(name + " is negative: " + value);
  }

  /** A cluster count that code bytes select from: 1 to 256. */
  static void codeClusters(int clusterCount) {
    if (clusterCount < 1 || clusterCount > MAX_CODE_CLUSTERS) {
      throw new IllegalArgumentException(
          "cluster_count must be 1 to " + MAX_CODE_CLUSTERS + ": " + clusterCount);
    }
  }

  /** The largest table index a call forms, plus one, must stay within int. */
  static void indexable(String name, long extent) {
    if (extent > INDEX_LIMIT) {
      throw new IllegalArgumentException(name + ": " + extent + " entries exceed 32-bit indices");
    }
  }

  /** In-place calls take dst == src, but not two different views of shared memory. */
  static void noPartialOverlap(MemorySegment dst, MemorySegment src) {
    if (dst.asOverlappingSlice(src).isPresent() && dst.address() != src.address()) {
      throw new IllegalArgumentException("dst and src overlap partially");
    }
  }

  static void noPartialOverlap(float[] dst, int dstOffset, float[] src, int srcOffset, int length) {
    if (dst == src && dstOffset != srcOffset && length > Math.abs(dstOffset - srcOffset)) {
      throw new IllegalArgumentException("dst and src overlap partially");
    }
  }

  static void bits(int bits) {
    if (bits < 1 || bits > 31) throw new IllegalArgumentException("bits must be 1 to 31: " + bits);
  }

  private static final VarHandle WORDS = MethodHandles.byteArrayViewVarHandle(long[].class, ByteOrder.LITTLE_ENDIAN);
  private static final long BYTE_ONES = 0x0101010101010101L;
  private static final long BYTE_HIGHS = 0x8080808080808080L;

  /**
   * The index of the first of the code bytes not below clusterCount, or -1. Run on
   * the caller's private copy, the one the kernel then reads, so no other thread
   * can change a byte between its check and its use.
   */
  static int firstTooLarge(byte[] codes, int clusterCount) {
    int words = codes.length / Long.BYTES;
    if (wordsBelow(codes, words, clusterCount)) {
      int i = words * Long.BYTES;
      while (i < codes.length && Byte.toUnsignedInt(codes[i]) < clusterCount) i++;
      if (i == codes.length) return -1;
    }
    for (int i = 0; i < codes.length; i++) {
      if (Byte.toUnsignedInt(codes[i]) >= clusterCount) return i;
    }
    return -1;
  }

  // Eight bytes at a time, without a branch per byte.
  private static boolean wordsBelow(byte[] codes, int words, int clusterCount) {
    if (Integer.bitCount(clusterCount) == 1) {
      // Below a power of two: no byte has a bit at or above it.
      long bits = 0;
      for (int w = 0; w < words; w++) bits |= (long) WORDS.get(codes, w * Long.BYTES);
      return (bits & (BYTE_ONES * (0xFF & -clusterCount))) == 0;
    }
    if (clusterCount <= 128) {
      // A byte above n = clusterCount - 1 (n < 128) gets its high bit from b + (127 - n),
      // or has it already; a carry out of a byte only comes from a byte already caught.
      long add = BYTE_ONES * (128 - clusterCount), high = 0;
      for (int w = 0; w < words; w++) {
        long x = (long) WORDS.get(codes, w * Long.BYTES);
        high |= ((x + add) | x) & BYTE_HIGHS;
      }
      return high == 0;
    }
    return false;  // 129 to 255 clusters: the byte loop decides
  }
}

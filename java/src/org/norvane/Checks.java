package org.norvane;

import java.lang.foreign.MemorySegment;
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

  /**
   * Checks that each code byte is below {@code clusterCount}. Runs on the
   * caller's private copy, the one the kernel then reads.
   */
  static void codesBelow(String name, byte[] codes, long firstIndex, int clusterCount) {
    for (int i = 0; i < codes.length; i++) {
      int code = Byte.toUnsignedInt(codes[i]);
      if (code >= clusterCount) {
        throw new IllegalArgumentException(name + ": byte " + code + " at index "
            + (firstIndex + i) + " is not below cluster_count " + clusterCount);
      }
    }
  }
}

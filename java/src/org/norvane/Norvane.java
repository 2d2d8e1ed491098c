// SPDX-License-Identifier: Apache-2.0
package org.norvane;

import static java.lang.foreign.ValueLayout.ADDRESS;
import static java.lang.foreign.ValueLayout.JAVA_BYTE;
import static java.lang.foreign.ValueLayout.JAVA_FLOAT;
import static java.lang.foreign.ValueLayout.JAVA_INT;
import static java.lang.foreign.ValueLayout.JAVA_LONG;
import static org.norvane.Checks.FLOAT_BYTES;
import static org.norvane.Checks.MAX_CODE_CLUSTERS;

import java.lang.foreign.FunctionDescriptor;
import java.lang.foreign.MemoryLayout;
import java.lang.foreign.MemorySegment;
import java.lang.invoke.MethodHandle;
import java.util.Arrays;
import org.norvane.NativeLibrary.Downcall;

/**
 * The kernels of {@code libnorvane.so.0} as static methods, each in two forms:
 * on {@link MemorySegment}s and on {@code float[]}/{@code byte[]} arrays. Offsets
 * and lengths count elements (floats, or bytes for codes), never bytes of floats.
 *
 * <p>Every argument is checked here before the downcall, so no input reaches
 * native code with a range that does not exist:
 * <ul>
 *   <li>an offset or length outside its array or segment, or a table smaller than
 *       the counts need: {@link IndexOutOfBoundsException};</li>
 *   <li>a value no call accepts (a code byte not below {@code clusterCount}, a
 *       negative count, {@code bits} outside 1..31, a partial overlap of an in-place
 *       call's {@code dst} and {@code src}, a read-only output segment):
 *       {@link IllegalArgumentException};</li>
 *   <li>a segment whose arena is closed: {@link IllegalStateException} (also when
 *       another thread closes it between the check and the call); a confined
 *       segment used from another thread: {@link WrongThreadException}.</li>
 * </ul>
 * Code bytes that select table entries are copied to a private array and checked
 * there, and the kernel reads that copy: no other thread can change a byte between
 * the check and its use. With {@code clusterCount} 256 every byte is valid and
 * nothing is copied.
 *
 * <p>The calls are critical downcalls: heap arrays reach the kernel in place,
 * without a copy. Results are the C library's bits on the kernel set it chose
 * for this process (see {@link #activeIsa()}); any number of threads may call.
 */
public final class Norvane {
  private Norvane() {}

  static final NativeLibrary CORE = NativeLibrary.load("libnorvane.so.0");

  private static final MemoryLayout A = ADDRESS;
  private static final MemoryLayout F = JAVA_FLOAT;
  private static final MemoryLayout I = JAVA_INT;
  private static final MemoryLayout L = JAVA_LONG;

  private static final FunctionDescriptor PAIR_SCORE = FunctionDescriptor.of(JAVA_FLOAT, A, L, A, L, L);
  private static final FunctionDescriptor IN_PLACE = FunctionDescriptor.ofVoid(A, A, L);
  private static final FunctionDescriptor IN_PLACE_SCALAR = FunctionDescriptor.ofVoid(A, F, L);
  private static final FunctionDescriptor PARTIAL_SUMS = FunctionDescriptor.ofVoid(A, I, L, I, A, I, A);
  private static final FunctionDescriptor NVQ_SCORE = FunctionDescriptor.of(JAVA_FLOAT, A, A, L, F, F, F, F);

  private static final Downcall DOT = CORE.downcall("dot_product_f32", PAIR_SCORE);
  private static final Downcall EUCLIDEAN = CORE.downcall("euclidean_f32", PAIR_SCORE);
  private static final Downcall COSINE = CORE.downcall("cosine_f32", PAIR_SCORE);
  private static final Downcall ADD = CORE.downcall("add_in_place_f32", IN_PLACE);
  private static final Downcall SUB = CORE.downcall("sub_in_place_f32", IN_PLACE);
  private static final Downcall MIN = CORE.downcall("min_in_place_f32", IN_PLACE);
  private static final Downcall ADD_SCALAR = CORE.downcall("add_scalar_in_place_f32", IN_PLACE_SCALAR);
  private static final Downcall SUB_SCALAR = CORE.downcall("sub_scalar_in_place_f32", IN_PLACE_SCALAR);
  private static final Downcall MAX = CORE.downcall("max_f32", FunctionDescriptor.of(JAVA_FLOAT, A, L));
  private static final Downcall PARTIAL_DOT = CORE.downcall("calculate_partial_sums_dot_f32", PARTIAL_SUMS);
  private static final Downcall PARTIAL_EUCLIDEAN =
      CORE.downcall("calculate_partial_sums_euclidean_f32", PARTIAL_SUMS);
  private static final Downcall PARTIAL_MAGNITUDE = CORE.downcall(
      "calculate_partial_sums_self_magnitude_f32", FunctionDescriptor.ofVoid(A, I, L, I, A));
  private static final Downcall ASSEMBLE = CORE.downcall(
      "assemble_and_sum_f32", FunctionDescriptor.of(JAVA_FLOAT, A, I, A, I, L));
  private static final Downcall ASSEMBLE_PQ = CORE.downcall(
      "assemble_and_sum_pq_f32", FunctionDescriptor.of(JAVA_FLOAT, A, L, A, I, A, I, I));
  private static final Downcall PQ_COSINE = CORE.downcall(
      "pq_decoded_cosine_similarity_f32", FunctionDescriptor.of(JAVA_FLOAT, A, I, L, I, A, A, F));
  private static final Downcall NVQ_QUANTIZE = CORE.downcall(
      "nvq_quantize_8bit", FunctionDescriptor.ofVoid(A, L, F, F, F, F, A));
  private static final Downcall NVQ_LOSS = CORE.downcall(
      "nvq_loss", FunctionDescriptor.of(JAVA_FLOAT, A, L, F, F, F, F, I));
  private static final Downcall NVQ_UNIFORM_LOSS = CORE.downcall(
      "nvq_uniform_loss", FunctionDescriptor.of(JAVA_FLOAT, A, L, F, F, I));
  private static final Downcall NVQ_SHUFFLE = CORE.downcall(
      "nvq_shuffle_query_in_place_8bit", FunctionDescriptor.ofVoid(A, L));
  private static final Downcall NVQ_L2 = CORE.downcall("nvq_square_l2_distance_8bit", NVQ_SCORE);
  private static final Downcall NVQ_DOT = CORE.downcall("nvq_dot_product_8bit", NVQ_SCORE);
  private static final Downcall NVQ_COSINE = CORE.downcall(
      "nvq_cosine_8bit_packed", FunctionDescriptor.of(JAVA_LONG, A, A, L, F, F, F, F, A));
  private static final MethodHandle ACTIVE_ISA = CORE.plain(
      "norvane_simd_get_active_isa", FunctionDescriptor.of(A));
  private static final MethodHandle MAX_ISA_ENV = CORE.plain(
      "norvane_simd_get_max_isa_env", FunctionDescriptor.of(A));

  // ---- Dispatch queries ------------------------------------------------------

  /** The kernel set every call runs on: "sse42", "avx2", "avx3", "avx3_dl" or "avx3_spr". */
  public static String activeIsa() {
    try {
      return cString((MemorySegment) ACTIVE_ISA.invokeExact());
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  /** The accepted NORVANE_MAX_ISA cap, or null when it was unset or not a level name. */
  public static String maxIsaEnv() {
    try {
      return cString((MemorySegment) MAX_ISA_ENV.invokeExact());
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  // ---- Float vector similarity -------------------------------------------------

  /** Sum of a[aOffset + i] * b[bOffset + i] for i < length; +0.0 for length 0. */
  public static float dotProductF32(float[] a, int aOffset, float[] b, int bOffset, int length) {
    Checks.range(a, aOffset, length);
    Checks.range(b, bOffset, length);
    return pairScore(DOT, MemorySegment.ofArray(a), aOffset, MemorySegment.ofArray(b), bOffset, length);
  }

  /** As {@link #dotProductF32(float[], int, float[], int, int)}, on float segments. */
  public static float dotProductF32(MemorySegment a, long aOffset, MemorySegment b, long bOffset, long length) {
    Checks.floats(a, aOffset, length);
    Checks.floats(b, bOffset, length);
    return pairScore(DOT, a, aOffset, b, bOffset, length);
  }

  /** Sum of (a[aOffset + i] - b[bOffset + i])^2: the squared distance, no square root. */
  public static float euclideanF32(float[] a, int aOffset, float[] b, int bOffset, int length) {
    Checks.range(a, aOffset, length);
    Checks.range(b, bOffset, length);
    return pairScore(EUCLIDEAN, MemorySegment.ofArray(a), aOffset, MemorySegment.ofArray(b), bOffset, length);
  }

  /** As {@link #euclideanF32(float[], int, float[], int, int)}, on float segments. */
  public static float euclideanF32(MemorySegment a, long aOffset, MemorySegment b, long bOffset, long length) {
    Checks.floats(a, aOffset, length);
    Checks.floats(b, bOffset, length);
    return pairScore(EUCLIDEAN, a, aOffset, b, bOffset, length);
  }

  /** dot / sqrt(|a|^2 * |b|^2), not clamped; NaN for length 0 or a zero vector. */
  public static float cosineF32(float[] a, int aOffset, float[] b, int bOffset, int length) {
    Checks.range(a, aOffset, length);
    Checks.range(b, bOffset, length);
    return pairScore(COSINE, MemorySegment.ofArray(a), aOffset, MemorySegment.ofArray(b), bOffset, length);
  }

  /** As {@link #cosineF32(float[], int, float[], int, int)}, on float segments. */
  public static float cosineF32(MemorySegment a, long aOffset, MemorySegment b, long bOffset, long length) {
    Checks.floats(a, aOffset, length);
    Checks.floats(b, bOffset, length);
    return pairScore(COSINE, a, aOffset, b, bOffset, length);
  }

  private static float pairScore(Downcall kernel, MemorySegment a, long aOffset, MemorySegment b,
                                 long bOffset, long length) {
    try {
      if (onHeap(a, b)) {
        return (float) kernel.heap().invokeExact(a, aOffset, b, bOffset, length);
      }
      return (float) kernel.offHeap().invokeExact(a, aOffset, b, bOffset, length);
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  // ---- Element-wise operations ----------------------------------------------------
  // dst and src may be the same range; a partial overlap throws.

  /** dst[dstOffset + i] += src[srcOffset + i] for i < length. */
  public static void addInPlaceF32(float[] dst, int dstOffset, float[] src, int srcOffset, int length) {
    inPlace(ADD, dst, dstOffset, src, srcOffset, length);
  }

  /** As {@link #addInPlaceF32(float[], int, float[], int, int)}, on float segments. */
  public static void addInPlaceF32(MemorySegment dst, long dstOffset, MemorySegment src, long srcOffset,
                                   long length) {
    inPlace(ADD, dst, dstOffset, src, srcOffset, length);
  }

  /** dst[dstOffset + i] -= src[srcOffset + i] for i < length. */
  public static void subInPlaceF32(float[] dst, int dstOffset, float[] src, int srcOffset, int length) {
    inPlace(SUB, dst, dstOffset, src, srcOffset, length);
  }

  /** As {@link #subInPlaceF32(float[], int, float[], int, int)}, on float segments. */
  public static void subInPlaceF32(MemorySegment dst, long dstOffset, MemorySegment src, long srcOffset,
                                   long length) {
    inPlace(SUB, dst, dstOffset, src, srcOffset, length);
  }

  /** dst[i] = dst[i] &lt; src[i] ? dst[i] : src[i] (src on NaN and on zero ties). */
  public static void minInPlaceF32(float[] dst, int dstOffset, float[] src, int srcOffset, int length) {
    inPlace(MIN, dst, dstOffset, src, srcOffset, length);
  }

  /** As {@link #minInPlaceF32(float[], int, float[], int, int)}, on float segments. */
  public static void minInPlaceF32(MemorySegment dst, long dstOffset, MemorySegment src, long srcOffset,
                                   long length) {
    inPlace(MIN, dst, dstOffset, src, srcOffset, length);
  }

  /** dst[dstOffset + i] += value for i < length. */
  public static void addScalarInPlaceF32(float[] dst, int dstOffset, float value, int length) {
    Checks.range(dst, dstOffset, length);
    scalarInPlace(ADD_SCALAR, floatsAt(dst, dstOffset), value, length);
  }

  /** As {@link #addScalarInPlaceF32(float[], int, float, int)}, on a float segment. */
  public static void addScalarInPlaceF32(MemorySegment dst, long dstOffset, float value, long length) {
    scalarInPlace(ADD_SCALAR, writableFloats(dst, dstOffset, length), value, length);
  }

  /** dst[dstOffset + i] -= value for i < length. */
  public static void subScalarInPlaceF32(float[] dst, int dstOffset, float value, int length) {
    Checks.range(dst, dstOffset, length);
    scalarInPlace(SUB_SCALAR, floatsAt(dst, dstOffset), value, length);
  }

  /** As {@link #subScalarInPlaceF32(float[], int, float, int)}, on a float segment. */
  public static void subScalarInPlaceF32(MemorySegment dst, long dstOffset, float value, long length) {
    scalarInPlace(SUB_SCALAR, writableFloats(dst, dstOffset, length), value, length);
  }

  /** The largest of values[offset .. offset + length) and -Float.MAX_VALUE, in the C library's order. */
  public static float maxF32(float[] values, int offset, int length) {
    Checks.range(values, offset, length);
    return max(floatsAt(values, offset), length);
  }

  /** As {@link #maxF32(float[], int, int)}, on a float segment. */
  public static float maxF32(MemorySegment values, long offset, long length) {
    Checks.floats(values, offset, length);
    return max(values.asSlice(offset * FLOAT_BYTES), length);
  }

  private static float max(MemorySegment values, long length) {
    try {
      if (onHeap(values)) {
        return (float) MAX.heap().invokeExact(values, length);
      }
      return (float) MAX.offHeap().invokeExact(values, length);
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  private static void inPlace(Downcall kernel, float[] dst, int dstOffset, float[] src, int srcOffset,
                              int length) {
    Checks.range(dst, dstOffset, length);
    Checks.range(src, srcOffset, length);
    Checks.noPartialOverlap(dst, dstOffset, src, srcOffset, length);
    inPlace(kernel, floatsAt(dst, dstOffset), floatsAt(src, srcOffset), length);
  }

  private static void inPlace(Downcall kernel, MemorySegment dst, long dstOffset, MemorySegment src,
                              long srcOffset, long length) {
    MemorySegment to = writableFloats(dst, dstOffset, length);
    Checks.floats(src, srcOffset, length);
    MemorySegment from = src.asSlice(srcOffset * FLOAT_BYTES, length * FLOAT_BYTES);
    Checks.noPartialOverlap(to, from);
    inPlace(kernel, to, from, length);
  }

  private static void inPlace(Downcall kernel, MemorySegment dst, MemorySegment src, long length) {
    try {
      if (onHeap(dst, src)) {
        kernel.heap().invokeExact(dst, src, length);
      } else {
        kernel.offHeap().invokeExact(dst, src, length);
      }
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  private static void scalarInPlace(Downcall kernel, MemorySegment dst, float value, long length) {
    try {
      if (onHeap(dst)) {
        kernel.heap().invokeExact(dst, value, length);
      } else {
        kernel.offHeap().invokeExact(dst, value, length);
      }
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  // ---- Product quantization ----------------------------------------------------------
  // A codebook holds clusterCount centroids of subspaceSize floats, row-major; a
  // partial-sum table has one row of clusterCount entries per subspace, row m at
  // m * clusterCount; a pair table one block of clusterCount * (clusterCount + 1) / 2
  // entries per subspace. A code is one byte per subspace, each below clusterCount.

  /** Row subspaceIndex of a dot table: entry i = centroid i . query[queryOffset ..]. */
  public static void calculatePartialSumsDotF32(float[] codebook, int subspaceIndex, int subspaceSize,
                                                int clusterCount, float[] query, int queryOffset,
                                                float[] partialSums) {
    partialSums(PARTIAL_DOT, codebook, subspaceIndex, subspaceSize, clusterCount, query, queryOffset,
        partialSums);
  }

  /** As the float[] form, on float segments. */
  public static void calculatePartialSumsDotF32(MemorySegment codebook, int subspaceIndex, long subspaceSize,
                                                int clusterCount, MemorySegment query, long queryOffset,
                                                MemorySegment partialSums) {
    partialSums(PARTIAL_DOT, codebook, subspaceIndex, subspaceSize, clusterCount, query, queryOffset,
        partialSums);
  }

  /** Row subspaceIndex of a distance table: entry i = squared distance of centroid i from the query slice. */
  public static void calculatePartialSumsEuclideanF32(float[] codebook, int subspaceIndex, int subspaceSize,
                                                      int clusterCount, float[] query, int queryOffset,
                                                      float[] partialSums) {
    partialSums(PARTIAL_EUCLIDEAN, codebook, subspaceIndex, subspaceSize, clusterCount, query, queryOffset,
        partialSums);
  }

  /** As the float[] form, on float segments. */
  public static void calculatePartialSumsEuclideanF32(MemorySegment codebook, int subspaceIndex,
                                                      long subspaceSize, int clusterCount, MemorySegment query,
                                                      long queryOffset, MemorySegment partialSums) {
    partialSums(PARTIAL_EUCLIDEAN, codebook, subspaceIndex, subspaceSize, clusterCount, query, queryOffset,
        partialSums);
  }

  /** Row subspaceIndex of a self-magnitude table: entry i = centroid i's sum of squares. */
  public static void calculatePartialSumsSelfMagnitudeF32(float[] codebook, int subspaceIndex,
                                                          int subspaceSize, int clusterCount,
                                                          float[] partialSums) {
    checkPartialSums(subspaceIndex, subspaceSize, clusterCount, codebook.length, partialSums.length);
    selfMagnitude(MemorySegment.ofArray(codebook), subspaceIndex, subspaceSize, clusterCount,
        MemorySegment.ofArray(partialSums));
  }

  /** As the float[] form, on float segments. */
  public static void calculatePartialSumsSelfMagnitudeF32(MemorySegment codebook, int subspaceIndex,
                                                          long subspaceSize, int clusterCount,
                                                          MemorySegment partialSums) {
    Checks.alive(codebook);
    checkTableSegment(partialSums);
    checkPartialSums(subspaceIndex, subspaceSize, clusterCount, floatCount(codebook), floatCount(partialSums));
    selfMagnitude(codebook, subspaceIndex, subspaceSize, clusterCount, partialSums);
  }

  private static void partialSums(Downcall kernel, float[] codebook, int subspaceIndex, int subspaceSize,
                                  int clusterCount, float[] query, int queryOffset, float[] partialSums) {
    checkPartialSums(subspaceIndex, subspaceSize, clusterCount, codebook.length, partialSums.length);
    Checks.range(query, queryOffset, subspaceSize);
    partialSums(kernel, MemorySegment.ofArray(codebook), subspaceIndex, subspaceSize, clusterCount,
        MemorySegment.ofArray(query), queryOffset, MemorySegment.ofArray(partialSums));
  }

  private static void partialSums(Downcall kernel, MemorySegment codebook, int subspaceIndex,
                                  long subspaceSize, int clusterCount, MemorySegment query, long queryOffset,
                                  MemorySegment partialSums) {
    Checks.alive(codebook);
    checkTableSegment(partialSums);
    checkPartialSums(subspaceIndex, subspaceSize, clusterCount, floatCount(codebook), floatCount(partialSums));
    Checks.floats(query, queryOffset, subspaceSize);
    // The kernel's query offset is a C int: hand it the slice instead.
    partialSums(kernel, codebook, subspaceIndex, subspaceSize, clusterCount,
        query.asSlice(queryOffset * FLOAT_BYTES), 0, partialSums);
  }

  private static void checkTableSegment(MemorySegment table) {
    Checks.alive(table);
    Checks.writable(table, "partialSums");
  }

  private static void checkPartialSums(int subspaceIndex, long subspaceSize, int clusterCount,
                                       long codebookFloats, long tableFloats) {
    Checks.nonNegative("subspaceIndex", subspaceIndex);
    Checks.nonNegative("subspaceSize", subspaceSize);
    Checks.nonNegative("clusterCount", clusterCount);
    long rowEnd = ((long) subspaceIndex + 1) * clusterCount;
    Checks.indexable("partialSums", rowEnd);
    Checks.holds("codebook", Checks.product(subspaceSize, clusterCount), codebookFloats);
    Checks.holds("partialSums", rowEnd, tableFloats);
  }

  private static void partialSums(Downcall kernel, MemorySegment codebook, int subspaceIndex,
                                  long subspaceSize, int clusterCount, MemorySegment query, int queryOffset,
                                  MemorySegment partialSums) {
    try {
      if (onHeap(codebook, query, partialSums)) {
        kernel.heap().invokeExact(codebook, subspaceIndex, subspaceSize, clusterCount, query, queryOffset,
            partialSums);
      } else {
        kernel.offHeap().invokeExact(codebook, subspaceIndex, subspaceSize, clusterCount, query, queryOffset,
            partialSums);
      }
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  private static void selfMagnitude(MemorySegment codebook, int subspaceIndex, long subspaceSize,
                                    int clusterCount, MemorySegment partialSums) {
    try {
      if (onHeap(codebook, partialSums)) {
        PARTIAL_MAGNITUDE.heap().invokeExact(codebook, subspaceIndex, subspaceSize, clusterCount, partialSums);
      } else {
        PARTIAL_MAGNITUDE.offHeap().invokeExact(codebook, subspaceIndex, subspaceSize, clusterCount,
            partialSums);
      }
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  /** Sum over j &lt; subspaceCount of partialSums[j * clusterCount + codes[codesOffset + j]]. */
  public static float assembleAndSumF32(float[] partialSums, int clusterCount, byte[] codes, int codesOffset,
                                        int subspaceCount) {
    Checks.codeClusters(clusterCount);
    checkTable("partialSums", subspaceCount, clusterCount, partialSums.length);
    MemorySegment checked = checkedCodes("codes", codes, codesOffset, subspaceCount, clusterCount);
    return assemble(MemorySegment.ofArray(partialSums), clusterCount, checked, subspaceCount);
  }

  /** As the array form, on a float segment (table) and a byte segment (codes). */
  public static float assembleAndSumF32(MemorySegment partialSums, int clusterCount, MemorySegment codes,
                                        long codesOffset, long subspaceCount) {
    Checks.codeClusters(clusterCount);
    Checks.alive(partialSums);
    checkTable("partialSums", subspaceCount, clusterCount, floatCount(partialSums));
    MemorySegment checked = checkedCodes("codes", codes, codesOffset, subspaceCount, clusterCount);
    return assemble(partialSums, clusterCount, checked, subspaceCount);
  }

  private static float assemble(MemorySegment table, int clusterCount, MemorySegment codes, long count) {
    try {
      if (onHeap(table, codes)) {
        return (float) ASSEMBLE.heap().invokeExact(table, clusterCount, codes, 0, count);
      }
      return (float) ASSEMBLE.offHeap().invokeExact(table, clusterCount, codes, 0, count);
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  /**
   * Sum over j &lt; subspaceCount of pairPartialSums[j * T + pair index of (a_j, b_j)],
   * T = clusterCount * (clusterCount + 1) / 2: with a table of squared centroid
   * distances, the squared distance between the two decoded vectors.
   */
  public static float assembleAndSumPqF32(float[] pairPartialSums, int subspaceCount, byte[] codesA,
                                          int codesAOffset, byte[] codesB, int codesBOffset, int clusterCount) {
    Checks.codeClusters(clusterCount);
    checkTable("pairPartialSums", subspaceCount, pairBlock(clusterCount), pairPartialSums.length);
    MemorySegment a = checkedCodes("codesA", codesA, codesAOffset, subspaceCount, clusterCount);
    MemorySegment b = checkedCodes("codesB", codesB, codesBOffset, subspaceCount, clusterCount);
    return assemblePq(MemorySegment.ofArray(pairPartialSums), subspaceCount, a, b, clusterCount);
  }

  /** As the array form, on a float segment (pair table) and byte segments (codes). */
  public static float assembleAndSumPqF32(MemorySegment pairPartialSums, long subspaceCount, MemorySegment codesA,
                                          long codesAOffset, MemorySegment codesB, long codesBOffset,
                                          int clusterCount) {
    Checks.codeClusters(clusterCount);
    Checks.alive(pairPartialSums);
    checkTable("pairPartialSums", subspaceCount, pairBlock(clusterCount), floatCount(pairPartialSums));
    MemorySegment a = checkedCodes("codesA", codesA, codesAOffset, subspaceCount, clusterCount);
    MemorySegment b = checkedCodes("codesB", codesB, codesBOffset, subspaceCount, clusterCount);
    return assemblePq(pairPartialSums, subspaceCount, a, b, clusterCount);
  }

  private static long pairBlock(int clusterCount) {
    return (long) clusterCount * (clusterCount + 1) / 2;
  }

  private static float assemblePq(MemorySegment table, long count, MemorySegment a, MemorySegment b,
                                  int clusterCount) {
    try {
      if (onHeap(table, a, b)) {
        return (float) ASSEMBLE_PQ.heap().invokeExact(table, count, a, 0, b, 0, clusterCount);
      }
      return (float) ASSEMBLE_PQ.offHeap().invokeExact(table, count, a, 0, b, 0, clusterCount);
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  /**
   * D / sqrt(queryMagnitude * M), D and M the sums of the entries the code selects
   * from a dot table and a self-magnitude table; no guard (subspaceCount 0 gives NaN).
   */
  public static float pqDecodedCosineSimilarityF32(byte[] codes, int codesOffset, int subspaceCount,
                                                   int clusterCount, float[] dotPartialSums,
                                                   float[] magnitudePartialSums, float queryMagnitude) {
    Checks.codeClusters(clusterCount);
    checkTable("dotPartialSums", subspaceCount, clusterCount, dotPartialSums.length);
    checkTable("magnitudePartialSums", subspaceCount, clusterCount, magnitudePartialSums.length);
    MemorySegment checked = checkedCodes("codes", codes, codesOffset, subspaceCount, clusterCount);
    return pqCosine(checked, subspaceCount, clusterCount, MemorySegment.ofArray(dotPartialSums),
        MemorySegment.ofArray(magnitudePartialSums), queryMagnitude);
  }

  /** As the array form, on a byte segment (codes) and float segments (tables). */
  public static float pqDecodedCosineSimilarityF32(MemorySegment codes, long codesOffset, long subspaceCount,
                                                   int clusterCount, MemorySegment dotPartialSums,
                                                   MemorySegment magnitudePartialSums, float queryMagnitude) {
    Checks.codeClusters(clusterCount);
    Checks.alive(dotPartialSums);
    Checks.alive(magnitudePartialSums);
    checkTable("dotPartialSums", subspaceCount, clusterCount, floatCount(dotPartialSums));
    checkTable("magnitudePartialSums", subspaceCount, clusterCount, floatCount(magnitudePartialSums));
    MemorySegment checked = checkedCodes("codes", codes, codesOffset, subspaceCount, clusterCount);
    return pqCosine(checked, subspaceCount, clusterCount, dotPartialSums, magnitudePartialSums, queryMagnitude);
  }

  private static float pqCosine(MemorySegment codes, long count, int clusterCount, MemorySegment dots,
                                MemorySegment magnitudes, float queryMagnitude) {
    try {
      if (onHeap(codes, dots, magnitudes)) {
        return (float) PQ_COSINE.heap().invokeExact(codes, 0, count, clusterCount, dots, magnitudes,
            queryMagnitude);
      }
      return (float) PQ_COSINE.offHeap().invokeExact(codes, 0, count, clusterCount, dots, magnitudes,
          queryMagnitude);
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  /** subspaceCount rows (or blocks) of rowLength entries, indexable in 32 bits. */
  private static void checkTable(String name, long subspaceCount, long rowLength, long available) {
    Checks.nonNegative("subspaceCount", subspaceCount);
    // rowLength is at most 256 * 257 / 2, so the product cannot overflow below the limit.
    long needed = subspaceCount > Checks.INDEX_LIMIT ? Long.MAX_VALUE : subspaceCount * rowLength;
    Checks.indexable(name, needed);
    Checks.holds(name, needed, available);
  }

  /**
   * The codes the kernel reads, first code at element 0. Below 256 clusters they are
   * a private copy, checked after copying, so no other thread can change a byte
   * between the check and the kernel's read of it.
   */
  private static MemorySegment checkedCodes(String name, byte[] codes, int offset, int count, int clusterCount) {
    Checks.range(codes, offset, count);
    if (clusterCount >= MAX_CODE_CLUSTERS) return MemorySegment.ofArray(codes).asSlice(offset, count);
    return checked(name, Arrays.copyOfRange(codes, offset, offset + count), offset, clusterCount);
  }

  private static MemorySegment checkedCodes(String name, MemorySegment codes, long offset, long count,
                                            int clusterCount) {
    Checks.bytes(codes, offset, count);
    MemorySegment slice = codes.asSlice(offset, count);
    if (clusterCount >= MAX_CODE_CLUSTERS) return slice;
    return checked(name, slice.toArray(JAVA_BYTE), offset, clusterCount);
  }

  private static MemorySegment checked(String name, byte[] copy, long offset, int clusterCount) {
    int bad = Checks.firstTooLarge(copy, clusterCount);
    if (bad >= 0) {
      throw new IllegalArgumentException(name + ": byte " + Byte.toUnsignedInt(copy[bad]) + " at index "
          + (offset + bad) + " is not below cluster_count " + clusterCount);
    }
    return MemorySegment.ofArray(copy);
  }

  // ---- NVQ: 8-bit non-uniform scalar quantization -------------------------------------
  // Parameters, always in this order: growthRate, midpoint, minValue, maxValue.

  /** codes[codesOffset + i] = the NVQ code of values[valuesOffset + i], for i < length. */
  public static void nvqQuantize8bit(float[] values, int valuesOffset, int length, float growthRate,
                                     float midpoint, float minValue, float maxValue, byte[] codes,
                                     int codesOffset) {
    Checks.range(values, valuesOffset, length);
    Checks.range(codes, codesOffset, length);
    quantize(floatsAt(values, valuesOffset), length, growthRate, midpoint, minValue, maxValue,
        MemorySegment.ofArray(codes).asSlice(codesOffset));
  }

  /** As the array form, on a float segment (values) and a byte segment (codes). */
  public static void nvqQuantize8bit(MemorySegment values, long valuesOffset, long length, float growthRate,
                                     float midpoint, float minValue, float maxValue, MemorySegment codes,
                                     long codesOffset) {
    Checks.floats(values, valuesOffset, length);
    Checks.bytes(codes, codesOffset, length);
    Checks.writable(codes, "codes");
    quantize(values.asSlice(valuesOffset * FLOAT_BYTES), length, growthRate, midpoint, minValue, maxValue,
        codes.asSlice(codesOffset));
  }

  private static void quantize(MemorySegment values, long length, float growthRate, float midpoint,
                               float minValue, float maxValue, MemorySegment codes) {
    try {
      if (onHeap(values, codes)) {
        NVQ_QUANTIZE.heap().invokeExact(values, length, growthRate, midpoint, minValue, maxValue, codes);
      } else {
        NVQ_QUANTIZE.offHeap().invokeExact(values, length, growthRate, midpoint, minValue, maxValue, codes);
      }
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  /** Sum of (x - x')^2 over the values, x' on an NVQ grid of 2^bits - 1 steps; bits 1 to 31. */
  public static float nvqLoss(float[] values, int offset, int length, float growthRate, float midpoint,
                              float minValue, float maxValue, int bits) {
    Checks.range(values, offset, length);
    Checks.bits(bits);
    return loss(floatsAt(values, offset), length, growthRate, midpoint, minValue, maxValue, bits);
  }

  /** As {@link #nvqLoss(float[], int, int, float, float, float, float, int)}, on a float segment. */
  public static float nvqLoss(MemorySegment values, long offset, long length, float growthRate, float midpoint,
                              float minValue, float maxValue, int bits) {
    Checks.floats(values, offset, length);
    Checks.bits(bits);
    return loss(values.asSlice(offset * FLOAT_BYTES), length, growthRate, midpoint, minValue, maxValue, bits);
  }

  private static float loss(MemorySegment values, long length, float growthRate, float midpoint,
                            float minValue, float maxValue, int bits) {
    try {
      if (onHeap(values)) {
        return (float) NVQ_LOSS.heap().invokeExact(values, length, growthRate, midpoint, minValue, maxValue,
            bits);
      }
      return (float) NVQ_LOSS.offHeap().invokeExact(values, length, growthRate, midpoint, minValue, maxValue,
          bits);
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  /** The same sum for a uniform grid of 2^bits - 1 steps on [minValue, maxValue]; bits 1 to 31. */
  public static float nvqUniformLoss(float[] values, int offset, int length, float minValue, float maxValue,
                                     int bits) {
    Checks.range(values, offset, length);
    Checks.bits(bits);
    return uniformLoss(floatsAt(values, offset), length, minValue, maxValue, bits);
  }

  /** As {@link #nvqUniformLoss(float[], int, int, float, float, int)}, on a float segment. */
  public static float nvqUniformLoss(MemorySegment values, long offset, long length, float minValue,
                                     float maxValue, int bits) {
    Checks.floats(values, offset, length);
    Checks.bits(bits);
    return uniformLoss(values.asSlice(offset * FLOAT_BYTES), length, minValue, maxValue, bits);
  }

  private static float uniformLoss(MemorySegment values, long length, float minValue, float maxValue,
                                   int bits) {
    try {
      if (onHeap(values)) {
        return (float) NVQ_UNIFORM_LOSS.heap().invokeExact(values, length, minValue, maxValue, bits);
      }
      return (float) NVQ_UNIFORM_LOSS.offHeap().invokeExact(values, length, minValue, maxValue, bits);
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  /**
   * Rearranges query[offset .. offset + length) into the scoring layout of the active
   * kernel set, once; valid only in this process (the layout depends on the set).
   */
  public static void nvqShuffleQueryInPlace8bit(float[] query, int offset, int length) {
    Checks.range(query, offset, length);
    shuffle(floatsAt(query, offset), length);
  }

  /** As {@link #nvqShuffleQueryInPlace8bit(float[], int, int)}, on a float segment. */
  public static void nvqShuffleQueryInPlace8bit(MemorySegment query, long offset, long length) {
    shuffle(writableFloats(query, offset, length), length);
  }

  private static void shuffle(MemorySegment query, long length) {
    try {
      if (onHeap(query)) {
        NVQ_SHUFFLE.heap().invokeExact(query, length);
      } else {
        NVQ_SHUFFLE.offHeap().invokeExact(query, length);
      }
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  /** Sum of (q - x')^2 of a shuffled query against codes in element order; no square root. */
  public static float nvqSquareL2Distance8bit(float[] query, int queryOffset, byte[] codes, int codesOffset,
                                              int length, float growthRate, float midpoint, float minValue,
                                              float maxValue) {
    Checks.range(query, queryOffset, length);
    Checks.range(codes, codesOffset, length);
    return nvqScore(NVQ_L2, floatsAt(query, queryOffset), MemorySegment.ofArray(codes).asSlice(codesOffset),
        length, growthRate, midpoint, minValue, maxValue);
  }

  /** As the array form, on a float segment (query) and a byte segment (codes). */
  public static float nvqSquareL2Distance8bit(MemorySegment query, long queryOffset, MemorySegment codes,
                                              long codesOffset, long length, float growthRate, float midpoint,
                                              float minValue, float maxValue) {
    Checks.floats(query, queryOffset, length);
    Checks.bytes(codes, codesOffset, length);
    return nvqScore(NVQ_L2, query.asSlice(queryOffset * FLOAT_BYTES), codes.asSlice(codesOffset), length,
        growthRate, midpoint, minValue, maxValue);
  }

  /** Sum of q * x' of a shuffled query against codes in element order. */
  public static float nvqDotProduct8bit(float[] query, int queryOffset, byte[] codes, int codesOffset,
                                        int length, float growthRate, float midpoint, float minValue,
                                        float maxValue) {
    Checks.range(query, queryOffset, length);
    Checks.range(codes, codesOffset, length);
    return nvqScore(NVQ_DOT, floatsAt(query, queryOffset), MemorySegment.ofArray(codes).asSlice(codesOffset),
        length, growthRate, midpoint, minValue, maxValue);
  }

  /** As the array form, on a float segment (query) and a byte segment (codes). */
  public static float nvqDotProduct8bit(MemorySegment query, long queryOffset, MemorySegment codes,
                                        long codesOffset, long length, float growthRate, float midpoint,
                                        float minValue, float maxValue) {
    Checks.floats(query, queryOffset, length);
    Checks.bytes(codes, codesOffset, length);
    return nvqScore(NVQ_DOT, query.asSlice(queryOffset * FLOAT_BYTES), codes.asSlice(codesOffset), length,
        growthRate, midpoint, minValue, maxValue);
  }

  private static float nvqScore(Downcall kernel, MemorySegment query, MemorySegment codes, long length,
                                float growthRate, float midpoint, float minValue, float maxValue) {
    try {
      if (onHeap(query, codes)) {
        return (float) kernel.heap().invokeExact(query, codes, length, growthRate, midpoint, minValue,
            maxValue);
      }
      return (float) kernel.offHeap().invokeExact(query, codes, length, growthRate, midpoint, minValue,
          maxValue);
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  /**
   * With y = decoded code + centroid: dot = sum y * q and norm = sum y * y, as one
   * long (norm's bits high, dot's low); see {@link #packedDot} and {@link #packedNorm}.
   * query and centroid are both shuffled.
   */
  public static long nvqCosine8bitPacked(float[] query, int queryOffset, byte[] codes, int codesOffset,
                                         int length, float growthRate, float midpoint, float minValue,
                                         float maxValue, float[] centroid, int centroidOffset) {
    Checks.range(query, queryOffset, length);
    Checks.range(codes, codesOffset, length);
    Checks.range(centroid, centroidOffset, length);
    return nvqCosine(floatsAt(query, queryOffset), MemorySegment.ofArray(codes).asSlice(codesOffset), length,
        growthRate, midpoint, minValue, maxValue, floatsAt(centroid, centroidOffset));
  }

  /** As the array form, on float segments (query, centroid) and a byte segment (codes). */
  public static long nvqCosine8bitPacked(MemorySegment query, long queryOffset, MemorySegment codes,
                                         long codesOffset, long length, float growthRate, float midpoint,
                                         float minValue, float maxValue, MemorySegment centroid,
                                         long centroidOffset) {
    Checks.floats(query, queryOffset, length);
    Checks.bytes(codes, codesOffset, length);
    Checks.floats(centroid, centroidOffset, length);
    return nvqCosine(query.asSlice(queryOffset * FLOAT_BYTES), codes.asSlice(codesOffset), length, growthRate,
        midpoint, minValue, maxValue, centroid.asSlice(centroidOffset * FLOAT_BYTES));
  }

  /** The dot half (low 32 bits) of {@link #nvqCosine8bitPacked}'s result. */
  public static float packedDot(long packed) {
    return Float.intBitsToFloat((int) packed);
  }

  /** The norm half (high 32 bits) of {@link #nvqCosine8bitPacked}'s result. */
  public static float packedNorm(long packed) {
    return Float.intBitsToFloat((int) (packed >>> 32));
  }

  private static long nvqCosine(MemorySegment query, MemorySegment codes, long length, float growthRate,
                                float midpoint, float minValue, float maxValue, MemorySegment centroid) {
    try {
      if (onHeap(query, codes, centroid)) {
        return (long) NVQ_COSINE.heap().invokeExact(query, codes, length, growthRate, midpoint, minValue,
            maxValue, centroid);
      }
      return (long) NVQ_COSINE.offHeap().invokeExact(query, codes, length, growthRate, midpoint, minValue,
          maxValue, centroid);
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  // ---- Shared pieces ------------------------------------------------------------------

  // Heap memory needs the downcall that may touch the Java heap; native memory
  // takes the cheaper one that need not keep the collector off the arrays.
  private static boolean onHeap(MemorySegment a) {
    return !a.isNative();
  }

  private static boolean onHeap(MemorySegment a, MemorySegment b) {
    return !a.isNative() || !b.isNative();
  }

  private static boolean onHeap(MemorySegment a, MemorySegment b, MemorySegment c) {
    return !a.isNative() || !b.isNative() || !c.isNative();
  }

  private static MemorySegment floatsAt(float[] array, int offset) {
    return MemorySegment.ofArray(array).asSlice(offset * FLOAT_BYTES);
  }

  private static MemorySegment writableFloats(MemorySegment segment, long offset, long length) {
    Checks.floats(segment, offset, length);
    Checks.writable(segment, "dst");
    return segment.asSlice(offset * FLOAT_BYTES, length * FLOAT_BYTES);
  }

  static long floatCount(MemorySegment segment) {
    return segment.byteSize() / FLOAT_BYTES;
  }

  static String cString(MemorySegment pointer) {
    return pointer.equals(MemorySegment.NULL) ? null : pointer.reinterpret(64).getString(0);
  }

  static RuntimeException rethrow(Throwable t) {
    if (t instanceof RuntimeException e) throw e;
    if (t instanceof Error e) throw e;
    throw new AssertionError("downcall failed", t);
  }
}

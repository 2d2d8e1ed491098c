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
import java.util.Objects;
import org.norvane.NativeLibrary.Downcall;

/**
 * The calls of {@code libnorvane_search.so.0}: one query against many rows, many
 * queries against many rows, the k best rows per query, and PQ and NVQ codes by
 * the row. Every score is, bit for bit, the single call's of {@link Norvane} for
 * the same pair on the same kernel set.
 *
 * <p>Row i of {@code rows} starts at element {@code rowsOffset + i * rowStride};
 * strides and lengths count elements (bytes for codes). The checks and
 * exceptions are those of {@link Norvane}; in addition an output that overlaps
 * an input throws IllegalArgumentException. Code bytes are copied and checked as
 * in {@link Norvane} (the copy packed at a stride of subspaceCount).
 *
 * <p>On native segments these calls are ordinary downcalls, so a long call holds
 * up no garbage collection; with a heap array among the arguments the call is
 * critical (the array is read in place, and collections wait for the call).
 */
public final class Search {
  private Search() {}

  /** What {@link #knnF32} ranks by. */
  public enum Metric {
    /** euclidean_f32, smaller is better. */
    L2(0),
    /** dot_product_f32, larger is better. */
    DOT(1),
    /** cosine_f32, larger is better. */
    COSINE(2);

    final int code;

    Metric(int code) {
      this.code = code;
    }
  }

  static final NativeLibrary SEARCH = load();

  // The search library needs libnorvane in the process first.
  private static NativeLibrary load() {
    Objects.requireNonNull(Norvane.CORE);
    return NativeLibrary.load("libnorvane_search.so.0");
  }

  private static final MemoryLayout A = ADDRESS, F = JAVA_FLOAT, I = JAVA_INT, L = JAVA_LONG;
  private static final FunctionDescriptor ROWS = FunctionDescriptor.ofVoid(A, A, L, L, L, A);
  private static final FunctionDescriptor CROSS = FunctionDescriptor.ofVoid(A, L, L, A, L, L, L, A, L);
  private static final FunctionDescriptor NVQ_ROWS = FunctionDescriptor.ofVoid(A, A, L, L, A, L, A);

  private static final Downcall DOT_ROWS = SEARCH.longDowncall("norvane_dot_product_f32_rows", ROWS);
  private static final Downcall EUCLIDEAN_ROWS = SEARCH.longDowncall("norvane_euclidean_f32_rows", ROWS);
  private static final Downcall COSINE_ROWS = SEARCH.longDowncall("norvane_cosine_f32_rows", ROWS);
  private static final Downcall DOT_CROSS = SEARCH.longDowncall("norvane_dot_product_f32_cross", CROSS);
  private static final Downcall EUCLIDEAN_CROSS = SEARCH.longDowncall("norvane_euclidean_f32_cross", CROSS);
  private static final Downcall COSINE_CROSS = SEARCH.longDowncall("norvane_cosine_f32_cross", CROSS);
  private static final Downcall KNN = SEARCH.longDowncall("norvane_knn_f32",
      FunctionDescriptor.ofVoid(I, A, L, L, A, L, L, L, L, A, A));
  private static final Downcall ASSEMBLE_ROWS = SEARCH.longDowncall("norvane_assemble_and_sum_f32_rows",
      FunctionDescriptor.ofVoid(A, I, A, L, I, L, A));
  private static final Downcall PQ_COSINE_ROWS = SEARCH.longDowncall(
      "norvane_pq_decoded_cosine_similarity_f32_rows", FunctionDescriptor.ofVoid(A, L, I, I, A, A, F, L, A));
  private static final Downcall NVQ_L2_ROWS = SEARCH.longDowncall("norvane_nvq_square_l2_distance_8bit_rows", NVQ_ROWS);
  private static final Downcall NVQ_DOT_ROWS = SEARCH.longDowncall("norvane_nvq_dot_product_8bit_rows", NVQ_ROWS);
  private static final MethodHandle VERSION = SEARCH.plain("norvane_version", FunctionDescriptor.of(A));
  private static final MethodHandle ACTIVE_ISA = SEARCH.plain("norvane_search_active_isa", FunctionDescriptor.of(A));

  /** The library's version, "MAJOR.MINOR.PATCH". */
  public static String version() {
    try {
      return Norvane.cString((MemorySegment) VERSION.invokeExact());
    } catch (Throwable t) {
      throw Norvane.rethrow(t);
    }
  }

  /** The kernel set the search library bound to: "sse42", "avx2" or "avx3". */
  public static String activeIsa() {
    try {
      return Norvane.cString((MemorySegment) ACTIVE_ISA.invokeExact());
    } catch (Throwable t) {
      throw Norvane.rethrow(t);
    }
  }

  // ---- One query against many rows ----------------------------------------------------

  /** out[outOffset + i] = dot_product_f32(query, row i) for i &lt; count. */
  public static void dotProductF32Rows(float[] query, int queryOffset, float[] rows, int rowsOffset, int rowStride,
                                       int length, int count, float[] out, int outOffset) {
    rows(DOT_ROWS, MemorySegment.ofArray(query), queryOffset, MemorySegment.ofArray(rows), rowsOffset, rowStride,
        length, count, MemorySegment.ofArray(out), outOffset);
  }

  /** As the array form, on float segments. */
  public static void dotProductF32Rows(MemorySegment query, long queryOffset, MemorySegment rows, long rowsOffset,
                                       long rowStride, long length, long count, MemorySegment out, long outOffset) {
    rows(DOT_ROWS, query, queryOffset, rows, rowsOffset, rowStride, length, count, out, outOffset);
  }

  /** out[outOffset + i] = euclidean_f32(query, row i), the squared distance. */
  public static void euclideanF32Rows(float[] query, int queryOffset, float[] rows, int rowsOffset, int rowStride,
                                      int length, int count, float[] out, int outOffset) {
    rows(EUCLIDEAN_ROWS, MemorySegment.ofArray(query), queryOffset, MemorySegment.ofArray(rows), rowsOffset,
        rowStride, length, count, MemorySegment.ofArray(out), outOffset);
  }

  /** As the array form, on float segments. */
  public static void euclideanF32Rows(MemorySegment query, long queryOffset, MemorySegment rows, long rowsOffset,
                                      long rowStride, long length, long count, MemorySegment out, long outOffset) {
    rows(EUCLIDEAN_ROWS, query, queryOffset, rows, rowsOffset, rowStride, length, count, out, outOffset);
  }

  /** out[outOffset + i] = cosine_f32(query, row i). */
  public static void cosineF32Rows(float[] query, int queryOffset, float[] rows, int rowsOffset, int rowStride,
                                   int length, int count, float[] out, int outOffset) {
    rows(COSINE_ROWS, MemorySegment.ofArray(query), queryOffset, MemorySegment.ofArray(rows), rowsOffset, rowStride,
        length, count, MemorySegment.ofArray(out), outOffset);
  }

  /** As the array form, on float segments. */
  public static void cosineF32Rows(MemorySegment query, long queryOffset, MemorySegment rows, long rowsOffset,
                                   long rowStride, long length, long count, MemorySegment out, long outOffset) {
    rows(COSINE_ROWS, query, queryOffset, rows, rowsOffset, rowStride, length, count, out, outOffset);
  }

  private static void rows(Downcall kernel, MemorySegment query, long queryOffset, MemorySegment rows,
                           long rowsOffset, long rowStride, long length, long count, MemorySegment out,
                           long outOffset) {
    Checks.nonNegative("count", count);
    Checks.nonNegative("rowStride", rowStride);
    MemorySegment q = floats(query, queryOffset, length);
    MemorySegment r = floats(rows, rowsOffset, stridedExtent(count, rowStride, length));
    MemorySegment o = output(out, outOffset, count, q, r);
    call(q, r, o, () -> { kernel.offHeap().invokeExact(q, r, rowStride, length, count, o); },
        () -> { kernel.heap().invokeExact(q, r, rowStride, length, count, o); });
  }

  // ---- Many queries against many rows ---------------------------------------------------

  /** out[outOffset + q * outStride + r] = dot_product_f32(query q, row r). */
  public static void dotProductF32Cross(float[] queries, int queriesOffset, int queryStride, int queryCount,
                                        float[] rows, int rowsOffset, int rowStride, int rowCount, int length,
                                        float[] out, int outOffset, int outStride) {
    cross(DOT_CROSS, MemorySegment.ofArray(queries), queriesOffset, queryStride, queryCount,
        MemorySegment.ofArray(rows), rowsOffset, rowStride, rowCount, length, MemorySegment.ofArray(out), outOffset,
        outStride);
  }

  /** As the array form, on float segments. */
  public static void dotProductF32Cross(MemorySegment queries, long queriesOffset, long queryStride, long queryCount,
                                        MemorySegment rows, long rowsOffset, long rowStride, long rowCount,
                                        long length, MemorySegment out, long outOffset, long outStride) {
    cross(DOT_CROSS, queries, queriesOffset, queryStride, queryCount, rows, rowsOffset, rowStride, rowCount, length,
        out, outOffset, outStride);
  }

  /** out[outOffset + q * outStride + r] = euclidean_f32(query q, row r). */
  public static void euclideanF32Cross(float[] queries, int queriesOffset, int queryStride, int queryCount,
                                       float[] rows, int rowsOffset, int rowStride, int rowCount, int length,
                                       float[] out, int outOffset, int outStride) {
    cross(EUCLIDEAN_CROSS, MemorySegment.ofArray(queries), queriesOffset, queryStride, queryCount,
        MemorySegment.ofArray(rows), rowsOffset, rowStride, rowCount, length, MemorySegment.ofArray(out), outOffset,
        outStride);
  }

  /** As the array form, on float segments. */
  public static void euclideanF32Cross(MemorySegment queries, long queriesOffset, long queryStride, long queryCount,
                                       MemorySegment rows, long rowsOffset, long rowStride, long rowCount,
                                       long length, MemorySegment out, long outOffset, long outStride) {
    cross(EUCLIDEAN_CROSS, queries, queriesOffset, queryStride, queryCount, rows, rowsOffset, rowStride, rowCount,
        length, out, outOffset, outStride);
  }

  /** out[outOffset + q * outStride + r] = cosine_f32(query q, row r). */
  public static void cosineF32Cross(float[] queries, int queriesOffset, int queryStride, int queryCount,
                                    float[] rows, int rowsOffset, int rowStride, int rowCount, int length,
                                    float[] out, int outOffset, int outStride) {
    cross(COSINE_CROSS, MemorySegment.ofArray(queries), queriesOffset, queryStride, queryCount,
        MemorySegment.ofArray(rows), rowsOffset, rowStride, rowCount, length, MemorySegment.ofArray(out), outOffset,
        outStride);
  }

  /** As the array form, on float segments. */
  public static void cosineF32Cross(MemorySegment queries, long queriesOffset, long queryStride, long queryCount,
                                    MemorySegment rows, long rowsOffset, long rowStride, long rowCount, long length,
                                    MemorySegment out, long outOffset, long outStride) {
    cross(COSINE_CROSS, queries, queriesOffset, queryStride, queryCount, rows, rowsOffset, rowStride, rowCount,
        length, out, outOffset, outStride);
  }

  private static void cross(Downcall kernel, MemorySegment queries, long queriesOffset, long queryStride,
                            long queryCount, MemorySegment rows, long rowsOffset, long rowStride, long rowCount,
                            long length, MemorySegment out, long outOffset, long outStride) {
    checkCounts(queryStride, queryCount, rowStride, rowCount);
    Checks.nonNegative("outStride", outStride);
    if (queryCount > 1 && outStride < rowCount) {
      throw new IllegalArgumentException("outStride " + outStride + " is below rowCount " + rowCount);
    }
    MemorySegment q = floats(queries, queriesOffset, stridedExtent(queryCount, queryStride, length));
    MemorySegment r = floats(rows, rowsOffset, stridedExtent(rowCount, rowStride, length));
    long outExtent = rowCount == 0 ? 0 : stridedExtent(queryCount, outStride, rowCount);
    MemorySegment o = output(out, outOffset, outExtent, q, r);
    call(q, r, o,
        () -> { kernel.offHeap().invokeExact(q, queryStride, queryCount, r, rowStride, rowCount, length, o,
            outStride); },
        () -> { kernel.heap().invokeExact(q, queryStride, queryCount, r, rowStride, rowCount, length, o,
            outStride); });
  }

  // ---- The k best rows per query ------------------------------------------------------------

  /**
   * For each query q, the k best rows by {@code metric}, best first, into
   * outIds/outScores[q * k ..] (row index and score). Equal scores go to the
   * lower row; NaN ranks last; places beyond rowCount get id -1 and the worst
   * infinity.
   */
  public static void knnF32(Metric metric, float[] queries, int queriesOffset, int queryStride, int queryCount,
                            float[] rows, int rowsOffset, int rowStride, int rowCount, int length, int k,
                            long[] outIds, int idsOffset, float[] outScores, int scoresOffset) {
    knn(metric, MemorySegment.ofArray(queries), queriesOffset, queryStride, queryCount, MemorySegment.ofArray(rows),
        rowsOffset, rowStride, rowCount, length, k, MemorySegment.ofArray(outIds), idsOffset,
        MemorySegment.ofArray(outScores), scoresOffset);
  }

  /** As the array form, on segments: float queries, rows and scores, 64-bit ids. */
  public static void knnF32(Metric metric, MemorySegment queries, long queriesOffset, long queryStride,
                            long queryCount, MemorySegment rows, long rowsOffset, long rowStride, long rowCount,
                            long length, long k, MemorySegment outIds, long idsOffset, MemorySegment outScores,
                            long scoresOffset) {
    knn(metric, queries, queriesOffset, queryStride, queryCount, rows, rowsOffset, rowStride, rowCount, length, k,
        outIds, idsOffset, outScores, scoresOffset);
  }

  private static void knn(Metric metric, MemorySegment queries, long queriesOffset, long queryStride,
                          long queryCount, MemorySegment rows, long rowsOffset, long rowStride, long rowCount,
                          long length, long k, MemorySegment outIds, long idsOffset, MemorySegment outScores,
                          long scoresOffset) {
    Objects.requireNonNull(metric, "metric");
    checkCounts(queryStride, queryCount, rowStride, rowCount);
    Checks.nonNegative("k", k);
    MemorySegment q = floats(queries, queriesOffset, stridedExtent(queryCount, queryStride, length));
    MemorySegment r = floats(rows, rowsOffset, stridedExtent(rowCount, rowStride, length));
    long results = Checks.product(queryCount, k);
    Checks.alive(outIds);
    Checks.writable(outIds, "outIds");
    Objects.checkFromIndexSize(idsOffset, results, outIds.byteSize() / Long.BYTES);
    MemorySegment ids = outIds.asSlice(idsOffset * Long.BYTES, results * Long.BYTES);
    disjoint(ids, q, r);
    MemorySegment scores = output(outScores, scoresOffset, results, q, r);
    disjoint(scores, ids, ids);
    int m = metric.code;
    boolean heap = !q.isNative() || !r.isNative() || !ids.isNative() || !scores.isNative();
    try {
      if (heap) {
        KNN.heap().invokeExact(m, q, queryStride, queryCount, r, rowStride, rowCount, length, k, ids, scores);
      } else {
        KNN.offHeap().invokeExact(m, q, queryStride, queryCount, r, rowStride, rowCount, length, k, ids, scores);
      }
    } catch (Throwable t) {
      throw Norvane.rethrow(t);
    }
  }

  // ---- Codes by the row -------------------------------------------------------------------

  /** out[outOffset + i] = assemble_and_sum_f32(table, clusterCount, code i) for i &lt; count. */
  public static void assembleAndSumF32Rows(float[] table, int clusterCount, byte[] codes, int codesOffset,
                                           int codeStride, int subspaceCount, int count, float[] out, int outOffset) {
    assembleRows(MemorySegment.ofArray(table), clusterCount, MemorySegment.ofArray(codes), codesOffset, codeStride,
        subspaceCount, count, MemorySegment.ofArray(out), outOffset);
  }

  /** As the array form, on a float segment (table, out) and a byte segment (codes). */
  public static void assembleAndSumF32Rows(MemorySegment table, int clusterCount, MemorySegment codes,
                                           long codesOffset, long codeStride, int subspaceCount, long count,
                                           MemorySegment out, long outOffset) {
    assembleRows(table, clusterCount, codes, codesOffset, codeStride, subspaceCount, count, out, outOffset);
  }

  private static void assembleRows(MemorySegment table, int clusterCount, MemorySegment codes, long codesOffset,
                                   long codeStride, int subspaceCount, long count, MemorySegment out,
                                   long outOffset) {
    Checks.codeClusters(clusterCount);
    MemorySegment t = table(table, subspaceCount, clusterCount, "table");
    CheckedCodes c = checkedCodes(codes, codesOffset, codeStride, subspaceCount, count, clusterCount);
    MemorySegment o = output(out, outOffset, count, t, c.bytes);
    long stride = c.stride;
    call(t, c.bytes, o,
        () -> { ASSEMBLE_ROWS.offHeap().invokeExact(t, clusterCount, c.bytes, stride, subspaceCount, count, o); },
        () -> { ASSEMBLE_ROWS.heap().invokeExact(t, clusterCount, c.bytes, stride, subspaceCount, count, o); });
  }

  /** out[outOffset + i] = pq_decoded_cosine_similarity_f32(code i, ...) for i &lt; count. */
  public static void pqDecodedCosineSimilarityF32Rows(byte[] codes, int codesOffset, int codeStride,
                                                      int subspaceCount, int clusterCount, float[] dotTable,
                                                      float[] magnitudeTable, float queryMagnitude, int count,
                                                      float[] out, int outOffset) {
    pqCosineRows(MemorySegment.ofArray(codes), codesOffset, codeStride, subspaceCount, clusterCount,
        MemorySegment.ofArray(dotTable), MemorySegment.ofArray(magnitudeTable), queryMagnitude, count,
        MemorySegment.ofArray(out), outOffset);
  }

  /** As the array form, on a byte segment (codes) and float segments (tables, out). */
  public static void pqDecodedCosineSimilarityF32Rows(MemorySegment codes, long codesOffset, long codeStride,
                                                      int subspaceCount, int clusterCount, MemorySegment dotTable,
                                                      MemorySegment magnitudeTable, float queryMagnitude,
                                                      long count, MemorySegment out, long outOffset) {
    pqCosineRows(codes, codesOffset, codeStride, subspaceCount, clusterCount, dotTable, magnitudeTable,
        queryMagnitude, count, out, outOffset);
  }

  private static void pqCosineRows(MemorySegment codes, long codesOffset, long codeStride, int subspaceCount,
                                   int clusterCount, MemorySegment dotTable, MemorySegment magnitudeTable,
                                   float queryMagnitude, long count, MemorySegment out, long outOffset) {
    Checks.codeClusters(clusterCount);
    MemorySegment d = table(dotTable, subspaceCount, clusterCount, "dotTable");
    MemorySegment m = table(magnitudeTable, subspaceCount, clusterCount, "magnitudeTable");
    CheckedCodes c = checkedCodes(codes, codesOffset, codeStride, subspaceCount, count, clusterCount);
    MemorySegment o = output(out, outOffset, count, d, m);
    disjoint(o, c.bytes, c.bytes);
    long stride = c.stride;
    boolean heap = !d.isNative() || !m.isNative() || !c.bytes.isNative() || !o.isNative();
    try {
      if (heap) {
        PQ_COSINE_ROWS.heap().invokeExact(c.bytes, stride, subspaceCount, clusterCount, d, m, queryMagnitude, count, o);
      } else {
        PQ_COSINE_ROWS.offHeap().invokeExact(c.bytes, stride, subspaceCount, clusterCount, d, m, queryMagnitude, count,
            o);
      }
    } catch (Throwable t) {
      throw Norvane.rethrow(t);
    }
  }

  /**
   * out[outOffset + i] = nvq_square_l2_distance_8bit(shuffledQuery, code i, length,
   * params[paramsOffset + 4i ..]) for i &lt; count; params per row: growth rate,
   * midpoint, min, max.
   */
  public static void nvqSquareL2Distance8bitRows(float[] shuffledQuery, int queryOffset, byte[] codes,
                                                 int codesOffset, int codeStride, int length, float[] params,
                                                 int paramsOffset, int count, float[] out, int outOffset) {
    nvqRows(NVQ_L2_ROWS, MemorySegment.ofArray(shuffledQuery), queryOffset, MemorySegment.ofArray(codes), codesOffset,
        codeStride, length, MemorySegment.ofArray(params), paramsOffset, count, MemorySegment.ofArray(out), outOffset);
  }

  /** As the array form, on float segments (query, params, out) and a byte segment (codes). */
  public static void nvqSquareL2Distance8bitRows(MemorySegment shuffledQuery, long queryOffset, MemorySegment codes,
                                                 long codesOffset, long codeStride, long length, MemorySegment params,
                                                 long paramsOffset, long count, MemorySegment out, long outOffset) {
    nvqRows(NVQ_L2_ROWS, shuffledQuery, queryOffset, codes, codesOffset, codeStride, length, params, paramsOffset,
        count, out, outOffset);
  }

  /** As the nvqSquareL2Distance8bitRows array form, with nvq_dot_product_8bit. */
  public static void nvqDotProduct8bitRows(float[] shuffledQuery, int queryOffset, byte[] codes, int codesOffset,
                                           int codeStride, int length, float[] params, int paramsOffset, int count,
                                           float[] out, int outOffset) {
    nvqRows(NVQ_DOT_ROWS, MemorySegment.ofArray(shuffledQuery), queryOffset, MemorySegment.ofArray(codes),
        codesOffset, codeStride, length, MemorySegment.ofArray(params), paramsOffset, count,
        MemorySegment.ofArray(out), outOffset);
  }

  /** As the array form, on float segments (query, params, out) and a byte segment (codes). */
  public static void nvqDotProduct8bitRows(MemorySegment shuffledQuery, long queryOffset, MemorySegment codes,
                                           long codesOffset, long codeStride, long length, MemorySegment params,
                                           long paramsOffset, long count, MemorySegment out, long outOffset) {
    nvqRows(NVQ_DOT_ROWS, shuffledQuery, queryOffset, codes, codesOffset, codeStride, length, params, paramsOffset,
        count, out, outOffset);
  }

  private static final int NVQ_PARAMS = 4;

  private static void nvqRows(Downcall kernel, MemorySegment query, long queryOffset, MemorySegment codes,
                              long codesOffset, long codeStride, long length, MemorySegment params,
                              long paramsOffset, long count, MemorySegment out, long outOffset) {
    Checks.nonNegative("count", count);
    Checks.nonNegative("codeStride", codeStride);
    MemorySegment q = floats(query, queryOffset, length);
    Checks.bytes(codes, codesOffset, stridedExtent(count, codeStride, length));
    MemorySegment c = codes.asSlice(codesOffset);
    MemorySegment p = floats(params, paramsOffset, Checks.product(count, NVQ_PARAMS));
    MemorySegment o = output(out, outOffset, count, q, p);
    disjoint(o, c, c);
    boolean heap = !q.isNative() || !c.isNative() || !p.isNative() || !o.isNative();
    try {
      if (heap) kernel.heap().invokeExact(q, c, codeStride, length, p, count, o);
      else kernel.offHeap().invokeExact(q, c, codeStride, length, p, count, o);
    } catch (Throwable t) {
      throw Norvane.rethrow(t);
    }
  }

  // ---- Shared pieces --------------------------------------------------------------------------

  // A negative length is out of range, as in the single calls.
  private static long stridedExtent(long count, long stride, long length) {
    if (length < 0) throw new IndexOutOfBoundsException("length is negative: " + length);
    return Checks.stridedExtent(count, stride, length);
  }

  private static void checkCounts(long queryStride, long queryCount, long rowStride, long rowCount) {
    Checks.nonNegative("queryStride", queryStride);
    Checks.nonNegative("queryCount", queryCount);
    Checks.nonNegative("rowStride", rowStride);
    Checks.nonNegative("rowCount", rowCount);
  }

  /** The float range [offset, offset + length) as its own slice. */
  private static MemorySegment floats(MemorySegment segment, long offset, long length) {
    Checks.floats(segment, offset, length);
    return segment.asSlice(offset * FLOAT_BYTES, length * FLOAT_BYTES);
  }

  /** A writable float output of length elements that shares no byte with the inputs. */
  private static MemorySegment output(MemorySegment out, long offset, long length, MemorySegment in1,
                                      MemorySegment in2) {
    Checks.writable(out, "out");
    MemorySegment o = floats(out, offset, length);
    disjoint(o, in1, in2);
    return o;
  }

  private static void disjoint(MemorySegment out, MemorySegment in1, MemorySegment in2) {
    if (out.byteSize() == 0) return;
    if (out.asOverlappingSlice(in1).isPresent() || out.asOverlappingSlice(in2).isPresent()) {
      throw new IllegalArgumentException("the output overlaps an input");
    }
  }

  private static MemorySegment table(MemorySegment table, long subspaceCount, int clusterCount, String name) {
    Checks.nonNegative("subspaceCount", subspaceCount);
    long needed = Checks.product(subspaceCount, clusterCount);
    Checks.indexable(name, needed);
    Checks.alive(table);
    Checks.holds(name, needed, table.byteSize() / FLOAT_BYTES);
    return table;
  }

  private record CheckedCodes(MemorySegment bytes, long stride) {}

  /**
   * The codes the kernel reads. Below 256 clusters, a private copy packed at a
   * stride of subspaceCount, checked after copying, so no other thread can change
   * a byte between its check and its use.
   */
  private static CheckedCodes checkedCodes(MemorySegment codes, long offset, long stride, int subspaceCount,
                                           long count, int clusterCount) {
    Checks.nonNegative("count", count);
    Checks.nonNegative("codeStride", stride);
    if (count > 1 && stride < subspaceCount) {
      throw new IllegalArgumentException("codeStride " + stride + " is below subspaceCount " + subspaceCount);
    }
    Checks.bytes(codes, offset, stridedExtent(count, stride, subspaceCount));
    if (clusterCount >= MAX_CODE_CLUSTERS) return new CheckedCodes(codes.asSlice(offset), stride);
    long packed = count * subspaceCount;  // within the range just checked (stride >= subspaceCount)
    if (packed > Integer.MAX_VALUE - 8) throw new IllegalArgumentException("codes: too many to copy: " + packed);
    byte[] copy = new byte[(int) packed];
    for (long i = 0; i < count; i++) {
      MemorySegment.copy(codes, JAVA_BYTE, offset + i * stride, copy, (int) (i * subspaceCount), subspaceCount);
    }
    int bad = Checks.firstTooLarge(copy, clusterCount);
    if (bad >= 0) {
      throw new IllegalArgumentException("codes: byte " + Byte.toUnsignedInt(copy[bad]) + " at [" + bad / subspaceCount
          + ", " + bad % subspaceCount + "] is not below cluster_count " + clusterCount);
    }
    return new CheckedCodes(MemorySegment.ofArray(copy), subspaceCount);
  }

  private interface Call {
    void run() throws Throwable;
  }

  private static void call(MemorySegment a, MemorySegment b, MemorySegment out, Call offHeap,
                           Call heap) {
    try {
      if (!a.isNative() || !b.isNative() || !out.isNative()) heap.run();
      else offHeap.run();
    } catch (Throwable t) {
      throw Norvane.rethrow(t);
    }
  }
}

// SPDX-License-Identifier: Apache-2.0
package org.norvane.tests;

import static org.norvane.tests.TestRunner.bits;
import static org.norvane.tests.TestRunner.equal;

import java.lang.foreign.Arena;
import java.lang.foreign.MemorySegment;
import java.lang.foreign.ValueLayout;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import org.norvane.FlatIndex;
import org.norvane.Norvane;
import org.norvane.Search;

/** The search library's calls against the single calls' bits, their misuse, and FlatIndex. */
final class SearchTest {
  private SearchTest() {}

  static final int[] COUNTS = {0, 1, 5, 37};
  static final int[] DIMS = {0, 1, 7, 16, 33, 128};
  static final float GAP = -7.5f;  // fills output gaps that must stay untouched

  interface Single {
    float score(float[] a, int aOffset, float[] b, int bOffset, int length);
  }

  interface RowsCall {
    void run(float[] q, int qo, float[] rows, int ro, int stride, int length, int count, float[] out, int oo);
  }

  interface RowsSegmentCall {
    void run(MemorySegment q, long qo, MemorySegment rows, long ro, long stride, long length, long count,
             MemorySegment out, long oo);
  }

  record Metric(String name, Single single, RowsCall rows, RowsSegmentCall rowsSegment, Search.Metric knn) {}

  static final Metric[] METRICS = {
    new Metric("dot", Norvane::dotProductF32, Search::dotProductF32Rows, Search::dotProductF32Rows, Search.Metric.DOT),
    new Metric("euclidean", Norvane::euclideanF32, Search::euclideanF32Rows, Search::euclideanF32Rows, Search.Metric.L2),
    new Metric("cosine", Norvane::cosineF32, Search::cosineF32Rows, Search::cosineF32Rows, Search.Metric.COSINE),
  };

  static void run(TestRunner t) {
    t.test("search: the library is found and names its kernel set", () -> {
      equal(true, Search.version().matches("\\d+\\.\\d+\\.\\d+"), "version " + Search.version());
      equal(true, Norvane.activeIsa().startsWith(Search.activeIsa()), "search set " + Search.activeIsa());
    });
    t.test("search: rows, cross and kNN give the single calls' bits, both forms", SearchTest::compareFloatCalls);
    t.test("search: PQ and NVQ rows give the single calls' bits, both forms", SearchTest::compareCodeCalls);
    misuse(t);
    flatIndex(t);
  }

  /** Everything the child JVMs also run once per kernel set. */
  static void compareAll() throws Exception {
    compareFloatCalls();
    compareCodeCalls();
  }

  static void compareFloatCalls() {
    Cases.Stream s = new Cases.Stream(99);
    try (Arena arena = Arena.ofConfined()) {
      for (int dim : DIMS) {
        for (int count : COUNTS) {
          int stride = dim + 3, ro = 2, qo = 1;
          float[] rows = s.floats(ro + count * stride), queries = s.floats(qo + 3 * stride);
          if (count > 2) rows[ro + 2 * stride] = Float.NaN;  // a NaN score ranks last
          if (count > 3) System.arraycopy(rows, ro, rows, ro + 3 * stride, dim);  // a tie with row 0
          MemorySegment rowsSeg = Cases.copy(arena, rows), queriesSeg = Cases.copy(arena, queries);
          for (Metric m : METRICS) {
            String what = m.name + " dim " + dim + " count " + count;
            float[] out = filled(count + 2), expected = filled(count + 2);
            for (int i = 0; i < count; i++) expected[1 + i] = m.single.score(queries, qo, rows, ro + i * stride, dim);
            m.rows.run(queries, qo, rows, ro, stride, dim, count, out, 1);
            bits(expected, out, what + " rows");
            MemorySegment outSeg = Cases.copy(arena, filled(count + 2));
            m.rowsSegment.run(queriesSeg, qo, rowsSeg, ro, stride, dim, count, outSeg, 1);
            bits(expected, outSeg.toArray(ValueLayout.JAVA_FLOAT), what + " rows, segments");

            int queryCount = 3, outStride = count + 1;
            float[] cross = filled(queryCount * outStride + 1), crossExpected = filled(queryCount * outStride + 1);
            for (int q = 0; q < queryCount; q++) {
              for (int r = 0; r < count; r++) {
                crossExpected[1 + q * outStride + r] = m.single.score(queries, qo + q * stride, rows, ro + r * stride, dim);
              }
            }
            switch (m.name) {
              case "dot" -> Search.dotProductF32Cross(queries, qo, stride, queryCount, rows, ro, stride, count, dim, cross, 1, outStride);
              case "euclidean" -> Search.euclideanF32Cross(queries, qo, stride, queryCount, rows, ro, stride, count, dim, cross, 1, outStride);
              default -> Search.cosineF32Cross(queries, qo, stride, queryCount, rows, ro, stride, count, dim, cross, 1, outStride);
            }
            bits(crossExpected, cross, what + " cross");

            for (int k : new int[] {1, 3, count + 2}) {
              long[] ids = new long[queryCount * k];
              float[] scores = new float[queryCount * k];
              Search.knnF32(m.knn, queries, qo, stride, queryCount, rows, ro, stride, count, dim, k, ids, 0, scores, 0);
              for (int q = 0; q < queryCount; q++) {
                long[] wantIds = new long[k];
                float[] wantScores = new float[k];
                bestRows(m, queries, qo + q * stride, rows, ro, stride, count, dim, wantIds, wantScores);
                equal(Arrays.toString(wantIds), Arrays.toString(Arrays.copyOfRange(ids, q * k, q * k + k)),
                    what + " knn k " + k + " query " + q + " ids");
                bits(wantScores, Arrays.copyOfRange(scores, q * k, q * k + k), what + " knn scores");
              }
              MemorySegment idsSeg = arena.allocate(ids.length * 8L + 8, 8), scoresSeg = Cases.copy(arena, new float[scores.length]);
              Search.knnF32(m.knn, queriesSeg, qo, stride, queryCount, rowsSeg, ro, stride, count, dim, k, idsSeg, 1,
                  scoresSeg, 0);
              equal(Arrays.toString(ids), Arrays.toString(idsSeg.asSlice(8, ids.length * 8L).toArray(ValueLayout.JAVA_LONG)),
                  what + " knn ids, segments");
              bits(scores, scoresSeg.toArray(ValueLayout.JAVA_FLOAT), what + " knn scores, segments");
            }
          }
        }
      }
    }
  }

  /** The k best rows by sorting the single calls' scores: ties to the lower row, NaN last, then padding. */
  static void bestRows(Metric m, float[] queries, int qo, float[] rows, int ro, int stride, int count, int dim,
                       long[] ids, float[] scores) {
    boolean smallerBetter = m.knn == Search.Metric.L2;
    List<Integer> order = new ArrayList<>();
    float[] all = new float[count];
    for (int r = 0; r < count; r++) {
      all[r] = m.single.score(queries, qo, rows, ro + r * stride, dim);
      order.add(r);
    }
    Comparator<Integer> byScore = (x, y) -> {
      float a = all[x], b = all[y];
      if (Float.isNaN(a) || Float.isNaN(b)) return Boolean.compare(Float.isNaN(a), Float.isNaN(b));
      return smallerBetter ? Float.compare(a, b) : Float.compare(b, a);
    };
    // Float.compare orders -0.0 below 0.0; the kernel treats them as equal.
    Comparator<Integer> equalZeros = (x, y) -> all[x] == all[y] ? 0 : byScore.compare(x, y);
    order.sort(equalZeros.thenComparing(Comparator.naturalOrder()));
    for (int j = 0; j < ids.length; j++) {
      if (j < count) {
        ids[j] = order.get(j);
        scores[j] = all[order.get(j)];
      } else {
        ids[j] = -1;
        scores[j] = smallerBetter ? Float.POSITIVE_INFINITY : Float.NEGATIVE_INFINITY;
      }
    }
  }

  static void compareCodeCalls() {
    Cases.Stream s = new Cases.Stream(7);
    try (Arena arena = Arena.ofConfined()) {
      for (int clusters : new int[] {1, 16, 256}) {
        for (int m : new int[] {0, 1, 8, 17, 64}) {
          for (int count : COUNTS) {
            String what = "clusters " + clusters + " M " + m + " count " + count;
            int stride = m + 2, off = 3;
            byte[] codes = s.codes(off + count * stride, clusters);
            float[] dots = s.floats(m * clusters), mags = s.floats(m * clusters);
            for (int i = 0; i < mags.length; i++) mags[i] += 1f;
            float[] sums = filled(count), sumsExpected = filled(count);
            float[] cos = filled(count), cosExpected = filled(count);
            for (int i = 0; i < count; i++) {
              sumsExpected[i] = Norvane.assembleAndSumF32(dots, clusters, codes, off + i * stride, m);
              cosExpected[i] = Norvane.pqDecodedCosineSimilarityF32(codes, off + i * stride, m, clusters, dots, mags, 2f);
            }
            Search.assembleAndSumF32Rows(dots, clusters, codes, off, stride, m, count, sums, 0);
            bits(sumsExpected, sums, what + " assemble rows");
            Search.pqDecodedCosineSimilarityF32Rows(codes, off, stride, m, clusters, dots, mags, 2f, count, cos, 0);
            bits(cosExpected, cos, what + " pq cosine rows");
            MemorySegment out = Cases.copy(arena, filled(count));
            Search.assembleAndSumF32Rows(Cases.copy(arena, dots), clusters, Cases.copy(arena, codes), off, stride, m, count,
                out, 0);
            bits(sumsExpected, out.toArray(ValueLayout.JAVA_FLOAT), what + " assemble rows, segments");
            Search.pqDecodedCosineSimilarityF32Rows(Cases.copy(arena, codes), off, stride, m, clusters,
                Cases.copy(arena, dots), Cases.copy(arena, mags), 2f, count, out, 0);
            bits(cosExpected, out.toArray(ValueLayout.JAVA_FLOAT), what + " pq cosine rows, segments");
          }
        }
      }
      for (int n : new int[] {0, 5, 16, 63, 64, 65, 200}) {
        for (int count : COUNTS) {
          String what = "nvq length " + n + " count " + count;
          int stride = n + 1;
          float[] query = s.floats(n);
          Norvane.nvqShuffleQueryInPlace8bit(query, 0, n);
          byte[] codes = s.codes(count * stride, 256);
          float[] params = new float[4 * count];
          for (int i = 0; i < count; i++) {
            float[] p = Cases.NVQ_PARAMS[i % Cases.NVQ_PARAMS.length];
            System.arraycopy(p, 0, params, 4 * i, 4);
          }
          float[] l2 = filled(count), l2Expected = filled(count), dot = filled(count), dotExpected = filled(count);
          for (int i = 0; i < count; i++) {
            float g = params[4 * i], mid = params[4 * i + 1], lo = params[4 * i + 2], hi = params[4 * i + 3];
            l2Expected[i] = Norvane.nvqSquareL2Distance8bit(query, 0, codes, i * stride, n, g, mid, lo, hi);
            dotExpected[i] = Norvane.nvqDotProduct8bit(query, 0, codes, i * stride, n, g, mid, lo, hi);
          }
          Search.nvqSquareL2Distance8bitRows(query, 0, codes, 0, stride, n, params, 0, count, l2, 0);
          Search.nvqDotProduct8bitRows(query, 0, codes, 0, stride, n, params, 0, count, dot, 0);
          bits(l2Expected, l2, what + " l2 rows");
          bits(dotExpected, dot, what + " dot rows");
          MemorySegment out = Cases.copy(arena, filled(count));
          Search.nvqDotProduct8bitRows(Cases.copy(arena, query), 0, Cases.copy(arena, codes), 0, stride, n,
              Cases.copy(arena, params), 0, count, out, 0);
          bits(dotExpected, out.toArray(ValueLayout.JAVA_FLOAT), what + " dot rows, segments");
        }
      }
    }
  }

  static float[] filled(int n) {
    float[] v = new float[n];
    Arrays.fill(v, GAP);
    return v;
  }

  static void misuse(TestRunner t) {
    float[] rows = new float[4 * 8], q = new float[8], out = new float[4];
    byte[] codes = new byte[4 * 8];
    float[] table = new float[8 * 16];
    Arena closed = Arena.ofConfined();
    MemorySegment dead = Cases.copy(closed, rows);
    closed.close();
    Class<IndexOutOfBoundsException> range = IndexOutOfBoundsException.class;
    Class<IllegalArgumentException> value = IllegalArgumentException.class;
    MisuseTest.Misuse[] cases = {
      new MisuseTest.Misuse("rows: the last row runs past the end", range, () -> Search.dotProductF32Rows(q, 0, rows, 1, 8, 8, 4, out, 0)),
      new MisuseTest.Misuse("rows: out too short", range, () -> Search.euclideanF32Rows(q, 0, rows, 0, 8, 8, 4, new float[3], 0)),
      new MisuseTest.Misuse("rows: stride times count overflows", range,
          () -> Search.cosineF32Rows(q, 0, rows, 0, Integer.MAX_VALUE, 8, Integer.MAX_VALUE, out, 0)),
      new MisuseTest.Misuse("cross: negative length, which strides would otherwise hide", range,
          () -> Search.dotProductF32Cross(rows, 0, 8, 2, rows, 0, 8, 2, -1, new float[4], 0, 2)),
      new MisuseTest.Misuse("rows: negative count", value, () -> Search.dotProductF32Rows(q, 0, rows, 0, 8, 8, -1, out, 0)),
      new MisuseTest.Misuse("rows: out is the rows array, overlapping", value, () -> Search.dotProductF32Rows(q, 0, rows, 0, 8, 8, 2, rows, 3)),
      new MisuseTest.Misuse("rows: closed rows", IllegalStateException.class, () -> Search.dotProductF32Rows(
          MemorySegment.ofArray(q), 0, dead, 0, 8, 8, 4, MemorySegment.ofArray(out), 0)),
      new MisuseTest.Misuse("cross: out stride below the row count", value,
          () -> Search.dotProductF32Cross(rows, 0, 8, 2, rows, 0, 8, 4, 8, new float[16], 0, 3)),
      new MisuseTest.Misuse("cross: out too short", range,
          () -> Search.euclideanF32Cross(rows, 0, 8, 2, rows, 0, 8, 4, 8, new float[7], 0, 4)),
      new MisuseTest.Misuse("knn: ids too short", range,
          () -> Search.knnF32(Search.Metric.L2, q, 0, 8, 1, rows, 0, 8, 4, 8, 3, new long[2], 0, new float[3], 0)),
      new MisuseTest.Misuse("knn: no metric", NullPointerException.class,
          () -> Search.knnF32(null, q, 0, 8, 1, rows, 0, 8, 4, 8, 3, new long[3], 0, new float[3], 0)),
      new MisuseTest.Misuse("knn: scores overlap the queries", value,
          () -> Search.knnF32(Search.Metric.DOT, rows, 0, 8, 1, rows, 8, 8, 3, 8, 3, new long[3], 0, rows, 2)),
      new MisuseTest.Misuse("assemble rows: a byte not below the clusters", value, () -> {
        byte[] bad = codes.clone();
        bad[8 * 3 + 5] = 16;
        Search.assembleAndSumF32Rows(table, 16, bad, 0, 8, 8, 4, out, 0);
      }),
      new MisuseTest.Misuse("assemble rows: a byte too large in the last subspace of a row", value, () -> {
        byte[] bad = codes.clone();
        bad[8 + 7] = 16;  // row 1, subspace 7 of 8
        Search.assembleAndSumF32Rows(table, 16, bad, 0, 8, 8, 4, out, 0);
      }),
      new MisuseTest.Misuse("assemble rows: stride below the subspace count", value,
          () -> Search.assembleAndSumF32Rows(table, 16, codes, 0, 7, 8, 4, out, 0)),
      new MisuseTest.Misuse("assemble rows: table too small", range,
          () -> Search.assembleAndSumF32Rows(new float[8 * 16 - 1], 16, codes, 0, 8, 8, 4, out, 0)),
      new MisuseTest.Misuse("pq cosine rows: codes run past the end", range,
          () -> Search.pqDecodedCosineSimilarityF32Rows(codes, 1, 8, 8, 16, table, table, 1f, 4, out, 0)),
      new MisuseTest.Misuse("nvq rows: params too short", range,
          () -> Search.nvqDotProduct8bitRows(q, 0, codes, 0, 8, 8, new float[15], 0, 4, out, 0)),
      new MisuseTest.Misuse("nvq rows: codes run past the end", range,
          () -> Search.nvqSquareL2Distance8bitRows(q, 0, codes, 0, 9, 8, new float[16], 0, 4, out, 0)),
      new MisuseTest.Misuse("flat index: a query of the wrong size", range,
          () -> { try (FlatIndex index = new FlatIndex(8, Search.Metric.L2)) { index.search(new float[7], 1); } }),
      new MisuseTest.Misuse("flat index: search after close", IllegalStateException.class, () -> {
        FlatIndex index = new FlatIndex(8, Search.Metric.L2);
        index.close();
        index.search(q, 1);
      }),
    };
    MisuseTest.expectAll(t, "search misuse: ", cases);
  }

  static void flatIndex(TestRunner t) {
    t.test("search: bytes in the gaps between code rows are neither read nor checked", () -> {
      int m = 8, stride = 11, count = 4, clusters = 16;
      byte[] codes = new Cases.Stream(3).codes(count * stride, clusters);
      for (int i = 0; i < count; i++) Arrays.fill(codes, i * stride + m, i * stride + stride, (byte) 200);
      float[] table = new Cases.Stream(4).floats(m * clusters), out = new float[count];
      Search.assembleAndSumF32Rows(table, clusters, codes, 0, stride, m, count, out, 0);
      for (int i = 0; i < count; i++) {
        bits(Norvane.assembleAndSumF32(table, clusters, codes, i * stride, m), out[i], "row " + i);
      }
    });
    t.test("flat index: search returns kNN's ids and scores as it grows past its first block", () -> {
      int dim = 24, n = 300;
      Cases.Stream s = new Cases.Stream(5);
      float[] data = s.floats(n * dim), queries = s.floats(4 * dim);
      for (Metric m : METRICS) {
        try (FlatIndex index = new FlatIndex(dim, m.knn)) {
          equal(0L, index.add(data, 0, 1), "first id");
          equal(1L, index.add(data, dim, n - 1), "second id");
          equal((long) n, index.size(), "size");
          FlatIndex.Result r = index.search(queries, 0, 4, 5);
          for (int qi = 0; qi < 4; qi++) {
            long[] ids = new long[5];
            float[] scores = new float[5];
            bestRows(m, queries, qi * dim, data, 0, dim, n, dim, ids, scores);
            equal(Arrays.toString(ids), Arrays.toString(Arrays.copyOfRange(r.ids(), qi * 5, qi * 5 + 5)), m.name + " ids");
            bits(scores, Arrays.copyOfRange(r.scores(), qi * 5, qi * 5 + 5), m.name + " scores");
          }
        }
      }
    });
    t.test("flat index: k beyond the size pads with id -1", () -> {
      try (FlatIndex index = new FlatIndex(2, Search.Metric.DOT)) {
        index.add(new float[] {1, 0});
        index.add(new float[] {0, 2});
        FlatIndex.Result r = index.search(new float[] {1, 1}, 3);
        equal("[1, 0, -1]", Arrays.toString(r.ids()), "ids");
        bits(new float[] {2f, 1f, Float.NEGATIVE_INFINITY}, r.scores(), "scores");
      }
    });
    t.test("flat index: 15 threads search while another adds; every answer is a prefix's kNN", () -> {
      int dim = 16;
      Cases.Stream s = new Cases.Stream(11);
      float[] data = s.floats(2000 * dim), query = s.floats(dim);
      try (FlatIndex index = new FlatIndex(dim, Search.Metric.L2)) {
        index.add(data, 0, 100);
        Thread adder = new Thread(() -> {
          for (int i = 100; i < 2000; i += 50) index.add(data, i * dim, 50);
        });
        List<Thread> searchers = new ArrayList<>();
        Throwable[] failure = new Throwable[1];
        for (int k = 0; k < ThreadsTest.THREADS; k++) {
          searchers.add(new Thread(() -> {
            try {
              for (int i = 0; i < 40; i++) {
                FlatIndex.Result r = index.search(query, 3);
                // The best of the first 100 rows can only be beaten by rows added later.
                float best = r.scores()[0];
                float bestOfFirst = Float.POSITIVE_INFINITY;
                for (int row = 0; row < 100; row++) bestOfFirst = Math.min(bestOfFirst, Norvane.euclideanF32(query, 0, data, row * dim, dim));
                if (!(best <= bestOfFirst)) throw new AssertionError("best " + best + " above " + bestOfFirst);
                bits(Norvane.euclideanF32(query, 0, data, (int) r.ids()[0] * dim, dim), best, "score of the best id");
              }
            } catch (Throwable e) {
              synchronized (failure) {
                failure[0] = e;
              }
            }
          }));
        }
        adder.start();
        searchers.forEach(Thread::start);
        adder.join();
        for (Thread th : searchers) th.join();
        if (failure[0] != null) throw new AssertionError(failure[0]);
        equal(2000L, index.size(), "size");
      }
    });
  }
}

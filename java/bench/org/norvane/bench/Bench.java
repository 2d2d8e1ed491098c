// SPDX-License-Identifier: Apache-2.0
package org.norvane.bench;

import static java.lang.foreign.ValueLayout.ADDRESS;
import static java.lang.foreign.ValueLayout.JAVA_DOUBLE;
import static java.lang.foreign.ValueLayout.JAVA_INT;
import static java.lang.foreign.ValueLayout.JAVA_LONG;

import java.lang.foreign.Arena;
import java.lang.foreign.FunctionDescriptor;
import java.lang.foreign.Linker;
import java.lang.foreign.MemorySegment;
import java.lang.foreign.SymbolLookup;
import java.lang.foreign.ValueLayout;
import java.lang.invoke.MethodHandle;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import jdk.incubator.vector.FloatVector;
import jdk.incubator.vector.VectorOperators;
import jdk.incubator.vector.VectorSpecies;
import org.norvane.Norvane;

/**
 * dot_product_f32, euclidean_f32 and the PQ code sum through the binding (array
 * and segment forms), against a Vector API loop with four accumulators, a plain
 * Java loop, and the same export timed from C on the same memory (ctimer.c,
 * loaded into this JVM). Every peer of a row is timed once per round, the rounds
 * interleaved, after a warm-up; the table gives the median and the min-max range
 * over the rounds, in nanoseconds per call.
 *
 *   java --add-modules jdk.incubator.vector -Dnorvane.ctimer=libnorvane_ctimer.so ... Bench [rounds [checked]]
 *
 * With "checked", PQ rows at 16 clusters too, where the binding copies and checks the codes.
 */
public final class Bench {
  static final int[] LENGTHS = {16, 128, 768, 1536};
  /** Lengths for the Vector API crossover sweep of dot_product_f32. */
  static final int[] SWEEP = {16, 32, 64, 128, 192, 256, 384, 512, 768};
  static final int CLUSTERS = 256;
  static final int CHECKED_CLUSTERS = 16;
  static final long BATCH_NS = 2_000_000;  // one timing batch
  static final long WARMUP_NS = 300_000_000;  // per peer, so C2 has compiled every loop

  static final VectorSpecies<Float> SPECIES = FloatVector.SPECIES_PREFERRED;
  static volatile float sink;

  /** Runs `calls` calls and returns nanoseconds per call. */
  interface Timed {
    double nsPerCall(long calls);
  }

  record Peer(String name, Timed timed) {}

  record Row(String kernel, int length, List<Peer> peers) {}

  // ---- The C timer ------------------------------------------------------------------

  static final MethodHandle C_PAIR, C_ASSEMBLE;

  static {
    SymbolLookup timer = SymbolLookup.libraryLookup(Path.of(System.getProperty("norvane.ctimer")), Arena.global());
    Linker linker = Linker.nativeLinker();
    // Critical, so the C loop can run on a heap array in place too.
    Linker.Option critical = Linker.Option.critical(true);
    C_PAIR = linker.downcallHandle(timer.find("norvane_ctimer_pair").orElseThrow(),
        FunctionDescriptor.of(JAVA_DOUBLE, JAVA_INT, ADDRESS, ADDRESS, JAVA_LONG, JAVA_LONG), critical);
    C_ASSEMBLE = linker.downcallHandle(timer.find("norvane_ctimer_assemble").orElseThrow(),
        FunctionDescriptor.of(JAVA_DOUBLE, ADDRESS, JAVA_INT, ADDRESS, JAVA_LONG, JAVA_LONG), critical);
  }

  static double cPair(int kernel, MemorySegment a, MemorySegment b, long n, long calls) {
    try {
      return (double) C_PAIR.invokeExact(kernel, a, b, n, calls);
    } catch (Throwable t) {
      throw new AssertionError(t);
    }
  }

  static double cAssemble(MemorySegment table, int clusters, MemorySegment codes, long m, long calls) {
    try {
      return (double) C_ASSEMBLE.invokeExact(table, clusters, codes, m, calls);
    } catch (Throwable t) {
      throw new AssertionError(t);
    }
  }

  // ---- The Java peers -----------------------------------------------------------------

  static float vectorDot(float[] a, float[] b, int n) {
    int step = SPECIES.length(), i = 0;
    FloatVector s0 = FloatVector.zero(SPECIES), s1 = s0, s2 = s0, s3 = s0;
    for (; i + 4 * step <= n; i += 4 * step) {
      s0 = FloatVector.fromArray(SPECIES, a, i).fma(FloatVector.fromArray(SPECIES, b, i), s0);
      s1 = FloatVector.fromArray(SPECIES, a, i + step).fma(FloatVector.fromArray(SPECIES, b, i + step), s1);
      s2 = FloatVector.fromArray(SPECIES, a, i + 2 * step).fma(FloatVector.fromArray(SPECIES, b, i + 2 * step), s2);
      s3 = FloatVector.fromArray(SPECIES, a, i + 3 * step).fma(FloatVector.fromArray(SPECIES, b, i + 3 * step), s3);
    }
    for (; i + step <= n; i += step) {
      s0 = FloatVector.fromArray(SPECIES, a, i).fma(FloatVector.fromArray(SPECIES, b, i), s0);
    }
    float sum = s0.add(s1).add(s2.add(s3)).reduceLanes(VectorOperators.ADD);
    for (; i < n; i++) sum = Math.fma(a[i], b[i], sum);
    return sum;
  }

  static float vectorEuclidean(float[] a, float[] b, int n) {
    int step = SPECIES.length(), i = 0;
    FloatVector s0 = FloatVector.zero(SPECIES), s1 = s0, s2 = s0, s3 = s0;
    for (; i + 4 * step <= n; i += 4 * step) {
      FloatVector d0 = FloatVector.fromArray(SPECIES, a, i).sub(FloatVector.fromArray(SPECIES, b, i));
      FloatVector d1 = FloatVector.fromArray(SPECIES, a, i + step).sub(FloatVector.fromArray(SPECIES, b, i + step));
      FloatVector d2 = FloatVector.fromArray(SPECIES, a, i + 2 * step).sub(FloatVector.fromArray(SPECIES, b, i + 2 * step));
      FloatVector d3 = FloatVector.fromArray(SPECIES, a, i + 3 * step).sub(FloatVector.fromArray(SPECIES, b, i + 3 * step));
      s0 = d0.fma(d0, s0);
      s1 = d1.fma(d1, s1);
      s2 = d2.fma(d2, s2);
      s3 = d3.fma(d3, s3);
    }
    for (; i + step <= n; i += step) {
      FloatVector d = FloatVector.fromArray(SPECIES, a, i).sub(FloatVector.fromArray(SPECIES, b, i));
      s0 = d.fma(d, s0);
    }
    float sum = s0.add(s1).add(s2.add(s3)).reduceLanes(VectorOperators.ADD);
    for (; i < n; i++) {
      float d = a[i] - b[i];
      sum = Math.fma(d, d, sum);
    }
    return sum;
  }

  /** The Vector API has no byte-indexed gather: the code bytes become an int index map first. */
  static float vectorAssemble(float[] table, int clusters, byte[] codes, int m, int[] map) {
    for (int j = 0; j < m; j++) map[j] = j * clusters + Byte.toUnsignedInt(codes[j]);
    int step = SPECIES.length(), j = 0;
    FloatVector s0 = FloatVector.zero(SPECIES), s1 = s0, s2 = s0, s3 = s0;
    for (; j + 4 * step <= m; j += 4 * step) {
      s0 = s0.add(FloatVector.fromArray(SPECIES, table, 0, map, j));
      s1 = s1.add(FloatVector.fromArray(SPECIES, table, 0, map, j + step));
      s2 = s2.add(FloatVector.fromArray(SPECIES, table, 0, map, j + 2 * step));
      s3 = s3.add(FloatVector.fromArray(SPECIES, table, 0, map, j + 3 * step));
    }
    for (; j + step <= m; j += step) s0 = s0.add(FloatVector.fromArray(SPECIES, table, 0, map, j));
    float sum = s0.add(s1).add(s2.add(s3)).reduceLanes(VectorOperators.ADD);
    for (; j < m; j++) sum += table[map[j]];
    return sum;
  }

  static float plainDot(float[] a, float[] b, int n) {
    float sum = 0;
    for (int i = 0; i < n; i++) sum += a[i] * b[i];
    return sum;
  }

  static float plainEuclidean(float[] a, float[] b, int n) {
    float sum = 0;
    for (int i = 0; i < n; i++) {
      float d = a[i] - b[i];
      sum += d * d;
    }
    return sum;
  }

  static float plainAssemble(float[] table, int clusters, byte[] codes, int m) {
    float sum = 0;
    for (int j = 0; j < m; j++) sum += table[j * clusters + Byte.toUnsignedInt(codes[j])];
    return sum;
  }

  // ---- Rows ---------------------------------------------------------------------------

  static double time(long calls, Runnable batch) {
    long start = System.nanoTime();
    batch.run();
    return (double) (System.nanoTime() - start) / calls;
  }

  static Row pairRow(String kernel, int n, Arena arena, Random random, boolean sweep) {
    boolean dot = kernel.equals("dot_product_f32");
    int cKernel = dot ? 0 : 1;
    float[] a = randomFloats(random, n), b = randomFloats(random, n);
    MemorySegment as = native64(arena, a), bs = native64(arena, b);
    MemorySegment ah = MemorySegment.ofArray(a), bh = MemorySegment.ofArray(b);
    List<Peer> peers = new ArrayList<>();
    peers.add(new Peer("binding float[]", calls -> time(calls, () -> {
      float s = 0;
      for (long i = 0; i < calls; i++) s += dot ? Norvane.dotProductF32(a, 0, b, 0, n) : Norvane.euclideanF32(a, 0, b, 0, n);
      sink = s;
    })));
    peers.add(new Peer("C on float[]", calls -> cPair(cKernel, ah, bh, n, calls)));
    if (!sweep) {
      peers.add(new Peer("binding segment", calls -> time(calls, () -> {
        float s = 0;
        for (long i = 0; i < calls; i++) {
          s += dot ? Norvane.dotProductF32(as, 0, bs, 0, n) : Norvane.euclideanF32(as, 0, bs, 0, n);
        }
        sink = s;
      })));
      peers.add(new Peer("C on segment", calls -> cPair(cKernel, as, bs, n, calls)));
    }
    peers.add(new Peer("Vector API", calls -> time(calls, () -> {
      float s = 0;
      for (long i = 0; i < calls; i++) s += dot ? vectorDot(a, b, n) : vectorEuclidean(a, b, n);
      sink = s;
    })));
    if (!sweep) {
      peers.add(new Peer("plain Java", calls -> time(calls, () -> {
        float s = 0;
        for (long i = 0; i < calls; i++) s += dot ? plainDot(a, b, n) : plainEuclidean(a, b, n);
        sink = s;
      })));
    }
    return new Row(kernel, n, peers);
  }

  /** Below 256 clusters the binding copies and checks the codes first: that row shows the cost. */
  static Row assembleRow(int m, int clusters, Arena arena, Random random) {
    float[] table = randomFloats(random, m * clusters);
    byte[] codes = new byte[m];
    for (int j = 0; j < m; j++) codes[j] = (byte) random.nextInt(clusters);
    int[] map = new int[m];
    MemorySegment ts = native64(arena, table), cs = arena.allocate(m, 64);
    MemorySegment.copy(codes, 0, cs, ValueLayout.JAVA_BYTE, 0, m);
    MemorySegment th = MemorySegment.ofArray(table), ch = MemorySegment.ofArray(codes);
    List<Peer> peers = new ArrayList<>();
    peers.add(new Peer("binding float[]", calls -> time(calls, () -> {
      float s = 0;
      for (long i = 0; i < calls; i++) s += Norvane.assembleAndSumF32(table, clusters, codes, 0, m);
      sink = s;
    })));
    peers.add(new Peer("C on float[]", calls -> cAssemble(th, clusters, ch, m, calls)));
    peers.add(new Peer("binding segment", calls -> time(calls, () -> {
      float s = 0;
      for (long i = 0; i < calls; i++) s += Norvane.assembleAndSumF32(ts, clusters, cs, 0, m);
      sink = s;
    })));
    peers.add(new Peer("C on segment", calls -> cAssemble(ts, clusters, cs, m, calls)));
    peers.add(new Peer("Vector API", calls -> time(calls, () -> {
      float s = 0;
      for (long i = 0; i < calls; i++) s += vectorAssemble(table, clusters, codes, m, map);
      sink = s;
    })));
    peers.add(new Peer("plain Java", calls -> time(calls, () -> {
      float s = 0;
      for (long i = 0; i < calls; i++) s += plainAssemble(table, clusters, codes, m);
      sink = s;
    })));
    return new Row("assemble_and_sum_f32 (" + clusters + " clusters)", m, peers);
  }

  static float[] randomFloats(Random random, int n) {
    float[] v = new float[n];
    for (int i = 0; i < n; i++) v[i] = random.nextFloat() * 2 - 1;
    return v;
  }

  static MemorySegment native64(Arena arena, float[] v) {
    MemorySegment s = arena.allocate(v.length * 4L, 64);
    MemorySegment.copy(v, 0, s, ValueLayout.JAVA_FLOAT, 0, v.length);
    return s;
  }

  // ---- Running ----------------------------------------------------------------------

  /** Calls per batch so one batch takes about BATCH_NS, found during the warm-up. */
  static long warmUp(Peer peer) {
    long calls = 1000;
    long deadline = System.nanoTime() + WARMUP_NS;
    while (System.nanoTime() < deadline) {
      double ns = peer.timed.nsPerCall(calls);
      calls = Math.max(100, (long) (BATCH_NS / Math.max(ns, 0.1)));
    }
    return calls;
  }

  static double median(double[] v) {
    double[] s = v.clone();
    Arrays.sort(s);
    return s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  }

  static double[] measure(List<Row> rows, int rounds, List<long[]> batches, List<double[][]> results) {
    for (Row row : rows) {
      long[] calls = new long[row.peers.size()];
      for (int p = 0; p < calls.length; p++) calls[p] = warmUp(row.peers.get(p));
      batches.add(calls);
      results.add(new double[row.peers.size()][rounds]);
    }
    for (int r = 0; r < rounds; r++) {
      for (int k = 0; k < rows.size(); k++) {
        Row row = rows.get(k);
        int peers = row.peers.size();
        for (int q = 0; q < peers; q++) {
          int p = (q + r) % peers;  // rotate which peer goes first
          results.get(k)[p][r] = row.peers.get(p).timed.nsPerCall(batches.get(k)[p]);
        }
      }
    }
    return null;
  }

  static String range(double[] v) {
    double min = Arrays.stream(v).min().orElse(0), max = Arrays.stream(v).max().orElse(0);
    return String.format("%8.1f [%6.1f-%6.1f]", median(v), min, max);
  }

  static double[] difference(double[] a, double[] b) {
    double[] d = new double[a.length];
    for (int i = 0; i < a.length; i++) d[i] = a[i] - b[i];
    return d;
  }

  public static void main(String[] args) {
    int rounds = args.length > 0 && !args[0].isEmpty() ? Integer.parseInt(args[0]) : 15;
    boolean checked = args.length > 1 && args[1].equals("checked");
    System.out.printf("kernel set %s, Vector API species %d floats, %d rounds, ns per call: median [min-max]%n",
        Norvane.activeIsa(), SPECIES.length(), rounds);
    Random random = new Random(42);
    try (Arena arena = Arena.ofConfined()) {
      List<Row> rows = new ArrayList<>();
      for (String kernel : new String[] {"dot_product_f32", "euclidean_f32"}) {
        for (int n : LENGTHS) rows.add(pairRow(kernel, n, arena, random, false));
      }
      for (int m : LENGTHS) rows.add(assembleRow(m, CLUSTERS, arena, random));
      // The checked-copy path shares its methods with the 256-cluster one, so the two
      // in one JVM change how the JIT compiles both: the copy rows only when asked.
      if (checked) for (int m : LENGTHS) rows.add(assembleRow(m, CHECKED_CLUSTERS, arena, random));
      List<long[]> batches = new ArrayList<>();
      List<double[][]> results = new ArrayList<>();
      measure(rows, rounds, batches, results);
      for (int k = 0; k < rows.size(); k++) {
        Row row = rows.get(k);
        double[][] t = results.get(k);
        System.out.printf("%n%s, length %d%n", row.kernel, row.length);
        for (int p = 0; p < row.peers.size(); p++) {
          System.out.printf("  %-16s %s%n", row.peers.get(p).name, range(t[p]));
        }
        System.out.printf("  %-16s %s%n", "overhead float[]", range(difference(t[0], t[1])));
        System.out.printf("  %-16s %s%n", "overhead segment", range(difference(t[2], t[3])));
        System.out.printf("  %-16s %8.2f%n", "binding/VectorAPI", median(t[0]) / median(t[4]));
      }

      List<Row> sweep = new ArrayList<>();
      for (int n : SWEEP) sweep.add(pairRow("dot_product_f32", n, arena, random, true));
      List<long[]> sweepBatches = new ArrayList<>();
      List<double[][]> sweepResults = new ArrayList<>();
      measure(sweep, rounds, sweepBatches, sweepResults);
      System.out.printf("%ndot_product_f32 sweep: binding float[] / Vector API (medians)%n");
      int crossover = -1;
      for (int k = 0; k < sweep.size(); k++) {
        double[][] t = sweepResults.get(k);
        double ratio = median(t[0]) / median(t[2]);
        System.out.printf("  length %5d  binding %7.1f  C %7.1f  Vector API %7.1f  ratio %.2f%n", sweep.get(k).length,
            median(t[0]), median(t[1]), median(t[2]), ratio);
        if (ratio > 1.0) crossover = -1;
        else if (crossover < 0) crossover = sweep.get(k).length;
      }
      System.out.println(crossover < 0 ? "  the Vector API wins at every swept length"
          : "  the Vector API wins below length " + crossover + " (the binding wins from there on)");
    }
  }
}

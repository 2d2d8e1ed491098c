// SPDX-License-Identifier: Apache-2.0
package org.norvane.tests;

import static org.norvane.tests.Cases.copy;

import java.lang.foreign.Arena;
import java.lang.foreign.MemorySegment;
import org.norvane.Norvane;

/**
 * Every misuse throws its documented exception before native code runs: out of
 * range (IndexOutOfBoundsException), a value no call accepts
 * (IllegalArgumentException), a closed arena (IllegalStateException).
 */
final class MisuseTest {
  private MisuseTest() {}

  record Misuse(String name, Class<? extends Throwable> expected, TestRunner.Body call) {}

  private static final Class<IndexOutOfBoundsException> RANGE = IndexOutOfBoundsException.class;
  private static final Class<IllegalArgumentException> VALUE = IllegalArgumentException.class;
  private static final Class<IllegalStateException> CLOSED = IllegalStateException.class;

  /** Each case must throw its exception class (or a subclass), and nothing else. */
  static void expectAll(TestRunner t, String prefix, Misuse[] cases) {
    for (Misuse m : cases) {
      t.test(prefix + m.name + " -> " + m.expected.getSimpleName(), () -> {
        try {
          m.call.run();
        } catch (Throwable thrown) {
          if (m.expected.isInstance(thrown)) return;
          throw new AssertionError("threw " + thrown, thrown);
        }
        throw new AssertionError("returned without throwing");
      });
    }
  }

  static void run(TestRunner t) {
    float[] v8 = new float[8];
    float[] table = new float[2 * 16];  // 2 subspaces x 16 clusters
    byte[] codes = {1, 2};
    byte[] badCodes = {1, 16};
    Arena open = Arena.ofShared();
    MemorySegment s8 = copy(open, v8), sTable = copy(open, table), sCodes = copy(open, codes);
    Arena closing = Arena.ofShared();
    MemorySegment dead = copy(closing, v8), deadCodes = copy(closing, codes);
    closing.close();
    MemorySegment readOnly = s8.asReadOnly();
    MemorySegment odd = open.allocate(7 * 4 + 3);  // 7 whole floats

    Misuse[] cases = {
      // Offsets and lengths, both forms.
      new Misuse("dot: offset past the end", RANGE, () -> Norvane.dotProductF32(v8, 5, v8, 0, 4)),
      new Misuse("dot: negative offset", RANGE, () -> Norvane.dotProductF32(v8, 0, v8, -1, 4)),
      new Misuse("dot: negative length", RANGE, () -> Norvane.dotProductF32(v8, 0, v8, 0, -1)),
      new Misuse("dot: offset + length overflows int", RANGE,
          () -> Norvane.dotProductF32(v8, 1, v8, 0, Integer.MAX_VALUE)),
      new Misuse("dot segment: offset past the end", RANGE, () -> Norvane.dotProductF32(s8, 5, s8, 0, 4)),
      new Misuse("dot segment: length past a partial float", RANGE, () -> Norvane.dotProductF32(odd, 0, odd, 0, 8)),
      new Misuse("dot segment: offset + length overflows long", RANGE,
          () -> Norvane.dotProductF32(s8, 1, s8, 0, Long.MAX_VALUE)),
      new Misuse("euclidean segment: negative length", RANGE, () -> Norvane.euclideanF32(s8, 0, s8, 0, -8)),
      new Misuse("cosine: b too short", RANGE, () -> Norvane.cosineF32(v8, 0, new float[3], 0, 4)),
      new Misuse("max: length past the end", RANGE, () -> Norvane.maxF32(v8, 1, 8)),
      new Misuse("max segment: length past the end", RANGE, () -> Norvane.maxF32(s8, 0, 9)),
      new Misuse("add: src too short", RANGE, () -> Norvane.addInPlaceF32(v8, 0, new float[2], 0, 3)),
      new Misuse("add segment: dst too short", RANGE, () -> Norvane.addInPlaceF32(s8, 6, s8, 0, 3)),
      new Misuse("add scalar: negative offset", RANGE, () -> Norvane.addScalarInPlaceF32(v8, -1, 1f, 2)),
      new Misuse("sub scalar segment: past the end", RANGE, () -> Norvane.subScalarInPlaceF32(s8, 8, 1f, 1)),
      new Misuse("shuffle: past the end", RANGE, () -> Norvane.nvqShuffleQueryInPlace8bit(v8, 4, 5)),
      new Misuse("quantize: codes too short", RANGE,
          () -> Norvane.nvqQuantize8bit(v8, 0, 8, 4f, 0.5f, -1f, 1f, new byte[7], 0)),
      new Misuse("nvq l2: codes too short", RANGE,
          () -> Norvane.nvqSquareL2Distance8bit(v8, 0, new byte[4], 1, 4, 4f, 0.5f, -1f, 1f)),
      new Misuse("nvq dot segment: query too short", RANGE,
          () -> Norvane.nvqDotProduct8bit(s8, 5, sCodes, 0, 2 + 2, 4f, 0.5f, -1f, 1f)),
      new Misuse("nvq cosine: centroid too short", RANGE,
          () -> Norvane.nvqCosine8bitPacked(v8, 0, new byte[8], 0, 8, 4f, 0.5f, -1f, 1f, new float[7], 0)),
      new Misuse("loss: past the end", RANGE, () -> Norvane.nvqLoss(v8, 0, 9, 4f, 0.5f, -1f, 1f, 8)),
      new Misuse("uniform loss segment: past the end", RANGE, () -> Norvane.nvqUniformLoss(s8, 8, 1, -1f, 1f, 8)),
      // Tables smaller than the counts need.
      new Misuse("assemble: table holds 2 subspaces, 3 asked", RANGE,
          () -> Norvane.assembleAndSumF32(table, 16, new byte[3], 0, 3)),
      new Misuse("assemble segment: codes past the end", RANGE,
          () -> Norvane.assembleAndSumF32(sTable, 16, sCodes, 1, 2)),
      new Misuse("assemble pq: pair table too small", RANGE,
          () -> Norvane.assembleAndSumPqF32(new float[2 * 136 - 1], 2, codes, 0, codes, 0, 16)),
      new Misuse("pq cosine: magnitude table too small", RANGE,
          () -> Norvane.pqDecodedCosineSimilarityF32(codes, 0, 2, 16, table, new float[31], 1f)),
      new Misuse("partial dot: table has no row 2", RANGE,
          () -> Norvane.calculatePartialSumsDotF32(new float[16 * 4], 2, 4, 16, v8, 0, table)),
      new Misuse("partial euclidean: codebook too small", RANGE,
          () -> Norvane.calculatePartialSumsEuclideanF32(new float[16 * 4 - 1], 0, 4, 16, v8, 0, table)),
      new Misuse("partial magnitude segment: codebook too small", RANGE,
          () -> Norvane.calculatePartialSumsSelfMagnitudeF32(s8, 0, 4, 16, sTable)),
      new Misuse("partial dot: query slice past the end", RANGE,
          () -> Norvane.calculatePartialSumsDotF32(new float[16 * 4], 0, 4, 16, v8, 5, table)),
      // Values no call accepts.
      new Misuse("assemble: code byte 16 with 16 clusters", VALUE,
          () -> Norvane.assembleAndSumF32(table, 16, badCodes, 0, 2)),
      new Misuse("assemble segment: code byte 16 with 16 clusters", VALUE,
          () -> Norvane.assembleAndSumF32(sTable, 16, copy(open, badCodes), 0, 2)),
      new Misuse("assemble: code byte 255 (negative as a Java byte)", VALUE,
          () -> Norvane.assembleAndSumF32(table, 16, new byte[] {0, -1}, 0, 2)),
      new Misuse("assemble: zero clusters", VALUE, () -> Norvane.assembleAndSumF32(table, 0, codes, 0, 2)),
      new Misuse("assemble: 257 clusters", VALUE, () -> Norvane.assembleAndSumF32(new float[514], 257, codes, 0, 2)),
      new Misuse("assemble: negative subspace count", VALUE, () -> Norvane.assembleAndSumF32(table, 16, codes, 0, -1)),
      new Misuse("assemble pq: codes b holds a byte too large", VALUE,
          () -> Norvane.assembleAndSumPqF32(new float[2 * 136], 2, codes, 0, badCodes, 0, 16)),
      new Misuse("assemble pq segment: codes a holds a byte too large", VALUE,
          () -> Norvane.assembleAndSumPqF32(copy(open, new float[2 * 136]), 2, copy(open, badCodes), 0, sCodes, 0, 16)),
      new Misuse("pq cosine: a byte too large", VALUE,
          () -> Norvane.pqDecodedCosineSimilarityF32(badCodes, 0, 2, 16, table, table, 1f)),
      new Misuse("partial dot: negative subspace index", VALUE,
          () -> Norvane.calculatePartialSumsDotF32(new float[64], -1, 4, 16, v8, 0, table)),
      new Misuse("partial dot: negative cluster count", VALUE,
          () -> Norvane.calculatePartialSumsDotF32(new float[64], 0, 4, -16, v8, 0, table)),
      new Misuse("partial dot segment: index beyond 32 bits", VALUE,
          () -> Norvane.calculatePartialSumsDotF32(s8, Integer.MAX_VALUE, 0, 2, s8, 0, sTable)),
      new Misuse("loss: bits 0", VALUE, () -> Norvane.nvqLoss(v8, 0, 8, 4f, 0.5f, -1f, 1f, 0)),
      new Misuse("uniform loss: bits 32", VALUE, () -> Norvane.nvqUniformLoss(v8, 0, 8, -1f, 1f, 32)),
      new Misuse("add: dst and src overlap partially", VALUE, () -> Norvane.addInPlaceF32(v8, 0, v8, 1, 4)),
      new Misuse("min segment: dst and src overlap partially", VALUE, () -> Norvane.minInPlaceF32(s8, 2, s8, 0, 4)),
      new Misuse("sub: read-only dst segment", VALUE, () -> Norvane.subInPlaceF32(readOnly, 0, s8, 0, 4)),
      new Misuse("shuffle: read-only segment", VALUE, () -> Norvane.nvqShuffleQueryInPlace8bit(readOnly, 0, 4)),
      new Misuse("quantize: read-only codes", VALUE,
          () -> Norvane.nvqQuantize8bit(s8, 0, 2, 4f, 0.5f, -1f, 1f, sCodes.asReadOnly(), 0)),
      new Misuse("partial magnitude: read-only table", VALUE,
          () -> Norvane.calculatePartialSumsSelfMagnitudeF32(copy(open, new float[64]), 0, 4, 16, sTable.asReadOnly())),
      // A closed arena, in every argument position.
      new Misuse("dot: closed a", CLOSED, () -> Norvane.dotProductF32(dead, 0, s8, 0, 4)),
      new Misuse("dot: closed b", CLOSED, () -> Norvane.dotProductF32(s8, 0, dead, 0, 4)),
      new Misuse("add: closed src", CLOSED, () -> Norvane.addInPlaceF32(s8, 0, dead, 0, 4)),
      new Misuse("max: closed", CLOSED, () -> Norvane.maxF32(dead, 0, 1)),
      new Misuse("assemble: closed codes", CLOSED, () -> Norvane.assembleAndSumF32(sTable, 16, deadCodes, 0, 2)),
      new Misuse("assemble: closed codes, 256 clusters", CLOSED,
          () -> Norvane.assembleAndSumF32(copy(open, new float[512]), 256, deadCodes, 0, 2)),
      new Misuse("pq cosine: closed table", CLOSED,
          () -> Norvane.pqDecodedCosineSimilarityF32(sCodes, 0, 2, 4, dead, dead, 1f)),
      new Misuse("partial dot: closed query", CLOSED,
          () -> Norvane.calculatePartialSumsDotF32(copy(open, new float[8]), 0, 2, 4, dead, 0, sTable)),
      new Misuse("nvq cosine: closed centroid", CLOSED,
          () -> Norvane.nvqCosine8bitPacked(s8, 0, sCodes, 0, 2, 4f, 0.5f, -1f, 1f, dead, 0)),
      new Misuse("loss: closed, length 0", CLOSED, () -> Norvane.nvqLoss(dead, 0, 0, 4f, 0.5f, -1f, 1f, 8)),
    };
    expectAll(t, "misuse: ", cases);
    t.test("misuse: the code check finds every byte too large, at every place in an 8-byte word", () -> {
      // The check reads eight bytes at a time for some cluster counts: probe each
      // lane, both sides of the bound, and a valid run of the largest code.
      for (int clusters : new int[] {1, 2, 3, 5, 16, 100, 127, 128, 129, 200, 255}) {
        for (int m : new int[] {1, 7, 8, 9, 17, 64}) {
          float[] sums = new float[m * clusters];
          byte[] valid = new byte[m];
          java.util.Arrays.fill(valid, (byte) (clusters - 1));
          TestRunner.bits(0f, Norvane.assembleAndSumF32(sums, clusters, valid, 0, m), "all codes valid");
          for (int at = 0; at < m; at++) {
            for (int bad : new int[] {clusters, 255, 128}) {
              if (bad < clusters) continue;
              byte[] wrong = valid.clone();
              wrong[at] = (byte) bad;
              try {
                Norvane.assembleAndSumF32(sums, clusters, wrong, 0, m);
                throw new AssertionError("byte " + bad + " at " + at + " of " + m + " passed " + clusters + " clusters");
              } catch (IllegalArgumentException expected) {
                TestRunner.equal(true, expected.getMessage().contains("byte " + bad + " at index " + at + " "),
                    expected.getMessage());
              }
            }
          }
        }
      }
    });
    t.test("misuse: a call after all that still gives the worked number", () ->
        TestRunner.bits(32f, Norvane.dotProductF32(KnownValuesTest.A, 0, KnownValuesTest.B, 0, 3), "dot"));
    open.close();
  }
}

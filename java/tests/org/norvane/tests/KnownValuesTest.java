// SPDX-License-Identifier: Apache-2.0
package org.norvane.tests;

import static org.norvane.tests.Cases.copy;
import static org.norvane.tests.TestRunner.bits;

import java.lang.foreign.Arena;
import java.lang.foreign.MemorySegment;
import java.lang.foreign.ValueLayout;
import java.util.function.BiFunction;
import org.norvane.Norvane;

/** Worked numbers for every call, through both forms. */
final class KnownValuesTest {
  private KnownValuesTest() {}

  /** A call with a known float result: its array form, and its segment form on copies of the same inputs. */
  private record Scalar(String name, float expected, java.util.function.Supplier<Float> array,
                        java.util.function.Function<Arena, Float> segment) {}

  /** An in-place call: dst before, the call on each form, dst after. */
  private record InPlace(String name, float[] dst, float[] expected, java.util.function.Consumer<float[]> array,
                         BiFunction<MemorySegment, Arena, Void> segment) {}

  static final float[] A = {1, 2, 3}, B = {4, 5, 6};
  // PQ: two subspaces of two clusters; centroids c0 = (1, 2), c1 = (3, 4).
  static final float[] CODEBOOK = {1, 2, 3, 4};
  static final float[] TABLE = {0, 1, 2, 10, 20, 30};  // 2 subspaces x 3 clusters
  static final float[] PAIRS = {1, 2, 3, 10, 20, 30};  // 2 blocks of (0,0) (0,1) (1,1)
  static final float[] DOTS = {3, 0, 0, 4}, MAGS = {1, 0, 0, 1};

  static void run(TestRunner t) {
    Scalar[] scalars = {
      new Scalar("dot [1,2,3].[4,5,6]", 32f, () -> Norvane.dotProductF32(A, 0, B, 0, 3),
          a -> Norvane.dotProductF32(copy(a, A), 0, copy(a, B), 0, 3)),
      new Scalar("dot at offsets: [2,3].[5,6]", 28f, () -> Norvane.dotProductF32(A, 1, B, 1, 2),
          a -> Norvane.dotProductF32(copy(a, A), 1, copy(a, B), 1, 2)),
      new Scalar("dot of nothing is +0", 0f, () -> Norvane.dotProductF32(A, 3, B, 3, 0),
          a -> Norvane.dotProductF32(copy(a, A), 3, copy(a, B), 3, 0)),
      new Scalar("euclidean, no root", 27f, () -> Norvane.euclideanF32(A, 0, B, 0, 3),
          a -> Norvane.euclideanF32(copy(a, A), 0, copy(a, B), 0, 3)),
      new Scalar("cosine [3,4].[4,3]", 24f / 25f, () -> Norvane.cosineF32(new float[] {3, 4}, 0, new float[] {4, 3}, 0, 2),
          a -> Norvane.cosineF32(copy(a, new float[] {3, 4}), 0, copy(a, new float[] {4, 3}), 0, 2)),
      new Scalar("cosine of a zero vector is NaN", Float.NaN, () -> Norvane.cosineF32(new float[2], 0, B, 0, 2),
          a -> Norvane.cosineF32(copy(a, new float[2]), 0, copy(a, B), 0, 2)),
      new Scalar("max of [4,5,6] from 1", 6f, () -> Norvane.maxF32(B, 1, 2),
          a -> Norvane.maxF32(copy(a, B), 1, 2)),
      new Scalar("max of nothing is -FLT_MAX", -Float.MAX_VALUE, () -> Norvane.maxF32(B, 0, 0),
          a -> Norvane.maxF32(copy(a, B), 0, 0)),
      new Scalar("max of -inf is -FLT_MAX", -Float.MAX_VALUE,
          () -> Norvane.maxF32(new float[] {Float.NEGATIVE_INFINITY}, 0, 1),
          a -> Norvane.maxF32(copy(a, new float[] {Float.NEGATIVE_INFINITY}), 0, 1)),
      new Scalar("assemble codes [2,1]: 2 + 20", 22f,
          () -> Norvane.assembleAndSumF32(TABLE, 3, new byte[] {9, 2, 1}, 1, 2),
          a -> Norvane.assembleAndSumF32(copy(a, TABLE), 3, copy(a, new byte[] {9, 2, 1}), 1, 2)),
      new Scalar("assemble pairs (0,1) and (1,1): 2 + 30", 32f,
          () -> Norvane.assembleAndSumPqF32(PAIRS, 2, new byte[] {0, 1}, 0, new byte[] {7, 1, 1}, 1, 2),
          a -> Norvane.assembleAndSumPqF32(copy(a, PAIRS), 2, copy(a, new byte[] {0, 1}), 0,
              copy(a, new byte[] {7, 1, 1}), 1, 2)),
      new Scalar("pair table is symmetric: (1,0) reads (0,1)", 2f + 10f,
          () -> Norvane.assembleAndSumPqF32(PAIRS, 2, new byte[] {1, 0}, 0, new byte[] {0, 0}, 0, 2),
          a -> Norvane.assembleAndSumPqF32(copy(a, PAIRS), 2, copy(a, new byte[] {1, 0}), 0,
              copy(a, new byte[] {0, 0}), 0, 2)),
      new Scalar("pq cosine: 7 / sqrt(8 * 2)", 1.75f,
          () -> Norvane.pqDecodedCosineSimilarityF32(new byte[] {0, 1}, 0, 2, 2, DOTS, MAGS, 8f),
          a -> Norvane.pqDecodedCosineSimilarityF32(copy(a, new byte[] {0, 1}), 0, 2, 2, copy(a, DOTS),
              copy(a, MAGS), 8f)),
      new Scalar("pq cosine of no subspaces is NaN", Float.NaN,
          () -> Norvane.pqDecodedCosineSimilarityF32(new byte[0], 0, 0, 2, DOTS, MAGS, 8f),
          a -> Norvane.pqDecodedCosineSimilarityF32(copy(a, new byte[0]), 0, 0, 2, copy(a, DOTS), copy(a, MAGS), 8f)),
      new Scalar("nvq loss, zero range: the sum of squares", 5f,
          () -> Norvane.nvqLoss(new float[] {1, 2}, 0, 2, 4f, 0.5f, 0f, 0f, 8),
          a -> Norvane.nvqLoss(copy(a, new float[] {1, 2}), 0, 2, 4f, 0.5f, 0f, 0f, 8)),
      new Scalar("uniform loss, one bit: 0.25 rounds to 0", 0.0625f,
          () -> Norvane.nvqUniformLoss(new float[] {0.25f, 1f}, 0, 2, 0f, 1f, 1),
          a -> Norvane.nvqUniformLoss(copy(a, new float[] {0.25f, 1f}), 0, 2, 0f, 1f, 1)),
      new Scalar("nvq l2, zero range: the query's squared norm", 5f,
          () -> Norvane.nvqSquareL2Distance8bit(new float[] {1, 2}, 0, new byte[] {(byte) 200, 3}, 0, 2, 4f, 0.5f, 0f, 0f),
          a -> Norvane.nvqSquareL2Distance8bit(copy(a, new float[] {1, 2}), 0, copy(a, new byte[] {(byte) 200, 3}), 0, 2,
              4f, 0.5f, 0f, 0f)),
      new Scalar("nvq dot, zero range: +0", 0f,
          () -> Norvane.nvqDotProduct8bit(new float[] {1, 2}, 0, new byte[] {(byte) 200, 3}, 0, 2, 4f, 0.5f, 0f, 0f),
          a -> Norvane.nvqDotProduct8bit(copy(a, new float[] {1, 2}), 0, copy(a, new byte[] {(byte) 200, 3}), 0, 2,
              4f, 0.5f, 0f, 0f)),
      new Scalar("nvq cosine, zero range: dot of the centroid", 11f,
          () -> Norvane.packedDot(Norvane.nvqCosine8bitPacked(new float[] {1, 2}, 0, new byte[2], 0, 2, 4f, 0.5f, 0f, 0f,
              new float[] {3, 4}, 0)),
          a -> Norvane.packedDot(Norvane.nvqCosine8bitPacked(copy(a, new float[] {1, 2}), 0, copy(a, new byte[2]), 0, 2,
              4f, 0.5f, 0f, 0f, copy(a, new float[] {3, 4}), 0))),
      new Scalar("nvq cosine, zero range: norm of the centroid", 25f,
          () -> Norvane.packedNorm(Norvane.nvqCosine8bitPacked(new float[] {1, 2}, 0, new byte[2], 0, 2, 4f, 0.5f, 0f, 0f,
              new float[] {3, 4}, 0)),
          a -> Norvane.packedNorm(Norvane.nvqCosine8bitPacked(copy(a, new float[] {1, 2}), 0, copy(a, new byte[2]), 0, 2,
              4f, 0.5f, 0f, 0f, copy(a, new float[] {3, 4}), 0))),
    };
    for (Scalar c : scalars) {
      t.test("known: " + c.name, () -> {
        try (Arena arena = Arena.ofConfined()) {
          float array = c.array.get(), segment = c.segment.apply(arena);
          bits(array, segment, "segment form against array form");
          // The sign of a NaN is the processor's; the worked number only says NaN.
          if (!(Float.isNaN(c.expected) && Float.isNaN(array))) bits(c.expected, array, "array form");
        }
      });
    }

    float nan = Float.NaN;
    InPlace[] inPlace = {
      new InPlace("add", new float[] {1, 2}, new float[] {6, 8}, d -> Norvane.addInPlaceF32(d, 0, B, 1, 2),
          (d, a) -> { Norvane.addInPlaceF32(d, 0, copy(a, B), 1, 2); return null; }),
      new InPlace("sub", new float[] {1, 2}, new float[] {-3, -3}, d -> Norvane.subInPlaceF32(d, 0, B, 0, 2),
          (d, a) -> { Norvane.subInPlaceF32(d, 0, copy(a, B), 0, 2); return null; }),
      new InPlace("min: src wins on NaN and on a zero tie", new float[] {1, nan, -0f}, new float[] {1, 3, 0f},
          d -> Norvane.minInPlaceF32(d, 0, new float[] {2, 3, 0f}, 0, 3),
          (d, a) -> { Norvane.minInPlaceF32(d, 0, copy(a, new float[] {2, 3, 0f}), 0, 3); return null; }),
      new InPlace("add to itself doubles", new float[] {1, 2}, new float[] {2, 4},
          d -> Norvane.addInPlaceF32(d, 0, d, 0, 2),
          (d, a) -> { Norvane.addInPlaceF32(d, 0, d, 0, 2); return null; }),
      new InPlace("add scalar", new float[] {1, 2}, new float[] {1.5f, 2.5f},
          d -> Norvane.addScalarInPlaceF32(d, 0, 0.5f, 2),
          (d, a) -> { Norvane.addScalarInPlaceF32(d, 0, 0.5f, 2); return null; }),
      new InPlace("sub scalar from offset 1 only", new float[] {1, 2}, new float[] {1, 1.5f},
          d -> Norvane.subScalarInPlaceF32(d, 1, 0.5f, 1),
          (d, a) -> { Norvane.subScalarInPlaceF32(d, 1, 0.5f, 1); return null; }),
      new InPlace("dot row 1 of the table: [3, 7]", new float[] {-1, -1, -1, -1}, new float[] {-1, -1, 3, 7},
          d -> Norvane.calculatePartialSumsDotF32(CODEBOOK, 1, 2, 2, new float[] {9, 1, 1}, 1, d),
          (d, a) -> { Norvane.calculatePartialSumsDotF32(copy(a, CODEBOOK), 1, 2, 2, copy(a, new float[] {9, 1, 1}), 1, d);
            return null; }),
      new InPlace("distance row 0: [1, 13]", new float[] {-1, -1, -1}, new float[] {1, 13, -1},
          d -> Norvane.calculatePartialSumsEuclideanF32(CODEBOOK, 0, 2, 2, new float[] {1, 1}, 0, d),
          (d, a) -> { Norvane.calculatePartialSumsEuclideanF32(copy(a, CODEBOOK), 0, 2, 2, copy(a, new float[] {1, 1}), 0, d);
            return null; }),
      new InPlace("self magnitude row 0: [5, 25]", new float[] {-1, -1}, new float[] {5, 25},
          d -> Norvane.calculatePartialSumsSelfMagnitudeF32(CODEBOOK, 0, 2, 2, d),
          (d, a) -> { Norvane.calculatePartialSumsSelfMagnitudeF32(copy(a, CODEBOOK), 0, 2, 2, d); return null; }),
      new InPlace("shuffle below one block changes nothing", new float[] {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
          new float[] {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
          d -> Norvane.nvqShuffleQueryInPlace8bit(d, 0, 15),
          (d, a) -> { Norvane.nvqShuffleQueryInPlace8bit(d, 0, 15); return null; }),
    };
    for (InPlace c : inPlace) {
      t.test("known: " + c.name, () -> {
        float[] heap = c.dst.clone();
        c.array.accept(heap);
        bits(c.expected, heap, "array form");
        try (Arena arena = Arena.ofConfined()) {
          MemorySegment seg = copy(arena, c.dst);
          c.segment.apply(seg, arena);
          bits(c.expected, seg.toArray(ValueLayout.JAVA_FLOAT), "segment form");
        }
      });
    }

    t.test("known: shuffle of a full block puts element 4 at position 1", () -> {
      float[] q = new float[64];
      for (int i = 0; i < q.length; i++) q[i] = i;
      Norvane.nvqShuffleQueryInPlace8bit(q, 0, 64);
      bits(4f, q[1], "position 1");
      bits(0f, q[0], "position 0");
      bits(63f, q[63], "position 63");
    });
    t.test("known: quantize: the range's ends are 0 and 255, NaN and below are 0", () -> {
      byte[] codes = new byte[6];
      Norvane.nvqQuantize8bit(new float[] {-1f, 1f, -5f, nan, 5f}, 0, 5, 4f, 0f, -1f, 1f, codes, 1);
      TestRunner.equal("[0, 0, -1, 0, 0, -1]", java.util.Arrays.toString(codes), "codes (255 prints as -1)");
      try (Arena arena = Arena.ofConfined()) {
        MemorySegment seg = arena.allocate(6);
        Norvane.nvqQuantize8bit(copy(arena, new float[] {-1f, 1f, -5f, nan, 5f}), 0, 5, 4f, 0f, -1f, 1f, seg, 1);
        TestRunner.equal(java.util.Arrays.toString(codes), java.util.Arrays.toString(seg.toArray(ValueLayout.JAVA_BYTE)),
            "segment form");
      }
    });
    t.test("known: activeIsa is a level name; maxIsaEnv mirrors NORVANE_MAX_ISA", () -> {
      String isa = Norvane.activeIsa();
      if (!java.util.Set.of("sse42", "avx2", "avx3", "avx3_dl", "avx3_spr").contains(isa)) {
        throw new AssertionError("activeIsa " + isa);
      }
      String env = System.getenv("NORVANE_MAX_ISA");
      if (env == null) TestRunner.equal("null", String.valueOf(Norvane.maxIsaEnv()), "maxIsaEnv");
    });
  }
}

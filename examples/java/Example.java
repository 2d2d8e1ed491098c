// SPDX-License-Identifier: Apache-2.0
// Scores vectors from Java through the norvane binding: plain arrays, off-heap
// segments, a PQ code against a query's table, an NVQ code, and a flat index.
//
//   java --enable-native-access=ALL-UNNAMED -cp norvane.jar \
//        -Dnorvane.library.path=DIR_OF_libnorvane.so.0 Example.java
import java.lang.foreign.Arena;
import java.lang.foreign.MemorySegment;
import java.lang.foreign.ValueLayout;
import org.norvane.FlatIndex;
import org.norvane.Norvane;
import org.norvane.Search;

public class Example {
  public static void main(String[] args) {
    System.out.println("kernel set: " + Norvane.activeIsa());

    // Two vectors in one array: the second starts at element 4.
    float[] rows = {1, 2, 3, 4, 4, 3, 2, 1};
    System.out.printf("dot %.1f  squared distance %.1f  cosine %.4f%n",
        Norvane.dotProductF32(rows, 0, rows, 4, 4),
        Norvane.euclideanF32(rows, 0, rows, 4, 4),
        Norvane.cosineF32(rows, 0, rows, 4, 4));

    try (Arena arena = Arena.ofConfined()) {
      // Off-heap rows: the same calls on MemorySegments, offsets in floats.
      MemorySegment offHeap = arena.allocateFrom(ValueLayout.JAVA_FLOAT, rows);
      System.out.printf("off-heap dot %.1f%n", Norvane.dotProductF32(offHeap, 0, offHeap, 4, 4));

      // PQ: 2 subspaces of 2 floats, 4 centroids each. Build the query's dot table
      // once, then a code's score is one table sum.
      int subspaces = 2, size = 2, clusters = 4;
      float[][] codebooks = {{0, 0, 1, 0, 0, 1, 1, 1}, {0, 0, 2, 0, 0, 2, 2, 2}};
      float[] query = {1, 2, 3, 4};
      float[] table = new float[subspaces * clusters];
      for (int m = 0; m < subspaces; m++) {
        Norvane.calculatePartialSumsDotF32(codebooks[m], m, size, clusters, query, m * size, table);
      }
      byte[] code = {3, 1};  // centroid (1, 1) then (2, 0): the vector (1, 1, 2, 0)
      System.out.printf("PQ dot with code [3, 1]: %.1f%n", Norvane.assembleAndSumF32(table, clusters, code, 0, subspaces));
      try {
        Norvane.assembleAndSumF32(table, clusters, new byte[] {3, 9}, 0, subspaces);
      } catch (IllegalArgumentException e) {
        System.out.println("refused: " + e.getMessage());
      }
    }

    // NVQ: encode a vector as one byte per element, then score a shuffled query.
    float[] x = {-0.5f, 0.25f, 0.75f, 1f, -1f, 0f, 0.5f, -0.25f};
    byte[] codes = new byte[x.length];
    Norvane.nvqQuantize8bit(x, 0, x.length, 4f, 0f, -1f, 1f, codes, 0);
    float[] q = x.clone();
    Norvane.nvqShuffleQueryInPlace8bit(q, 0, q.length);
    System.out.printf("NVQ squared distance of x from its own code: %.6f%n",
        Norvane.nvqSquareL2Distance8bit(q, 0, codes, 0, x.length, 4f, 0f, -1f, 1f));

    // A flat index: add vectors, get the k nearest ids and squared distances.
    try (FlatIndex index = new FlatIndex(4, Search.Metric.L2)) {
      index.add(new float[] {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, 0, 3);
      FlatIndex.Result nearest = index.search(new float[] {0.9f, 1, 1.1f, 1}, 2);
      System.out.printf("nearest ids %d, %d at squared distances %.2f, %.2f%n",
          nearest.ids()[0], nearest.ids()[1], nearest.scores()[0], nearest.scores()[1]);
    }
  }
}

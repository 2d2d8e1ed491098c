// SPDX-License-Identifier: Apache-2.0
package org.norvane;

import java.lang.foreign.Arena;
import java.lang.foreign.MemorySegment;
import java.lang.foreign.ValueLayout;
import java.util.Objects;
import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * A flat (exhaustive) vector index: vectors are added, and a search scores the
 * query against every one of them with the search library's kNN, returning the k
 * best ids (in order of addition, from 0) and their scores, best first. The rows
 * live off the Java heap, so a long search holds up no garbage collection.
 *
 * <p>Any number of threads may search at once; an add waits for the searches in
 * flight. After {@link #close()} every call throws IllegalStateException.
 */
public final class FlatIndex implements AutoCloseable {
  /** The k best rows of each query, row-major: entry q * k + j is query q's j-th best. */
  public record Result(long[] ids, float[] scores) {}

  private static final long INITIAL_ROWS = 64;
  private static final long ROW_ALIGNMENT = 64;

  private final int dimension;
  private final Search.Metric metric;
  private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();
  private Arena arena;  // null once closed
  private MemorySegment rows;
  private long size;

  /** An empty index of vectors of {@code dimension} floats, ranked by {@code metric}. */
  public FlatIndex(int dimension, Search.Metric metric) {
    if (dimension < 1) throw new IllegalArgumentException("dimension must be positive: " + dimension);
    this.dimension = dimension;
    this.metric = Objects.requireNonNull(metric, "metric");
    this.arena = Arena.ofShared();
    this.rows = arena.allocate(INITIAL_ROWS * rowBytes(), ROW_ALIGNMENT);
  }

  public int dimension() {
    return dimension;
  }

  public Search.Metric metric() {
    return metric;
  }

  /** The number of vectors added. */
  public long size() {
    lock.readLock().lock();
    try {
      open();
      return size;
    } finally {
      lock.readLock().unlock();
    }
  }

  /** Adds one vector of dimension floats; returns its id. */
  public long add(float[] vector) {
    return add(vector, 0, 1);
  }

  /** Adds count vectors stored one after another from vectors[offset]; returns the first one's id. */
  public long add(float[] vectors, int offset, int count) {
    if (count < 0) throw new IllegalArgumentException("count is negative: " + count);
    Objects.checkFromIndexSize(offset, Checks.product(count, dimension), vectors.length);
    lock.writeLock().lock();
    try {
      open();
      reserve(size + count);
      MemorySegment.copy(vectors, offset, rows, ValueLayout.JAVA_FLOAT, size * rowBytes(), count * dimension);
      long first = size;
      size += count;
      return first;
    } finally {
      lock.writeLock().unlock();
    }
  }

  /** The k best vectors for one query of dimension floats. */
  public Result search(float[] query, int k) {
    return search(query, 0, 1, k);
  }

  /** The k best vectors for each of queryCount queries stored one after another from queries[offset]. */
  public Result search(float[] queries, int offset, int queryCount, int k) {
    if (queryCount < 0 || k < 0) throw new IllegalArgumentException("queryCount and k must be non-negative");
    long queryFloats = Checks.product(queryCount, dimension);
    Objects.checkFromIndexSize(offset, queryFloats, queries.length);
    long results = Checks.product(queryCount, k);
    if (results > Integer.MAX_VALUE - 8) throw new IllegalArgumentException("too many results: " + results);
    long[] ids = new long[(int) results];
    float[] scores = new float[(int) results];
    lock.readLock().lock();
    try (Arena call = Arena.ofConfined()) {
      open();
      // Off-heap copies, so the call runs as an ordinary downcall however long it takes.
      MemorySegment q = call.allocate(Math.max(queryFloats, 1) * Float.BYTES, ROW_ALIGNMENT);
      MemorySegment.copy(queries, offset, q, ValueLayout.JAVA_FLOAT, 0, (int) queryFloats);
      MemorySegment outIds = call.allocate(Math.max(results, 1) * Long.BYTES, Long.BYTES);
      MemorySegment outScores = call.allocate(Math.max(results, 1) * Float.BYTES, Float.BYTES);
      Search.knnF32(metric, q, 0, dimension, queryCount, rows, 0, dimension, size, dimension, k, outIds, 0,
          outScores, 0);
      MemorySegment.copy(outIds, ValueLayout.JAVA_LONG, 0, ids, 0, ids.length);
      MemorySegment.copy(outScores, ValueLayout.JAVA_FLOAT, 0, scores, 0, scores.length);
    } finally {
      lock.readLock().unlock();
    }
    return new Result(ids, scores);
  }

  /** Frees the rows; later calls throw IllegalStateException. Closing twice is harmless. */
  @Override
  public void close() {
    lock.writeLock().lock();
    try {
      if (arena != null) arena.close();
      arena = null;
      rows = null;
    } finally {
      lock.writeLock().unlock();
    }
  }

  private long rowBytes() {
    return (long) dimension * Float.BYTES;
  }

  private void open() {
    if (arena == null) throw new IllegalStateException("the index is closed");
  }

  // Grows by doubling into a new arena; the old one is freed under the write lock,
  // so no search still reads it.
  private void reserve(long needed) {
    long capacity = rows.byteSize() / rowBytes();
    if (needed <= capacity) return;
    long grown = Math.max(needed, capacity * 2);
    Arena bigger = Arena.ofShared();
    MemorySegment moved = bigger.allocate(Checks.product(grown, rowBytes()), ROW_ALIGNMENT);
    MemorySegment.copy(rows, 0, moved, 0, size * rowBytes());
    arena.close();
    arena = bigger;
    rows = moved;
  }
}

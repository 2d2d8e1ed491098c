// SPDX-License-Identifier: Apache-2.0
package org.norvane.tests;

import java.lang.foreign.Arena;
import java.lang.foreign.MemorySegment;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import org.norvane.Norvane;

/** Many threads at once, arenas closed under running calls, codes changed under a call. */
final class ThreadsTest {
  private ThreadsTest() {}

  static final int THREADS = 15;

  /** A shared arena refuses to close while a downcall holds one of its segments: retry. */
  static void closeWhenIdle(Arena arena) {
    while (true) {
      try {
        arena.close();
        return;
      } catch (IllegalStateException held) {
        Thread.onSpinWait();
      }
    }
  }

  static void run(TestRunner t) {
    t.test("threads: 15 threads calling every case at once give one thread's bits", () -> {
      List<String> lines = Cases.lines();
      List<String> alone = new ArrayList<>();
      for (String line : lines) alone.add(Cases.answer(line));
      ExecutorService pool = Executors.newFixedThreadPool(THREADS);
      try {
        CountDownLatch start = new CountDownLatch(1);
        List<Future<List<String>>> results = new ArrayList<>();
        for (int k = 0; k < THREADS; k++) {
          int shift = k * 37;  // each thread walks the cases from its own start
          results.add(pool.submit(() -> {
            start.await();
            String[] mine = new String[lines.size()];
            for (int round = 0; round < 3; round++) {
              for (int j = 0; j < lines.size(); j++) {
                int i = (j + shift) % lines.size();
                String answer = Cases.answer(lines.get(i));
                if (round > 0 && !answer.equals(mine[i])) throw new AssertionError("round " + round + " " + lines.get(i));
                mine[i] = answer;
              }
            }
            return List.of(mine);
          }));
        }
        start.countDown();
        for (Future<List<String>> r : results) {
          List<String> got = r.get();
          for (int i = 0; i < lines.size(); i++) TestRunner.equal(alone.get(i), got.get(i), lines.get(i));
        }
      } finally {
        pool.shutdownNow();
      }
    });

    t.test("threads: closing a shared arena under running calls throws, never crashes", () -> {
      int n = 1536;
      AtomicLong calls = new AtomicLong(), refused = new AtomicLong();
      for (int trial = 0; trial < 20; trial++) {
        Arena arena = Arena.ofShared();
        MemorySegment a = Cases.copy(arena, new float[n]);
        MemorySegment codes = arena.allocate(n);
        float[] table = new float[n * 16];
        AtomicBoolean stop = new AtomicBoolean();
        List<Thread> callers = new ArrayList<>();
        for (int k = 0; k < 4; k++) {
          Thread caller = new Thread(() -> {
            while (!stop.get()) {
              try {
                Norvane.dotProductF32(a, 0, a, 0, n);
                Norvane.addScalarInPlaceF32(a, 0, 0f, n);
                Norvane.assembleAndSumF32(MemorySegment.ofArray(table), 16, codes, 0, n);
                calls.incrementAndGet();
              } catch (IllegalStateException closed) {
                refused.incrementAndGet();
                return;
              }
            }
          });
          caller.start();
          callers.add(caller);
        }
        Thread.sleep(2);
        closeWhenIdle(arena);
        stop.set(true);
        for (Thread caller : callers) caller.join();
      }
      if (refused.get() == 0) throw new AssertionError("no call saw the closed arena (" + calls.get() + " calls)");
    });

    t.test("threads: a code byte changed after the call starts never reaches the kernel unchecked", () -> {
      // One thread flips a byte between valid (3) and out of range (200) while others
      // score; every call either throws or returns a sum of valid entries only.
      int m = 64, clusters = 4;
      byte[] codes = new byte[m];
      float[] table = new float[m * clusters];
      java.util.Arrays.fill(table, 1f);
      AtomicBoolean stop = new AtomicBoolean();
      Thread flipper = new Thread(() -> {
        while (!stop.get()) {
          codes[17] = (byte) 200;
          codes[17] = 3;
        }
      });
      flipper.start();
      try {
        for (int i = 0; i < 200_000; i++) {
          try {
            TestRunner.bits(m, Norvane.assembleAndSumF32(table, clusters, codes, 0, m), "sum of 64 ones");
          } catch (IllegalArgumentException rejected) {
            // the copy held 200: refused before the kernel
          }
        }
      } finally {
        stop.set(true);
        flipper.join();
      }
    });

    t.test("threads: use after close throws IllegalStateException", () -> {
      Arena arena = Arena.ofConfined();
      MemorySegment a = Cases.copy(arena, new float[] {1, 2, 3});
      TestRunner.bits(14f, Norvane.dotProductF32(a, 0, a, 0, 3), "before close");
      arena.close();
      try {
        Norvane.dotProductF32(a, 0, a, 0, 3);
        throw new AssertionError("returned after close");
      } catch (IllegalStateException expected) {
        // the documented answer
      }
    });

    t.test("threads: a confined segment from another thread throws WrongThreadException", () -> {
      try (Arena arena = Arena.ofConfined()) {
        MemorySegment a = Cases.copy(arena, new float[] {1, 2, 3});
        Throwable[] thrown = new Throwable[1];
        Thread other = new Thread(() -> {
          try {
            Norvane.maxF32(a, 0, 3);
          } catch (Throwable e) {
            thrown[0] = e;
          }
        });
        other.start();
        other.join();
        if (!(thrown[0] instanceof WrongThreadException)) throw new AssertionError("got " + thrown[0]);
      }
    });
  }
}

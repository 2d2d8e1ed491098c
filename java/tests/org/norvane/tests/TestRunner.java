// SPDX-License-Identifier: Apache-2.0
package org.norvane.tests;

import java.util.ArrayList;
import java.util.List;

/**
 * A plain test runner: each test is a named body that passes by returning; a
 * skipped test says why. Prints every failure, then "N passed, N failed, N skipped".
 */
public final class TestRunner {
  /** Thrown by a test that cannot run here (for example a kernel set the CPU lacks). */
  static final class Skip extends RuntimeException {
    private static final long serialVersionUID = 1L;

    Skip(String why) {
      super(why);
    }
  }

  interface Body {
    void run() throws Exception;
  }

  private int passed, failed, skipped;
  private final List<String> failures = new ArrayList<>();

  void test(String name, Body body) {
    try {
      body.run();
      passed++;
      System.out.println("ok    " + name);
    } catch (Skip skip) {
      skipped++;
      System.out.println("skip  " + name + ": " + skip.getMessage());
    } catch (Throwable t) {
      failed++;
      failures.add(name);
      System.out.println("FAIL  " + name + ": " + t);
      for (StackTraceElement e : t.getStackTrace()) {
        if (e.getClassName().startsWith("org.norvane")) System.out.println("        at " + e);
      }
    }
  }

  public static void main(String[] args) throws Exception {
    TestRunner runner = new TestRunner();
    String only = args.length > 0 ? args[0] : "";
    if (only.isEmpty() || only.equals("known")) KnownValuesTest.run(runner);
    if (only.isEmpty() || only.equals("misuse")) MisuseTest.run(runner);
    if (only.isEmpty() || only.equals("threads")) ThreadsTest.run(runner);
    if (only.isEmpty() || only.equals("isa")) IsaTest.run(runner);
    if (only.isEmpty() || only.equals("search")) SearchTest.run(runner);
    if (only.isEmpty() || only.equals("floor")) FloorTest.run(runner);
    System.out.println(runner.passed + " passed, " + runner.failed + " failed, " + runner.skipped + " skipped");
    if (!runner.failures.isEmpty()) System.out.println("failed: " + String.join(", ", runner.failures));
    // The project's test script sums every step's counts from this file.
    String counts = System.getenv("NORVANE_STEP_COUNTS");
    if (counts != null && !counts.isEmpty()) {
      java.nio.file.Files.writeString(java.nio.file.Path.of(counts), runner.passed + " " + runner.failed + "\n");
    }
    System.exit(runner.failed == 0 ? 0 : 1);
  }

  static void equal(Object expected, Object actual, String what) {
    if (!expected.equals(actual)) throw new AssertionError(what + ": expected " + expected + ", got " + actual);
  }

  /** Floats compared by bit pattern, so -0.0 and NaN payloads count. */
  static void bits(float expected, float actual, String what) {
    if (Float.floatToRawIntBits(expected) != Float.floatToRawIntBits(actual)) {
      throw new AssertionError(what + ": expected " + expected + " (" + Cases.hex(expected) + "), got " + actual
          + " (" + Cases.hex(actual) + ")");
    }
  }

  static void bits(float[] expected, float[] actual, String what) {
    equal(expected.length, actual.length, what + " length");
    for (int i = 0; i < expected.length; i++) bits(expected[i], actual[i], what + "[" + i + "]");
  }
}

// SPDX-License-Identifier: Apache-2.0
package org.norvane.tests;

import org.norvane.CpuFloor;

/** The floor check reads the kernel's feature names, not the marketing ones. */
final class FloorTest {
  private FloorTest() {}

  // A flags line of /proc/cpuinfo, and the floor features it lacks.
  private static final String[][] CASES = {
      {"flags\t\t: fpu sse sse2 pni ssse3 sse4_1 sse4_2 avx avx2", ""},
      {"flags\t\t: fpu sse sse2 pni ssse3 sse4_1", ""},                 // Penryn: no SSE4.2 needed
      {"flags\t\t: fpu sse sse2 pni cx16 popcnt", "SSSE3, SSE4.1"},     // qemu64
      {"flags\t\t: fpu sse sse2 pni ssse3", "SSE4.1"},                  // Core 2 before Penryn
      {"flags\t\t: fpu sse sse2 sse3 ssse3 sse4_1", "SSE3"},            // SSE3 is listed as pni
      {"flags\t\t: fpu sse sse2 ssse3x sse4_1_ pni", "SSSE3, SSE4.1"},  // whole names only
  };

  static void run(TestRunner t) {
    for (String[] c : CASES) {
      t.test("floor: " + c[0].replaceFirst("^flags\\s*: ", "") + " lacks '" + c[1] + "'",
          () -> TestRunner.equal(c[1], CpuFloor.missingFeatures(c[0]), "missing features"));
    }
    t.test("floor: the refusal names what is missing and what is needed", () -> {
      String message = CpuFloor.belowFloorMessage("SSSE3, SSE4.1");
      if (!message.startsWith("this processor lacks SSSE3, SSE4.1: ")
          || !message.contains("x86-64 with SSE3, SSSE3, SSE4.1")) {
        throw new AssertionError(message);
      }
    });
  }
}

// SPDX-License-Identifier: Apache-2.0
package org.norvane;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The processor floor: the extensions the lowest kernel set executes (SSE3,
 * SSSE3, SSE4.1). The library binds that set without a test, so on an older
 * processor the first kernel dies with SIGILL and takes the JVM with it; the
 * binding checks first and refuses to load instead, with the same message as
 * the {@code norvane info} tool. Java cannot run CPUID, so the check reads the
 * kernel's feature list in {@code /proc/cpuinfo}.
 */
public final class CpuFloor {
  private CpuFloor() {}

  // The name the floor message uses, and the flag /proc/cpuinfo lists it as.
  private static final String[][] FEATURES = {{"SSE3", "pni"}, {"SSSE3", "ssse3"}, {"SSE4.1", "sse4_1"}};

  /** The floor features missing from a {@code flags} line of /proc/cpuinfo, as "SSSE3, SSE4.1"; empty when none. */
  public static String missingFeatures(String flagsLine) {
    List<String> flags = List.of(flagsLine.replaceFirst("^[^:]*:", "").trim().split("\\s+"));
    List<String> missing = new ArrayList<>();
    for (String[] feature : FEATURES) {
      if (!flags.contains(feature[1])) missing.add(feature[0]);
    }
    return String.join(", ", missing);
  }

  /** One sentence for a person: what is missing and what is needed. */
  public static String belowFloorMessage(String missing) {
    List<String> names = new ArrayList<>();
    for (String[] feature : FEATURES) names.add(feature[0]);
    return "this processor lacks " + missing + ": norvane's kernels need x86-64 with " + String.join(", ", names)
        + " (Intel Penryn, AMD Bulldozer or later; on a virtual machine, "
        + "choose a processor model that passes them through)";
  }

  /** Throws UnsatisfiedLinkError when this processor is below the floor; does nothing where it cannot tell. */
  static void check() {
    String flags;
    try {
      flags = Files.readAllLines(Path.of("/proc/cpuinfo")).stream()
          .filter(line -> line.startsWith("flags")).findFirst().orElse(null);
    } catch (IOException | SecurityException unreadable) {
      return;
    }
    if (flags == null) return;
    String missing = missingFeatures(flags);
    if (!missing.isEmpty()) throw new UnsatisfiedLinkError(belowFloorMessage(missing));
  }
}

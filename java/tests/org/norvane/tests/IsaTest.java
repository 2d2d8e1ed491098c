// SPDX-License-Identifier: Apache-2.0
package org.norvane.tests;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import org.norvane.Norvane;

/**
 * Each kernel set in a child JVM (NORVANE_MAX_ISA), every case compared with the C
 * library's bits from the oracle program run under the same cap. A set the CPU
 * lacks is skipped with a message.
 */
final class IsaTest {
  private IsaTest() {}

  static final String[] SETS = {"sse42", "avx2", "avx3"};
  static final String ORACLE_PROPERTY = "norvane.oracle";

  static void run(TestRunner t) {
    for (String set : SETS) {
      t.test("isa " + set + ": every case matches the C library's bits, both forms", () -> runChild(set));
    }
  }

  private static void runChild(String set) throws IOException, InterruptedException {
    String oracle = System.getProperty(ORACLE_PROPERTY);
    if (oracle == null) throw new AssertionError("-D" + ORACLE_PROPERTY + "=PATH to the oracle program is not set");
    List<String> command = new ArrayList<>(List.of(
        ProcessHandle.current().info().command().orElse(System.getProperty("java.home") + "/bin/java"),
        "--enable-native-access=ALL-UNNAMED", "-cp", System.getProperty("java.class.path"),
        "-D" + ORACLE_PROPERTY + "=" + oracle));
    String libraryPath = System.getProperty("norvane.library.path");
    if (libraryPath != null) command.add("-Dnorvane.library.path=" + libraryPath);
    command.add(Child.class.getName());
    ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
    builder.environment().put("NORVANE_MAX_ISA", set);
    Process child = builder.start();
    String output = new String(child.getInputStream().readAllBytes(), StandardCharsets.UTF_8).strip();
    int code = child.waitFor();
    if (code == Child.SKIPPED) throw new TestRunner.Skip(output);
    if (code != 0) throw new AssertionError("child JVM exited " + code + ":\n" + output);
  }

  /** The child JVM: the cap is in force, and every case matches the oracle. */
  public static final class Child {
    static final int SKIPPED = 3;

    public static void main(String[] args) throws Exception {
      String cap = System.getenv("NORVANE_MAX_ISA");
      String active = Norvane.activeIsa();
      TestRunner.equal(cap, Norvane.maxIsaEnv(), "maxIsaEnv");
      if (!active.startsWith(cap)) {
        System.out.println("this CPU cannot run " + cap + " (the library chose " + active + ")");
        System.exit(SKIPPED);
      }
      List<String> lines = Cases.lines();
      List<String> expected = oracle(System.getProperty(ORACLE_PROPERTY), lines);
      int mismatches = 0;
      for (int i = 0; i < lines.size(); i++) {
        String got = Cases.answer(lines.get(i));
        if (!got.equals(expected.get(i))) {
          if (++mismatches <= 10) System.out.println(lines.get(i) + ": C " + expected.get(i) + ", Java " + got);
        }
      }
      if (mismatches > 0) {
        System.out.println(mismatches + " of " + lines.size() + " cases differ on " + active);
        System.exit(1);
      }
      SearchTest.compareAll();
      System.out.println(lines.size() + " cases match on " + active + ", and the search calls the single calls");
    }

    /** Feeds every line to the oracle (same environment, so the same cap) and reads one answer per line. */
    static List<String> oracle(String program, List<String> lines) throws IOException, InterruptedException {
      Process process = new ProcessBuilder(program).redirectError(ProcessBuilder.Redirect.INHERIT).start();
      Thread feeder = new Thread(() -> {
        try (Writer in = new OutputStreamWriter(process.getOutputStream(), StandardCharsets.US_ASCII)) {
          for (String line : lines) in.write(line + "\n");
        } catch (IOException e) {
          throw new java.io.UncheckedIOException(e);
        }
      });
      feeder.start();
      List<String> answers = new ArrayList<>();
      try (BufferedReader out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.US_ASCII))) {
        for (String answer; (answer = out.readLine()) != null; ) answers.add(answer);
      }
      feeder.join();
      TestRunner.equal(0, process.waitFor(), "oracle exit code");
      TestRunner.equal(lines.size(), answers.size(), "oracle answers");
      return answers;
    }
  }
}

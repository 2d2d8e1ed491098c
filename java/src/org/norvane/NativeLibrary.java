// SPDX-License-Identifier: Apache-2.0
package org.norvane;

import java.io.File;
import java.lang.foreign.Arena;
import java.lang.foreign.FunctionDescriptor;
import java.lang.foreign.Linker;
import java.lang.foreign.MemorySegment;
import java.lang.foreign.SymbolLookup;
import java.lang.invoke.MethodHandle;
import java.net.URISyntaxException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * Finds and loads one of the norvane shared libraries, and makes its downcall
 * handles. The places searched, in order:
 * <ol>
 *   <li>the system property {@code norvane.library.path}: directories (separated
 *       by {@code :}) holding the library, or a library file whose directory does;</li>
 *   <li>each directory of {@code java.library.path};</li>
 *   <li>the prefix this jar is installed in ({@code PREFIX/share/java/norvane.jar}
 *       finds {@code PREFIX/lib} and {@code PREFIX/lib/<multiarch>});</li>
 *   <li>the system's own search by file name (LD_LIBRARY_PATH, the loader cache).</li>
 * </ol>
 * The libraries stay loaded for the life of the JVM (global arena): a handle can
 * never outlive its code.
 */
final class NativeLibrary {
  static final String PATH_PROPERTY = "norvane.library.path";

  private static final Linker LINKER = Linker.nativeLinker();
  // A heap-access critical call keeps the collector off the arrays for its
  // duration, which costs more per call than one on native memory only.
  private static final Linker.Option[] HEAP = {Linker.Option.critical(true)};
  private static final Linker.Option[] OFF_HEAP = {Linker.Option.critical(false)};
  private static final Linker.Option[] PLAIN = {};

  private final SymbolLookup lookup;
  private final String fileName;

  private NativeLibrary(SymbolLookup lookup, String fileName) {
    this.lookup = lookup;
    this.fileName = fileName;
  }

  /**
   * Loads {@code fileName} (for example {@code libnorvane.so.0}) or throws
   * UnsatisfiedLinkError, also when the processor is below the kernels' floor.
   */
  static NativeLibrary load(String fileName) {
    CpuFloor.check();
    List<String> tried = new ArrayList<>();
    for (Path candidate : candidates(fileName)) {
      tried.add(candidate.toString());
      if (Files.isRegularFile(candidate)) {
        return new NativeLibrary(SymbolLookup.libraryLookup(candidate, Arena.global()), fileName);
      }
    }
    tried.add(fileName + " through the system loader");
    try {
      return new NativeLibrary(SymbolLookup.libraryLookup(fileName, Arena.global()), fileName);
    } catch (IllegalArgumentException notFound) {
      UnsatisfiedLinkError error = new UnsatisfiedLinkError(
          fileName + " not found; tried " + String.join(", ", tried)
              + ". Set -D" + PATH_PROPERTY + "=DIR to the directory that holds it.");
      error.initCause(notFound);
      throw error;
    }
  }

  private static List<Path> candidates(String fileName) {
    List<Path> paths = new ArrayList<>();
    String property = System.getProperty(PATH_PROPERTY, "");
    for (String entry : property.split(File.pathSeparator)) {
      if (entry.isEmpty()) continue;
      Path given = Path.of(entry);
      // A directory, or a library file whose siblings are the other libraries.
      paths.add(Files.isDirectory(given) ? given.resolve(fileName) : given.resolveSibling(fileName));
    }
    for (String dir : System.getProperty("java.library.path", "").split(File.pathSeparator)) {
      if (!dir.isEmpty()) paths.add(Path.of(dir, fileName));
    }
    Path prefix = installPrefix();
    if (prefix != null) {
      paths.add(prefix.resolve("lib").resolve(fileName));
      paths.add(prefix.resolve("lib").resolve(multiarch()).resolve(fileName));
      paths.add(prefix.resolve("lib64").resolve(fileName));
    }
    return paths;
  }

  // PREFIX for a jar at PREFIX/share/java/*.jar, else null.
  private static Path installPrefix() {
    try {
      var source = NativeLibrary.class.getProtectionDomain().getCodeSource();
      if (source == null) return null;
      Path jar = Path.of(source.getLocation().toURI());
      Path java = jar.getParent();
      if (java == null || !java.endsWith(Path.of("share", "java"))) return null;
      return java.getParent().getParent();
    } catch (URISyntaxException | SecurityException | IllegalArgumentException e) {
      return null;
    }
  }

  private static String multiarch() {
    String arch = System.getProperty("os.arch");
    return ("amd64".equals(arch) || "x86_64".equals(arch) ? "x86_64" : arch) + "-linux-gnu";
  }

  /** One kernel's two downcalls: for native memory only, and for arguments on the Java heap. */
  record Downcall(MethodHandle offHeap, MethodHandle heap) {}

  /**
   * Two critical downcalls, for native memory and for heap arrays (passed in
   * place). The kernels run a bounded time and never block or call back, so
   * neither leaves the Java thread state.
   */
  Downcall downcall(String name, FunctionDescriptor descriptor) {
    MemorySegment symbol = symbol(name);
    return new Downcall(LINKER.downcallHandle(symbol, descriptor, OFF_HEAP),
        LINKER.downcallHandle(symbol, descriptor, HEAP));
  }

  /**
   * For calls whose time grows with their counts (the search library's): native
   * memory takes an ordinary downcall, so a long call holds up no safepoint and no
   * collection; heap arrays need the critical one, which reaches them in place.
   */
  Downcall longDowncall(String name, FunctionDescriptor descriptor) {
    MemorySegment symbol = symbol(name);
    return new Downcall(LINKER.downcallHandle(symbol, descriptor, PLAIN),
        LINKER.downcallHandle(symbol, descriptor, HEAP));
  }

  /** An ordinary downcall: the thread leaves Java, so a long call holds up no safepoint. */
  MethodHandle plain(String name, FunctionDescriptor descriptor) {
    return LINKER.downcallHandle(symbol(name), descriptor, PLAIN);
  }

  private MemorySegment symbol(String name) {
    return lookup.find(name).orElseThrow(
        () -> new UnsatisfiedLinkError(fileName + " has no symbol " + name));
  }
}

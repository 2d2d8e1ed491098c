// SPDX-License-Identifier: Apache-2.0
/** The norvane kernels and search calls for the JVM, on the Foreign Function & Memory API. */
module org.norvane {
  exports org.norvane;
}

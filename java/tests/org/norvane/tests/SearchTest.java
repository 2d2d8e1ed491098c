package org.norvane.tests;

final class SearchTest {
  private SearchTest() {}

  static void run(TestRunner t) {}
}

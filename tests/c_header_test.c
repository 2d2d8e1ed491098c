// SPDX-License-Identifier: Apache-2.0
/* The public header compiles as C and every export links and answers. */
#include <float.h>
#include <stdio.h>
#include <string.h>

#include "norvane_simd.h"

// Each failed check adds one here instead of stopping, so a single run reports every mismatch and
// main turns the total into its exit status.
static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

int main(void) {
  const float a[] = {3.0f, 4.0f};
  const float zero[] = {0.0f, 0.0f};
  float v[] = {1.0f, 2.0f, 3.0f};
  const float ones[] = {1.0f, 1.0f, 1.0f};

  check(cosine_f32(a, 0, a, 0, 2) == 1.0f, "cosine_f32");
  check(dot_product_f32(a, 0, a, 0, 2) == 25.0f, "dot_product_f32");
  // The expected value is the squared distance, 3*3 + 4*4 = 25, with no square root taken.
  check(euclidean_f32(zero, 0, a, 0, 2) == 25.0f, "euclidean_f32");
  // From here v carries over between calls, so their order matters: it becomes {2, 3, 4}, then
  // returns to {1, 2, 3}.
  add_in_place_f32(v, ones, 3);
  check(v[0] == 2.0f && v[2] == 4.0f, "add_in_place_f32");
  sub_in_place_f32(v, ones, 3);
  check(v[0] == 1.0f && v[2] == 3.0f, "sub_in_place_f32");
  add_scalar_in_place_f32(v, 2.0f, 3);
  check(v[1] == 4.0f, "add_scalar_in_place_f32");
  sub_scalar_in_place_f32(v, 2.0f, 3);
  check(v[1] == 2.0f, "sub_scalar_in_place_f32");
  // An empty array must give -FLT_MAX, the lowest finite float.
  check(max_f32(v, 3) == 3.0f && max_f32(v, 0) == -FLT_MAX, "max_f32");
  min_in_place_f32(v, ones, 3);
  check(v[0] == 1.0f && v[2] == 1.0f, "min_in_place_f32");
  check(norvane_simd_get_active_isa() != NULL, "norvane_simd_get_active_isa");
  (void)norvane_simd_get_max_isa_env();

  printf("C header and exports: %s (level %s)\n", failures ? "failed" : "ok",
         norvane_simd_get_active_isa());
  return failures ? 1 : 0;
}

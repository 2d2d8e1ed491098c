// PLACEHOLDER: the pq demo lands here.
#include "demo_support.h"

namespace norvane_demo {

void run_pq_demo() {}

}  // namespace norvane_demo

// PLACEHOLDER: the nvq demo lands here.
#include "demo_support.h"

namespace norvane_demo {

void run_nvq_demo() {}

}  // namespace norvane_demo

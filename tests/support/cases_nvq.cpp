// PLACEHOLDER: the nvq rows of the case table land here.
#include "kernel_cases.h"

namespace norvane_test {

std::vector<KernelCase> NvqCases() { return {}; }

}  // namespace norvane_test

// PLACEHOLDER: the pq rows of the case table land here.
#include "kernel_cases.h"

namespace norvane_test {

std::vector<KernelCase> PqCases() { return {}; }

}  // namespace norvane_test

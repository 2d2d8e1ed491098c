// PLACEHOLDER: the model of the pq kernels lands here.
#include "model/pq.h"

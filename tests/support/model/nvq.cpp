// PLACEHOLDER: the model of the nvq kernels lands here.
#include "model/nvq.h"

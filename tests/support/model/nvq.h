// PLACEHOLDER: the model of the nvq kernels lands here.
#ifndef NORVANE_TESTS_MODEL_NVQ_H_
#define NORVANE_TESTS_MODEL_NVQ_H_

#include "model/common.h"

#endif  // NORVANE_TESTS_MODEL_NVQ_H_

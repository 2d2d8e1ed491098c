// PLACEHOLDER: the model of the pq kernels lands here.
#ifndef NORVANE_TESTS_MODEL_PQ_H_
#define NORVANE_TESTS_MODEL_PQ_H_

#include "model/common.h"

#endif  // NORVANE_TESTS_MODEL_PQ_H_

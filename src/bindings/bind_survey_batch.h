#pragma once

#include <pybind11/pybind11.h>

// Registers the class `SurveyBatch`: the planners' environments stepped in batches.
void bind_survey_batch(pybind11::module_& m);

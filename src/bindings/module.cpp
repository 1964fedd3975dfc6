#include <pybind11/pybind11.h>

#include "bindings/bind_simulator.h"
#include "bindings/bind_survey_batch.h"

namespace py = pybind11;

PYBIND11_MODULE(pelagrin, m) {
  m.doc() = "optional module docstring";
  bind_simulator(m);
  bind_survey_batch(m);
  m.attr("__version__") = PELAGRIN_VERSION;
}

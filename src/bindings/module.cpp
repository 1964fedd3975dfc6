#include <pybind11/pybind11.h>

#include "bindings/bind_simulator.h"

namespace py = pybind11;

PYBIND11_MODULE(pelagrin, m) {
  m.doc() = "optional module docstring";
  bind_simulator(m);
  m.attr("__version__") = PELAGRIN_VERSION;
}

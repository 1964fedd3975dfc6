#pragma once

#include <pybind11/pybind11.h>

// Registers the class `pelagrin`: constructors, methods and read-only views.
void bind_simulator(pybind11::module_& m);

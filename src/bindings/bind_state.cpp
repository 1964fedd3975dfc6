// Copies and pickles: a simulator as the bytes of its snapshot and back.
#include <memory>
#include <string>
#include <utility>

#include "bindings/guarded_simulator.h"

namespace py = pybind11;

namespace {

// Restores a state into an instance that __new__ made. The whole state is
// checked while it is read, before the instance takes it: a refused state
// leaves the instance holding no simulator, as it was. A built instance is
// refused, rather than left as it is without a word.
void restore_state(const py::handle& self, const py::bytes& state) {
  const py::detail::type_info* info = py::detail::get_type_info(typeid(GuardedSimulator));
  if (!PyType_IsSubtype(Py_TYPE(self.ptr()), info->type)) {
    throw py::type_error("__setstate__ restores a pelagrin instance, not a " +
                         std::string(Py_TYPE(self.ptr())->tp_name));
  }
  auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
  const auto refuse_if_built = [&] {
    if (inst->get_value_and_holder(info, true).holder_constructed()) {
      throw std::runtime_error(
          "__setstate__ on a pelagrin instance that already holds a simulator: a state is restored only into an "
          "instance made by __new__ (pickle.loads and copy.copy make one)");
    }
  };
  refuse_if_built();
  std::string bytes = state;
  std::unique_ptr<GuardedSimulator> restored;
  {
    py::gil_scoped_release release;
    restored = std::make_unique<GuardedSimulator>(bytes, SIMULATOR::FromSnapshot{});
  }
  // Another thread may have restored this instance meanwhile.
  refuse_if_built();
  py::detail::value_and_holder held = inst->get_value_and_holder(info, true);
  py::detail::initimpl::construct<py::class_<GuardedSimulator>>(held, std::move(restored), false);
}

py::detail::function_record* setstate_record(const py::class_<GuardedSimulator>& cls) {
  const py::handle function = py::detail::get_function(cls.attr("__setstate__"));
  return py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function.ptr()));
}

}  // namespace

void bind_state(py::class_<GuardedSimulator>& cls) {
  // Copies and pickles hold the whole state, the generator's included, and
  // step to the original's bits; copy.copy and copy.deepcopy go through the
  // same state, so a copy never shares storage with the original.
  cls.def("__getstate__", [](GuardedSimulator& self) {
    return py::bytes(run_unlocked(self, [](SIMULATOR& s) { return s.snapshot(); }));
  });
  cls.def("__setstate__", &restore_state);
  // The binding library takes any __setstate__ for a constructor, and skips
  // a constructor called on a built instance without a word; this one is a
  // plain method, which checks that itself.
  setstate_record(cls)->is_constructor = false;
  // Every pickle protocol, and copy, as protocol 2 and above do by default:
  // the class's __new__, then __setstate__. Protocols 0 and 1 would otherwise
  // go through object's own reconstruction, which cannot make this type.
  cls.def(
      "__reduce_ex__",
      [](GuardedSimulator& self, int32_t /*protocol*/) -> py::tuple {
        py::object instance = py::cast(&self, py::return_value_policy::reference);
        return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"), py::make_tuple(py::type::of(instance)),
                              instance.attr("__getstate__")());
      },
      py::arg("protocol"));
}

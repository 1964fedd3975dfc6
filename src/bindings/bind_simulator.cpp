#include "bindings/bind_simulator.h"

#include <string>
#include <utility>

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>

#include "bindings/guarded_simulator.h"
#include "simulator/simulator.h"

namespace py = pybind11;

namespace {

// A read-only, zero-copy view of a member's current storage. Returned as a
// const Eigen map under the property's reference-internal policy, so NumPy gets
// a non-writeable array over the storage whose base is the instance (which the
// view keeps alive). The storage is never released while the instance lives, so
// the view stays readable after any later call.
template <typename Matrix, typename Get>
Eigen::Map<const Matrix> member_view(GuardedSimulator& simulator, Get get) {
  const typename Matrix::Scalar* data = nullptr;
  Eigen::Index rows = 0, cols = 0;
  const auto read = [&] {
    const auto& storage = get(static_cast<const SIMULATOR&>(simulator));
    data = storage.data();
    rows = storage.rows();
    cols = storage.cols();
  };
  // Attribute reads keep the interpreter lock, except while they wait for a
  // call on this instance to finish in another thread; the instance's lock is
  // released before the interpreter lock is taken back.
  std::unique_lock<CallLock> guard(simulator.call_lock, std::try_to_lock);
  if (guard.owns_lock()) {
    read();
  } else {
    py::gil_scoped_release release;
    const std::lock_guard<CallLock> hold(simulator.call_lock);
    read();
  }
  if constexpr (Matrix::ColsAtCompileTime == 1) {
    return Eigen::Map<const Matrix>(data, rows * cols);
  } else {
    return Eigen::Map<const Matrix>(data, rows, cols);
  }
}

template <typename Matrix, typename Scalar>
void def_view(py::class_<GuardedSimulator>& cls, const char* name, StableMatrix<Scalar> SIMULATOR::*member) {
  cls.def_property_readonly(name, [member](GuardedSimulator& self) {
    return member_view<Matrix>(self, [member](const SIMULATOR& s) -> const StableMatrix<Scalar>& { return s.*member; });
  });
}

// The same for a member read through its accessor (which may bring it up to
// date first, under the instance's lock).
template <typename Matrix, typename Scalar>
void def_view(py::class_<GuardedSimulator>& cls, const char* name,
              const StableMatrix<Scalar>& (SIMULATOR::*accessor)() const) {
  cls.def_property_readonly(name, [accessor](GuardedSimulator& self) {
    return member_view<Matrix>(self, [accessor](const SIMULATOR& s) -> const StableMatrix<Scalar>& {
      return (s.*accessor)();
    });
  });
}

}  // namespace

void bind_simulator(py::module_& m) {
  py::class_<GuardedSimulator> cls(m, "pelagrin");

  cls.def(py::init<const std::string&, double, double, double, double, double, int32_t, int32_t, int32_t, int32_t,
                   bool>(),
          py::arg("_filepath"), py::arg("_dt") = 10.0, py::arg("_kw") = 0.5, py::arg("_kc") = 1.0,
          py::arg("_gamma") = 1.0, py::arg("_flow") = 50.0, py::arg("_number_of_sources") = 3,
          py::arg("_max_contamination_value") = 5, py::arg("_source_fuel") = 1000, py::arg("_random_seed") = -1,
          py::arg("_triangular") = false);
  cls.def(py::init<IntMatrix, double, double, double, double, double, int32_t, int32_t, int32_t, int32_t, bool>(),
          py::arg("base_matrix"), py::arg("_dt") = 10.0, py::arg("_kw") = 0.5, py::arg("_kc") = 1.0,
          py::arg("_gamma") = 1.0, py::arg("_flow") = 50.0, py::arg("_number_of_sources") = 3,
          py::arg("_max_contamination_value") = 5, py::arg("_source_fuel") = 1000, py::arg("_random_seed") = -1,
          py::arg("_triangular") = false);

  cls.def("step", [](GuardedSimulator& self) { run_unlocked(self, [](SIMULATOR& s) { s.step(); }); });

  // Created once, here: the defaults that mean "draw or derive it".
  const auto no_int_matrix = py::array_t<int32_t>(std::vector<py::ssize_t>{0, 0});
  const auto no_matrix = py::array_t<double>(std::vector<py::ssize_t>{0, 0});
  const auto no_vector = py::array_t<double>(std::vector<py::ssize_t>{0});
  cls.def(
      "reset",
      [](GuardedSimulator& self, int32_t seed, IntMatrix sources, DoubleMatrix v, DoubleMatrix u, DoubleVector wind,
         DoubleMatrix particles) {
        run_unlocked(self, [&](SIMULATOR& s) {
          s.reset(seed, std::move(sources), std::move(v), std::move(u), std::move(wind), std::move(particles));
        });
      },
      py::arg("_seed") = -1, py::arg("_source_points_pos") = no_int_matrix, py::arg("_v") = no_matrix,
      py::arg("_u") = no_matrix, py::arg("_wind_speed") = no_vector, py::arg("_contamination_position") = no_matrix);

  cls.def(
      "get_normalized_density",
      [](GuardedSimulator& self, bool gaussian) {
        return run_unlocked(self, [gaussian](SIMULATOR& s) { return s.get_normalized_density(gaussian); });
      },
      py::arg("gaussian") = true);

  // Fields without a reset: the arguments as reset takes them, empty ones
  // keeping what the simulator has.
  cls.def(
      "update_fields",
      [](GuardedSimulator& self, DoubleMatrix v, DoubleMatrix u, DoubleVector wind) {
        run_unlocked(self, [&](SIMULATOR& s) { s.update_fields(std::move(v), std::move(u), std::move(wind)); });
      },
      py::arg("_v") = no_matrix, py::arg("_u") = no_matrix, py::arg("_wind_speed") = no_vector);

  // A reset whose particles keep the ids (and entry steps) given.
  const auto no_steps = py::array_t<int32_t>(std::vector<py::ssize_t>{0});
  cls.def(
      "reset_with_ids",
      [](GuardedSimulator& self, IdVector ids, StepVector entries, int32_t seed, IntMatrix sources, DoubleMatrix v,
         DoubleMatrix u, DoubleVector wind, DoubleMatrix particles, int32_t step_count, bool place_on_sources) {
        run_unlocked(self, [&](SIMULATOR& s) {
          s.reset(seed, std::move(sources), std::move(v), std::move(u), std::move(wind), std::move(particles), ids,
                  entries, step_count, place_on_sources);
        });
      },
      py::arg("particle_ids"), py::arg("entry_steps") = no_steps, py::arg("_seed") = -1,
      py::arg("_source_points_pos") = no_int_matrix, py::arg("_v") = no_matrix, py::arg("_u") = no_matrix,
      py::arg("_wind_speed") = no_vector, py::arg("_contamination_position") = no_matrix,
      // A run that carries on after particles were taken out keeps its step
      // count, and may be left with no particle at all.
      py::arg("_step_count") = 0, py::arg("_place_on_sources") = true);

  // Particles put in and taken out in the middle of a run, without a reset.
  cls.def(
      "add_particles",
      [](GuardedSimulator& self, DoubleMatrix positions) {
        run_unlocked(self, [&](SIMULATOR& s) { s.add_particles(positions); });
      },
      py::arg("positions"));
  cls.def(
      "remove_particles",
      [](GuardedSimulator& self, IdVector ids) { run_unlocked(self, [&](SIMULATOR& s) { s.remove_particles(ids); }); },
      py::arg("ids"));

  // Copies and pickles (bind_state.cpp).
  bind_state(cls);

  def_view<IntMatrix>(cls, "source_points", &SIMULATOR::source_points);
  def_view<DoubleMatrix>(cls, "contamination_position", &SIMULATOR::contamination_position);
  def_view<IntMatrix>(cls, "density", &SIMULATOR::density);
  def_view<IntMatrix>(cls, "x", &SIMULATOR::x);
  def_view<IntMatrix>(cls, "y", &SIMULATOR::y);
  def_view<DoubleMatrix>(cls, "u", &SIMULATOR::u);
  def_view<DoubleMatrix>(cls, "v", &SIMULATOR::v);
  def_view<DoubleVector>(cls, "wind_speed", &SIMULATOR::wind_speed);
  def_view<IdVector>(cls, "particle_ids", &SIMULATOR::particle_ids);
  def_view<StepVector>(cls, "entry_steps", &SIMULATOR::entry_steps);
}

#include "bindings/bind_survey_batch.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "bindings/guarded_simulator.h"
#include "environments/survey_batch.h"

namespace py = pybind11;

namespace {

class CallLockRef : public SimulatorLock {
 public:
  explicit CallLockRef(CallLock& lock) : lock_(lock) {}
  void lock() override { lock_.lock(); }
  void unlock() override { lock_.unlock(); }

 private:
  CallLock& lock_;
};

// The storage of `value`, checked to be an array of exactly this type, shape
// and order that may be written: a converted copy would take writes nobody reads.
template <typename T>
T* storage(py::handle value, const std::vector<py::ssize_t>& shape, const char* name, bool fortran = false) {
  if (!py::isinstance<py::array>(value)) throw py::type_error(std::string(name) + " must be a NumPy array");
  auto array = py::reinterpret_borrow<py::array>(value);
  if (!array.dtype().is(py::dtype::of<T>())) {
    throw py::type_error(std::string(name) + " has dtype " + py::str(array.dtype()).cast<std::string>() +
                         ", not " + py::str(py::dtype::of<T>()).cast<std::string>());
  }
  const int order = fortran ? py::array::f_style : py::array::c_style;
  if (!(array.flags() & order) || !array.writeable()) {
    throw py::value_error(std::string(name) + (fortran ? " must be Fortran-ordered" : " must be C-contiguous") +
                          " and writeable");
  }
  if (static_cast<std::size_t>(array.ndim()) != shape.size() ||
      !std::equal(shape.begin(), shape.end(), array.shape())) {
    throw py::value_error(std::string(name) + " has the wrong shape");
  }
  return static_cast<T*>(array.mutable_data());
}

template <typename T>
T* optional_storage(py::handle value, const std::vector<py::ssize_t>& shape, const char* name, bool needed) {
  if (!needed) return nullptr;
  if (value.is_none()) throw py::value_error(std::string(name) + " is needed by this batch's observations");
  return storage<T>(value, shape, name);
}

// The batch as Python holds it, with the objects whose storage its environments use.
class BoundBatch {
 public:
  BoundBatch(SurveyLayout layout, std::size_t count, int threads)
      : batch_(std::move(layout), count, threads), held_(count), locks_(count) {}

  void begin(std::size_t i, GuardedSimulator& simulator, py::object owner, py::object positions,
             py::object last_sensed, py::object sensed_density, py::object density) {
    if (i >= batch_.size()) throw py::index_error("no such environment in the batch");
    const SurveyLayout& l = batch_.layout();
    if (simulator.map.cols != l.width || simulator.map.rows != l.height) {
      throw py::value_error("the simulator's map is not the batch's");
    }
    SurveySlot slot;
    slot.simulator = &simulator;
    slot.positions = storage<int64_t>(positions, {l.drones, 2}, "positions");
    slot.last_sensed = storage<int32_t>(last_sensed, {l.width, l.height}, "last_sensed");
    slot.sensed_density = storage<float>(sensed_density, {l.width, l.height}, "sensed_density");
    slot.density = storage<double>(density, {l.width, l.height}, "density", true);
    auto lock = std::make_unique<CallLockRef>(simulator.call_lock);
    slot.lock = lock.get();
    const std::unique_lock<std::mutex> busy = claim();
    {
      py::gil_scoped_release release;
      batch_.begin(i, slot);
    }
    held_[i] = {std::move(owner), std::move(positions), std::move(last_sensed), std::move(sensed_density),
                std::move(density)};
    locks_[i] = std::move(lock);
  }

  void step(const py::object& actions, const py::object& active, const py::dict& outcome,
            const py::dict& observations) {
    const SurveyLayout& l = batch_.layout();
    const auto n = static_cast<py::ssize_t>(batch_.size());
    const int64_t* codes = storage<int64_t>(actions, {n, l.drones}, "actions");
    const auto* rows = reinterpret_cast<const uint8_t*>(storage<bool>(active, {n}, "active"));
    SurveyOutcome out;
    out.reward = storage<double>(outcome["reward"], {n}, "reward");
    out.terminated = reinterpret_cast<uint8_t*>(storage<bool>(outcome["terminated"], {n}, "terminated"));
    out.truncated = reinterpret_cast<uint8_t*>(storage<bool>(outcome["truncated"], {n}, "truncated"));
    out.fresh_oil = storage<double>(outcome["fresh_oil"], {n}, "fresh_oil");
    out.moves = storage<int64_t>(outcome["moves"], {n}, "moves");
    out.particles_afloat = storage<int64_t>(outcome["particles_afloat"], {n}, "particles_afloat");
    out.fuel_left = storage<int64_t>(outcome["fuel_left"], {n}, "fuel_left");
    const SurveyObservations obs = observation_rows(observations);
    for (py::ssize_t i = 0; i < n; ++i) {
      for (int32_t k = 0; k < l.drones; ++k) {
        const int64_t code = codes[i * l.drones + k];
        if (code < 0 || code >= l.move_count) throw py::value_error("move codes lie in [0, move_count - 1]");
      }
    }
    const std::unique_lock<std::mutex> busy = claim();
    py::gil_scoped_release release;
    batch_.step(codes, rows, out, obs);
  }

  void observe(const py::object& rows, const py::dict& observations) {
    const auto* which = reinterpret_cast<const uint8_t*>(
        storage<bool>(rows, {static_cast<py::ssize_t>(batch_.size())}, "rows"));
    const SurveyObservations obs = observation_rows(observations);
    const std::unique_lock<std::mutex> busy = claim();
    py::gil_scoped_release release;
    batch_.observe(which, obs);
  }

  py::tuple fuel(std::size_t i) const {
    if (i >= batch_.size()) throw py::index_error("no such environment in the batch");
    const FuelReplay& f = batch_.fuel(i);
    return py::make_tuple(f.fuel(), f.emitted(), f.accumulator());
  }

  void refresh_density(std::size_t i) {
    if (i >= batch_.size()) throw py::index_error("no such environment in the batch");
    const std::unique_lock<std::mutex> busy = claim();
    py::gil_scoped_release release;
    batch_.refresh_density(i);
  }

  int32_t elapsed(std::size_t i) const {
    if (i >= batch_.size()) throw py::index_error("no such environment in the batch");
    return batch_.elapsed(i);
  }

  int threads() const { return batch_.threads(); }

  // New simulators, one per seed, each built on `source` (a map file's path
  // or the map's matrix) with `parameters` (the constructor's keywords) and
  // reset with its `given` (reset's keywords), as
  // pelagrin(source, **parameters, _random_seed=seed).reset(**given) makes
  // them, built on the batch's threads.
  py::list build(const py::object& source, const py::dict& parameters, const std::vector<int32_t>& seeds,
                 const py::list& givens) {
    if (givens.size() != seeds.size()) throw py::value_error("one given per seed");
    const bool from_file = py::isinstance<py::str>(source);
    const std::string path = from_file ? source.cast<std::string>() : std::string();
    const IntMatrix matrix = from_file ? IntMatrix() : source.cast<IntMatrix>();
    const auto number = [&](const char* key) { return parameters[key].cast<double>(); };
    const auto whole = [&](const char* key) { return parameters[key].cast<int32_t>(); };
    const double dt = number("_dt"), kw = number("_kw"), kc = number("_kc"), gamma = number("_gamma");
    const double flow = number("_flow");
    const int32_t sources = whole("_number_of_sources"), cap = whole("_max_contamination_value");
    const int32_t fuel = whole("_source_fuel");
    const bool triangular = parameters["_triangular"].cast<bool>();
    struct Given {
      IntMatrix sources;
      DoubleMatrix v, u;
      DoubleVector wind;
    };
    std::vector<Given> given(seeds.size());
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      const py::dict keywords = givens[i].cast<py::dict>();
      if (keywords.contains("_source_points_pos")) given[i].sources = keywords["_source_points_pos"].cast<IntMatrix>();
      if (keywords.contains("_v")) given[i].v = keywords["_v"].cast<DoubleMatrix>();
      if (keywords.contains("_u")) given[i].u = keywords["_u"].cast<DoubleMatrix>();
      if (keywords.contains("_wind_speed")) given[i].wind = keywords["_wind_speed"].cast<DoubleVector>();
    }
    std::vector<std::unique_ptr<GuardedSimulator>> built(seeds.size());
    {
      const std::unique_lock<std::mutex> busy = claim();
      py::gil_scoped_release release;
      batch_.parallel(seeds.size(), [&](std::size_t i) {
        built[i] = from_file ? std::make_unique<GuardedSimulator>(path, dt, kw, kc, gamma, flow, sources, cap, fuel,
                                                                  seeds[i], triangular)
                             : std::make_unique<GuardedSimulator>(matrix, dt, kw, kc, gamma, flow, sources, cap, fuel,
                                                                  seeds[i], triangular);
        Given& g = given[i];
        built[i]->reset(-1, std::move(g.sources), std::move(g.v), std::move(g.u), std::move(g.wind), DoubleMatrix());
      });
    }
    py::list simulators;
    for (auto& simulator : built) simulators.append(py::cast(std::move(simulator)));
    return simulators;
  }

 private:
  // One call at a time: a second thread is refused rather than let change the
  // environments under a step.
  std::unique_lock<std::mutex> claim() {
    std::unique_lock<std::mutex> busy(mutex_, std::try_to_lock);
    if (!busy.owns_lock()) throw std::runtime_error("this batch is in use by another thread");
    return busy;
  }

  SurveyObservations observation_rows(const py::dict& given) const {
    const SurveyLayout& l = batch_.layout();
    const auto n = static_cast<py::ssize_t>(batch_.size());
    const auto get = [&](const char* key) -> py::object {
      return given.contains(key) ? py::object(given[key]) : py::object(py::none());
    };
    SurveyObservations obs;
    const bool partial = !l.observe_full;
    if (l.image) {
      const py::ssize_t channels = (partial ? 2 : 1) + 1 + l.drones;
      obs.image = storage<float>(get("image"), {n, channels, l.width, l.height}, "image");
      return obs;
    }
    obs.sensed_density = optional_storage<float>(get("sensed_density"), {n, l.width, l.height}, "sensed_density", partial);
    obs.staleness = optional_storage<int32_t>(get("steps_since_sensed"), {n, l.width, l.height}, "steps_since_sensed",
                                              partial);
    obs.density = optional_storage<float>(get("density"), {n, l.width, l.height}, "density", !partial);
    obs.sea = storage<int8_t>(get("sea"), {n, l.width, l.height}, "sea");
    obs.drones = storage<int32_t>(get("drones"), {n, l.drones, 2}, "drones");
    return obs;
  }

  SurveyBatch batch_;
  std::vector<std::vector<py::object>> held_;
  std::vector<std::unique_ptr<CallLockRef>> locks_;
  std::mutex mutex_;
};

}  // namespace

void bind_survey_batch(py::module_& m) {
  py::class_<BoundBatch>(m, "SurveyBatch")
      .def(py::init([](int32_t width, int32_t height, int32_t drones, int32_t footprint_radius, int32_t move_count,
                       int32_t revisit_window, int32_t staleness_cap, int32_t simulator_steps, int32_t episode_limit,
                       double move_cost, bool gaussian, bool observe_full, bool image, int64_t source_fuel,
                       double flow, double dt, int32_t number_of_sources,
                       py::array_t<int8_t, py::array::c_style | py::array::forcecast> sea, std::size_t count,
                       int threads) {
             if (sea.ndim() != 2 || sea.shape(0) != width || sea.shape(1) != height) {
               throw py::value_error("sea must be width x height");
             }
             if (drones < 1 || footprint_radius < 0 || simulator_steps < 1 || staleness_cap < 1) {
               throw py::value_error("drones, simulator_steps and staleness_cap are at least 1, the radius at least 0");
             }
             SurveyLayout layout{width, height, drones, footprint_radius, move_count, revisit_window,
                                 staleness_cap, simulator_steps, episode_limit, move_cost, gaussian, observe_full,
                                 image, source_fuel, flow, dt, number_of_sources, {}};
             layout.sea.assign(sea.data(), sea.data() + sea.size());
             return std::make_unique<BoundBatch>(std::move(layout), count, threads);
           }),
           py::kw_only(), py::arg("width"), py::arg("height"), py::arg("drones"), py::arg("footprint_radius"),
           py::arg("move_count"), py::arg("revisit_window"), py::arg("staleness_cap"), py::arg("simulator_steps"),
           py::arg("episode_limit"), py::arg("move_cost"), py::arg("gaussian"), py::arg("observe_full"),
           py::arg("image"), py::arg("source_fuel"), py::arg("flow"), py::arg("dt"), py::arg("number_of_sources"),
           py::arg("sea"), py::arg("count"), py::arg("threads"))
      .def("begin", &BoundBatch::begin, py::arg("index"), py::arg("simulator"), py::arg("owner"),
           py::arg("positions"), py::arg("last_sensed"), py::arg("sensed_density"), py::arg("density"))
      .def("step", &BoundBatch::step, py::arg("actions"), py::arg("active"), py::arg("outcome"),
           py::arg("observations"))
      .def("observe", &BoundBatch::observe, py::arg("rows"), py::arg("observations"))
      .def("build", &BoundBatch::build, py::arg("source"), py::arg("parameters"), py::arg("seeds"), py::arg("givens"))
      .def("fuel", &BoundBatch::fuel, py::arg("index"))
      .def("refresh_density", &BoundBatch::refresh_density, py::arg("index"))
      .def("elapsed", &BoundBatch::elapsed, py::arg("index"))
      .def_property_readonly("threads", &BoundBatch::threads);
}

// A simulator as bytes and back, for copies and pickles: everything a later
// step reads, so that the restored simulator's steps give the original's bits.
// What is derived from the map (the index grids, the visitable cells, the
// smoothing's tables) is built again; the free-cell counts are counted again
// from the counts, which are stored as they are.
#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "simulator/id_summary.h"
#include "simulator/simulator.h"

namespace {

constexpr char kMagic[] = "pelagrin simulator snapshot";
constexpr uint32_t kLayout = 1;
// Written as a number, read back as one: the same only on a processor of the
// same byte order.
constexpr uint32_t kByteOrder = 0x01020304u;

[[noreturn]] void refuse_snapshot(const char* why) {
  throw std::runtime_error(std::string("not a simulator snapshot of this build: ") + why);
}

class SnapshotWriter {
 public:
  template <typename T>
  void value(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void text(const std::string& t) {
    value(static_cast<uint64_t>(t.size()));
    bytes.append(t);
  }
  template <typename Scalar>
  void matrix(const StableMatrix<Scalar>& m) {
    matrix(m.data(), m.rows(), m.cols());
  }
  // Raw storage, column-major: no Eigen expression, whose loops over the
  // columns would walk all 2^31 - 1 columns of a map without rows.
  template <typename Scalar>
  void matrix(const Scalar* data, Eigen::Index rows, Eigen::Index cols) {
    value(static_cast<int64_t>(rows));
    value(static_cast<int64_t>(cols));
    bytes.append(reinterpret_cast<const char*>(data), sizeof(Scalar) * static_cast<size_t>(rows * cols));
  }
  std::string bytes;
};

class SnapshotReader {
 public:
  explicit SnapshotReader(const std::string& bytes) : bytes_(bytes) {
    if (bytes_.compare(0, sizeof kMagic, std::string(kMagic, sizeof kMagic)) != 0) refuse_snapshot("no header");
    at_ = sizeof kMagic;
    if (value<uint32_t>() != kByteOrder) refuse_snapshot("another byte order");
    if (value<uint32_t>() != kLayout) refuse_snapshot("another layout");
  }
  template <typename T>
  void read(T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(&v, take(sizeof v), sizeof v);
  }
  template <typename T>
  T value() {
    T v;
    read(v);
    return v;
  }
  // Written as one byte: any other byte than 0 or 1 is refused.
  bool flag() {
    const auto byte = value<uint8_t>();
    if (byte > 1) refuse_snapshot("a flag is neither 0 nor 1");
    return byte == 1;
  }
  std::string text() {
    const auto size = value<uint64_t>();
    return std::string(take(size), size);
  }
  template <typename Scalar>
  void matrix(StableMatrix<Scalar>& m) {
    int64_t rows = 0, cols = 0;
    const char* data = matrix_bytes(sizeof(Scalar), rows, cols);
    m.resize(rows, cols);
    if (m.size() > 0) std::memcpy(m.data(), data, sizeof(Scalar) * static_cast<size_t>(m.size()));
  }
  // A matrix's extents, and its bytes left where they are.
  const char* matrix_bytes(size_t scalar_size, int64_t& rows, int64_t& cols) {
    rows = value<int64_t>();
    cols = value<int64_t>();
    if (rows < 0 || cols < 0 || (rows > 0 && cols > static_cast<int64_t>(left() / scalar_size) / rows)) {
      refuse_snapshot("a matrix runs past the end");
    }
    return take(scalar_size * static_cast<size_t>(rows * cols));
  }
  void finish() const {
    if (at_ != bytes_.size()) refuse_snapshot("bytes left over");
  }

 private:
  size_t left() const { return bytes_.size() - at_; }
  const char* take(size_t size) {
    if (size > left()) refuse_snapshot("cut short");
    const char* start = bytes_.data() + at_;
    at_ += size;
    return start;
  }
  const std::string& bytes_;
  size_t at_ = 0;
};

// The map comes first, so a simulator can be built around it before the rest
// is read; the rest is read past it.
struct MapSection {
  std::string filepath, name;
  char delimiter;
  int64_t cols, rows;
  const char* cells;
};

MapSection read_map_section(SnapshotReader& in) {
  MapSection section{};
  section.filepath = in.text();
  section.name = in.text();
  section.delimiter = in.value<char>();
  const auto cols = in.value<int32_t>();
  const auto rows = in.value<int32_t>();
  section.cells = in.matrix_bytes(sizeof(int32_t), section.cols, section.rows);
  if (section.cols != cols || section.rows != rows) refuse_snapshot("the map's extents disagree");
  return section;
}

MAP read_map(SnapshotReader& in) {
  MapSection section = read_map_section(in);
  IntMatrix values(section.cols, section.rows);
  if (values.size() > 0) std::memcpy(values.data(), section.cells, sizeof(int32_t) * static_cast<size_t>(values.size()));
  MAP map{std::move(values)};
  map.filepath = std::move(section.filepath);
  map.name = std::move(section.name);
  map.delimiter = section.delimiter;
  return map;
}

}  // namespace

std::string SIMULATOR::snapshot() const {
  SnapshotWriter out;
  out.bytes.append(kMagic, sizeof kMagic);
  out.value(kByteOrder);
  out.value(kLayout);

  out.text(map.filepath);
  out.text(map.name);
  out.value(map.delimiter);
  out.value(map.cols);
  out.value(map.rows);
  out.matrix(map.values(), map.cols, map.rows);

  for (const double parameter : {dt, kw, kc, gamma, flow, kernel_sigma, kernel_sum, current_amplitude,
                                 current_exponent}) {
    out.value(parameter);
  }
  out.value(kernel);
  for (const int32_t parameter : {number_of_sources, max_contamination_value, source_fuel, random_seed, step_count}) {
    out.value(parameter);
  }
  out.value(emission_accumulator);
  for (const bool flag : {initiated, triangular, follow_particles, tally_every_move_}) {
    out.value(static_cast<uint8_t>(flag));
  }
  out.value(next_particle_id_);
  out.value(cell_search_work_);

  uint32_t state[Generator::kStateWords];
  uint32_t index = 0;
  generator.save(state, index);
  out.value(state);
  out.value(index);

  out.matrix(source_points);
  out.matrix(contamination_position);
  out.matrix(particle_ids());
  out.matrix(entry_steps());
  out.matrix(density);
  out.matrix(v);
  out.matrix(u);
  out.matrix(wind_speed);
  return std::move(out.bytes);
}

namespace {

MAP map_of_snapshot(const std::string& bytes) {
  SnapshotReader in(bytes);
  return read_map(in);
}

}  // namespace

SIMULATOR::SIMULATOR(const std::string& snapshot_bytes, FromSnapshot)
    : SIMULATOR(map_of_snapshot(snapshot_bytes), 0.0, 0.0, 0.0, 0.0, 0.0, 0, 1, 0, 0, false) {
  SnapshotReader in(snapshot_bytes);
  read_map_section(in);  // built above

  for (double* parameter : {&dt, &kw, &kc, &gamma, &flow, &kernel_sigma, &kernel_sum, &current_amplitude,
                            &current_exponent}) {
    *parameter = in.value<double>();
  }
  in.read(kernel);
  for (int32_t* parameter : {&number_of_sources, &max_contamination_value, &source_fuel, &random_seed, &step_count}) {
    *parameter = in.value<int32_t>();
  }
  emission_accumulator = in.value<float>();
  for (bool* flag : {&initiated, &triangular, &follow_particles, &tally_every_move_}) *flag = in.flag();
  next_particle_id_ = in.value<int64_t>();
  cell_search_work_ = in.value<uint64_t>();

  uint32_t state[Generator::kStateWords];
  in.read(state);
  if (!generator.restore(state, in.value<uint32_t>())) refuse_snapshot("the generator's index is past its block");

  in.matrix(source_points);
  in.matrix(contamination_position);
  in.matrix(particle_ids_);
  in.matrix(entry_steps_);
  in.matrix(density);
  in.matrix(v);
  in.matrix(u);
  in.matrix(wind_speed);
  in.finish();
  check_snapshot_consistency();
  ids_ascending_ = std::adjacent_find(particle_ids_.data(), particle_ids_.data() + particle_ids_.size(),
                                      std::greater_equal<int64_t>()) == particle_ids_.data() + particle_ids_.size();
  if (density.size() != 0) count_free_cells();
  // Checked above: the counts are the recount of the positions.
  counts_match_positions_ = initiated;
}

// Bytes that went through a file may have been damaged, or made up: whatever
// a later call indexes with, counts on or issues from is checked against what
// reset and the step leave, so a bad snapshot is refused, never stepped.
void SIMULATOR::check_snapshot_consistency() const {
  const auto shaped = [](const auto& m, Eigen::Index rows, Eigen::Index cols) {
    return m.rows() == rows && m.cols() == cols;
  };
  if (number_of_sources < 0 || !shaped(source_points, 2, number_of_sources)) {
    refuse_snapshot("the sources disagree with their number");
  }
  if (step_count < 0) refuse_snapshot("the step count is negative");
  // Only the benchmark of what following costs stops following, and then the
  // ids and entry steps fall behind the particles.
  if (!follow_particles) refuse_snapshot("its particles are not followed");
  if (next_particle_id_ < 0 || ids_left() < fuel_left()) {
    refuse_snapshot("the next particle id leaves no id for the particles still to emit");
  }
  // Never reset, a simulator holds no particle and no field yet.
  const Eigen::Index particles = initiated ? contamination_position.cols() : 0;
  const Eigen::Index position_rows = initiated ? 2 : 0;
  if (!shaped(contamination_position, position_rows, particles) || !shaped(particle_ids_, 1, particles) ||
      !shaped(entry_steps_, 1, particles)) {
    refuse_snapshot("the particles and their ids disagree");
  }
  const Eigen::Index cols = initiated ? map.cols : 0;
  const Eigen::Index rows = initiated ? map.rows : 0;
  if (!shaped(density, cols, rows) || !shaped(u, rows, cols) || !shaped(v, rows, cols) ||
      !shaped(wind_speed, initiated ? 2 : 0, initiated ? 1 : 0)) {
    refuse_snapshot("a field disagrees with the map");
  }
  if (!initiated) return;
  for (Eigen::Index j = 0; j < particles; ++j) {
    if (!position_on_map(contamination_position(0, j), contamination_position(1, j))) {
      refuse_snapshot("a particle lies outside the map");
    }
  }
  for (Eigen::Index j = 0; j < source_points.cols(); ++j) {
    if (!map.contains(source_points(0, j), source_points(1, j))) refuse_snapshot("a source lies outside the map");
  }
  if (!counts_agree_with_positions()) refuse_snapshot("the counts disagree with the particles' cells");
  const IdSummary ids = summarise_ids(particle_ids_.data(), particles);
  if (particles > 0 && (ids.lowest < 0 || ids.highest >= next_particle_id_)) {
    refuse_snapshot("a particle id lies outside [0, the next id)");
  }
  if (ids.repeated) refuse_snapshot("a particle id is given twice");
  for (Eigen::Index j = 0; j < particles; ++j) {
    if (!entry_step_possible(entry_steps_(0, j), step_count)) {
      refuse_snapshot("an entry step lies outside [-(2^31 - 1), the step count]");
    }
  }
}

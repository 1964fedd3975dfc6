#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <Eigen/Core>

// A dense column-major matrix whose storage is never released while the
// matrix lives, so that a read-only view handed out earlier (to NumPy) can
// never point at freed memory, whatever resizes happen after it was taken.
//
// Growth is geometric and every outgrown buffer is retired, not freed: the
// retired buffers add up to less than the current capacity, so the memory kept
// for old views stays below twice the capacity, and the capacity below twice
// the largest size the matrix ever had. Shrinking keeps the buffer.
template <typename Scalar>
class StableMatrix {
 public:
  using Index = Eigen::Index;
  using Matrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
  using MatrixMap = Eigen::Map<Matrix>;
  using ConstMatrixMap = Eigen::Map<const Matrix>;

  // Storage from the start, so even an empty matrix has an address that a
  // view can be based on.
  StableMatrix() { reserve(0, false); }

  Index rows() const { return rows_; }
  Index cols() const { return cols_; }
  Index size() const { return rows_ * cols_; }
  Scalar* data() { return buffer_.get(); }
  const Scalar* data() const { return buffer_.get(); }

  Scalar& operator()(Index row, Index col) { return buffer_[row + col * rows_]; }
  const Scalar& operator()(Index row, Index col) const { return buffer_[row + col * rows_]; }

  MatrixMap matrix() { return MatrixMap(data(), rows_, cols_); }
  ConstMatrixMap matrix() const { return ConstMatrixMap(data(), rows_, cols_); }

  // New shape; the contents are unspecified afterwards.
  void resize(Index rows, Index cols) {
    reserve(rows * cols, false);
    rows_ = rows;
    cols_ = cols;
  }

  void assign(const Eigen::Ref<const Matrix>& source) {
    resize(source.rows(), source.cols());
    matrix() = source;
  }

  void fill(Scalar value) { std::fill_n(data(), size(), value); }

  // One more column at the end, uninitialised; the others keep their values.
  // Amortised constant time.
  Scalar* append_column() {
    reserve(size() + rows_, true);
    ++cols_;
    return data() + (cols_ - 1) * rows_;
  }

  // Drops the columns from `cols` on; the storage stays.
  void truncate_columns(Index cols) { cols_ = std::min(cols_, cols); }

 private:
  void reserve(Index needed, bool keep_contents) {
    if (needed <= capacity_ && buffer_) return;
    const Index capacity = std::max<Index>({needed, 2 * capacity_, 4});
    std::unique_ptr<Scalar[]> fresh(new Scalar[capacity]());
    if (keep_contents && size() > 0) std::memcpy(fresh.get(), buffer_.get(), sizeof(Scalar) * size());
    if (buffer_) retired_.push_back(std::move(buffer_));
    buffer_ = std::move(fresh);
    capacity_ = capacity;
  }

  std::unique_ptr<Scalar[]> buffer_;
  std::vector<std::unique_ptr<Scalar[]>> retired_;
  Index capacity_ = 0;
  Index rows_ = 0;
  Index cols_ = 0;
};

// Non-owning 1-based views of the column-major arrays that the linear algebra routines work on.
//
// A view is built once at a routine's entry from the raw pointer, the leading dimension and the extent
// that the routine may touch; afterwards the code reads a(row, col) or v(i) with rows, columns and
// entries counted from 1, exactly as the formulas in the comments are written. The bounds are checked
// by assert (active in Debug and sanitizer builds, gone in Release), which catches a slip in 1-based
// index arithmetic at the access that makes it. No view forms a pointer before the start of its array.
//
// Hot loops take column(col) or &a(row, col) once and step the pointer down the column.
#pragma once

#include <cassert>
#include <cstddef>

namespace taviro::linalg {

// v(1..size) over v[0..size-1]. T is double, const double, int or const int.
template <typename T>
class VectorView {
 public:
  VectorView(T* data, int size) : data_(data), size_(size) {}

  T& operator()(int i) const {
    assert(1 <= i && i <= size_);
    return data_[i - 1];
  }
  int size() const { return size_; }

 private:
  T* data_;
  int size_;
};

// a(1..rowCount, 1..colCount) over a column-major array with leading dimension leadingDim; the rows
// rowCount + 1..leadingDim of each column are outside the view.
template <typename T>
class MatrixView {
 public:
  MatrixView(T* data, int leadingDim, int rowCount, int colCount)
      : data_(data), leadingDim_(leadingDim), rowCount_(rowCount), colCount_(colCount) {
    assert(rowCount <= leadingDim);
  }

  T& operator()(int row, int col) const {
    assert(1 <= row && row <= rowCount_);
    return column(col)[row - 1];
  }
  // The start of column col, that is the address of a(1, col).
  T* column(int col) const {
    assert(1 <= col && col <= colCount_);
    return data_ + static_cast<std::ptrdiff_t>(col - 1) * leadingDim_;
  }
  int leadingDim() const { return leadingDim_; }
  int rowCount() const { return rowCount_; }
  int colCount() const { return colCount_; }

 private:
  T* data_;
  int leadingDim_;
  int rowCount_;
  int colCount_;
};

// A band matrix of order n stored by diagonals: matrix entry (row, col), for
// max(1, col - upperBandwidth) <= row <= min(n, col + lowerBandwidth), lies in storage row
// row - col + diagRow of storage column col, with diagRow = fillRowCount + upperBandwidth + 1.
// fillRowCount storage rows above the band are kept free for fill-in (lowerBandwidth for a matrix to be
// factored, 0 for a band Jacobian or mass matrix that is only read). This class holds the one
// translation from (row, col) to the storage row; storage(r, col) reaches any stored row.
template <typename T>
class BandView {
 public:
  BandView(T* data, int leadingDim, int order, int lowerBandwidth, int upperBandwidth, int fillRowCount)
      : storage_(data, leadingDim, fillRowCount + lowerBandwidth + upperBandwidth + 1, order),
        lowerBandwidth_(lowerBandwidth),
        upperBandwidth_(upperBandwidth),
        diagRow_(fillRowCount + upperBandwidth + 1) {}

  // Whether matrix entry (row, col) lies in the band (and so has a place in storage).
  bool inBand(int row, int col) const {
    return 1 <= row && row <= order() && col - upperBandwidth_ <= row && row <= col + lowerBandwidth_;
  }
  int storageRow(int row, int col) const { return row - col + diagRow_; }
  T& operator()(int row, int col) const {
    assert(inBand(row, col));
    return storage_(storageRow(row, col), col);
  }
  const MatrixView<T>& storage() const { return storage_; }
  int order() const { return storage_.colCount(); }
  int diagRow() const { return diagRow_; }

 private:
  MatrixView<T> storage_;
  int lowerBandwidth_;
  int upperBandwidth_;
  int diagRow_;
};

}  // namespace taviro::linalg

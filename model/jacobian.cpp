// The analytic Jacobian of the membrane model in the model's layout, and its structure. The
// derivatives themselves are in <model/jacobian_layout.h>.
#include <model/jacobian.h>
#include <model/jacobian_layout.h>
#include <model/model.h>

namespace taviro::model {

void jacobianStructure(int nCells, int nSpecies, bool convection, JacobianSink& sink) {
  const int N = nCells;
  const int M = nSpecies;
  const auto index = [&](int k, int j) { return (k - 1) * (N + 2) + j + 1; };
  for (int k = 1; k <= M; ++k) {
    for (int r = 0; r <= N; ++r) {
      // The rows that read the flux J_k(r), then the columns it reads.
      int rows[3];
      int rowCount = 0;
      if (r >= 1)
        rows[rowCount++] = index(k, r);
      if (r + 1 <= N)
        rows[rowCount++] = index(k, r + 1);
      rows[rowCount++] = index(M + 1, r);
      const auto add = [&](int col) {
        for (int i = 0; i < rowCount; ++i)
          sink.add(rows[i], col, 0.0);
      };
      if (r == 0) {
        add(index(k, 1));
        add(index(k, 2));
      } else if (r == N) {
        add(index(k, N - 1));
        add(index(k, N));
      } else if (!convection) {
        add(index(k, r));
        add(index(k, r + 1));
      } else {
        for (int i = 1; i <= M; ++i) {
          add(index(i, r));
          add(index(i, r + 1));
        }
      }
      add(index(M + 1, r));
    }
  }
}

namespace {

// The layout's indices as the sink's state indices.
class ModelIndexSink {
 public:
  explicit ModelIndexSink(JacobianSink& sink) : sink_(sink) {}
  void add(std::size_t row, std::size_t col, double value) {
    sink_.add(static_cast<int>(row), static_cast<int>(col), value);
  }

 private:
  JacobianSink& sink_;
};

}  // namespace

void analyticJacobian(const ModelParameters& p, const double* y, JacobianSink& sink) {
  ModelIndexSink indices(sink);
  analyticJacobianIn(p, y, ModelLayout(p), indices);
}

}  // namespace taviro::model
